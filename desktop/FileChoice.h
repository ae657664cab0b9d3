#pragma once

#include <QString>

class QWidget;

// The file dialogs of the desktop programs, through the dialog seam: they
// start in the folder of the file chosen last in this run, and before any
// in the user's documents folder, or the home folder when there is none.
// A folder that is gone is passed over.
class FileChoice
{
public:
    FileChoice() = delete;

    // A file to read; an empty text when cancelled.
    static QString open(QWidget *parent, const QString &caption, const QString &filter);
    // A file to write; an empty text when cancelled.
    static QString save(QWidget *parent, const QString &caption, const QString &filter);

    // Forgets the folder of the last choice (tests).
    static void forgetLastFolder();
};
