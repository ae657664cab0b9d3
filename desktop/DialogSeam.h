#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

// Every modal message box, file dialog and modal dialog of the desktop
// programs opens through here, so that tests can answer them in place of a
// user. The default opens the real ones.
class DialogSeam
{
public:
    virtual ~DialogSeam();

    // The seam in use: the one installed last, else the real one.
    static DialogSeam &current();
    // Puts a seam in place (nullptr restores the real one); returns the one
    // it replaces. The caller keeps ownership.
    static DialogSeam *install(DialogSeam *seam);

    // A box that shows `text` as it stands, in plain text with its line
    // breaks: a box may quote a file, a process or another account, whose
    // text is never taken for markup.
    QMessageBox::StandardButton messageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                           const QString &text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton);
    // Runs a box modally; the button that closed it.
    virtual QMessageBox::StandardButton execBox(QMessageBox &box) = 0;

    // A file name chosen for reading or writing; an empty text when cancelled.
    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &folder,
                                 const QString &filter) = 0;
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &folder,
                                 const QString &filter) = 0;

    // Runs a dialog modally; its result code.
    virtual int exec(QDialog &dialog) = 0;
};

// The real boxes and dialogs.
class ModalDialogs : public DialogSeam
{
public:
    QMessageBox::StandardButton execBox(QMessageBox &box) override;
    QString openFileName(QWidget *parent, const QString &caption, const QString &folder,
                         const QString &filter) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &folder,
                         const QString &filter) override;
    int exec(QDialog &dialog) override;
};
