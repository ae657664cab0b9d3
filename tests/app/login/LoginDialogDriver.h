#pragma once

#include "app/login/login.h"
#include "app/login/resetpassword.h"
#include "common/SimpleEnc.h"
#include "desktop/DesktopPalette.h"
#include "tests/support/ScriptedDialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

// Works the login dialog as a user would: types into its fields by object
// name, clicks its buttons, reads its page and status line.
class LoginDialogDriver
{
public:
    explicit LoginDialogDriver(login &dialog) : m_dialog(dialog) {}

    QLineEdit *field(const char *name) const
    {
        return m_dialog.findChild<QLineEdit *>(QString::fromLatin1(name));
    }
    QPushButton *button(const char *name) const
    {
        return m_dialog.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    QString page() const
    {
        return m_dialog.findChild<QStackedWidget *>("stackedWidget")->currentWidget()->objectName();
    }
    QLabel *status() const { return m_dialog.findChild<QLabel *>("leResult"); }
    // The status line stands on the dark picture: the palette's error and
    // information colours for a dark surface.
    bool statusIsRed() const { return status()->styleSheet() == DesktopPalette::statusStyleOnDark(true); }
    bool statusIsBlue() const { return status()->styleSheet() == DesktopPalette::statusStyleOnDark(false); }

    void type(const char *name, const QString &text) const
    {
        QLineEdit *edit = field(name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    void click(const char *name) const { button(name)->click(); }

    // Shows the dialog as the active window: focus moves, and the default
    // button follows it, only in the window that has the keyboard.
    bool showActive() const
    {
        m_dialog.show();
        m_dialog.activateWindow();
        return QTest::qWaitForWindowActive(&m_dialog);
    }
    // The field has the keyboard and all of its text is selected, so that
    // what is typed next replaces it.
    bool readyForRetyping(const char *name) const
    {
        QLineEdit *edit = field(name);
        return QApplication::focusWidget() == edit && !edit->text().isEmpty()
               && edit->selectedText() == edit->text();
    }

    // Fills the power-user creation page and presses Create.
    void create(const QString &name, const QString &password, const QString &confirmation) const
    {
        type("lePowerUser", name);
        type("lePowerUserPw", password);
        type("lePowerUserPwCfrm", confirmation);
        click("btnCreatePowerUser");
    }

    // The code as a reset file names it: 0A:1B:2C:3D:4E:5F (17 characters,
    // the size of the container's entries).
    static QByteArray resetEntry(const QString &code)
    {
        QStringList groups;
        for (int i = 0; i < code.size(); i += 2)
            groups << code.mid(i, 2);
        return groups.join(':').toLatin1();
    }

    // Answers the reset dialog the login dialog opens: loads a reset file
    // naming the code shown (or another one), types the new password twice
    // and presses OK. The reset dialog's result.
    static std::function<int(QDialog &)> resetAnswer(ScriptedDialogs &dialogs, const QString &folder,
                                                     const QString &password, bool fittingCode)
    {
        return [&dialogs, folder, password, fittingCode](QDialog &shown) {
            auto &reset = static_cast<resetpassword &>(shown);
            const QString code = reset.findChild<QLineEdit *>("leResetPwExtMac")->text();
            const QString named = fittingCode ? code : QStringLiteral("000000000000");
            const QString path = folder + QStringLiteral("/reset.bin");
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly)
                || file.write(SimpleEnc::EncryptPasswordResetFile({resetEntry(named)})) <= 0)
                return int(QDialog::Rejected);
            file.close();
            dialogs.answerFiles({path});
            reset.findChild<QPushButton *>("btnLoadExtBin")->click();
            reset.findChild<QLineEdit *>("leResetPwSimpNewPw")->setText(password);
            reset.findChild<QLineEdit *>("leResetPwSimpConfirmPw")->setText(password);
            reset.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
            return reset.result();
        };
    }

private:
    login &m_dialog;
};
