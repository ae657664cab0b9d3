#pragma once

#include "desktop/ProgramIdentity.h"

#include <QDialog>

class QLabel;

// The small modal box with the program's icon, name, version, copyright
// line, a one-line description and a Close button (Escape closes it too).
class About : public QDialog
{
    Q_OBJECT

public:
    explicit About(QWidget *parent = nullptr,
                   const ProgramIdentity &program = ProgramIdentity::managementProgram());

private:
    QWidget *_iconColumn();
    QWidget *_textColumn(const ProgramIdentity &program);
    QWidget *_descriptionRow(const ProgramIdentity &program);
    QWidget *_closeRow();
};
