/*
 * Routes modal dialogs through a replaceable object. current returns the installed seam, or else a
 * function-static ModalDialogs that lives until exit.
 */
#include "desktop/DialogSeam.h"

#include <QDialog>
#include <QFileDialog>

namespace {
DialogSeam *installedSeam = nullptr;
}

DialogSeam::~DialogSeam() = default;

DialogSeam &DialogSeam::current()
{
    static ModalDialogs real;
    return installedSeam ? *installedSeam : real;
}

DialogSeam *DialogSeam::install(DialogSeam *seam)
{
    DialogSeam *previous = installedSeam;
    // The previous seam is handed back so the caller can restore it later.
    installedSeam = seam;
    return previous;
}

QMessageBox::StandardButton DialogSeam::messageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                                   const QString &text, QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    // The box is fully built before execBox, so a seam sees the same title, text, buttons and
    // default button that a user would.
    return execBox(box);
}

QMessageBox::StandardButton ModalDialogs::execBox(QMessageBox &box)
{
    // exec returns the value of the clicked standard button, which is cast back to its enum.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString ModalDialogs::openFileName(QWidget *parent, const QString &caption, const QString &folder,
                                   const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString ModalDialogs::saveFileName(QWidget *parent, const QString &caption, const QString &folder,
                                   const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, folder, filter);
}

int ModalDialogs::exec(QDialog &dialog)
{
    return dialog.exec();
}
