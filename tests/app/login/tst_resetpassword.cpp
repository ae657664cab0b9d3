/*
 * Tests the password reset dialog in two modes. In file mode the dialog shows a 12-digit hex code
 * and keeps the password fields locked until a loaded reset file lists that code. In simple mode,
 * accepting checks the password's complexity and its confirmation. ScriptedDialogs stands in for
 * the file dialog and the message boxes: each load takes the next path queued with answerFiles,
 * and each box is recorded rather than shown, so the tests compare requests and boxes and never
 * wait for a user. Every test builds its own dialog, so no state carries over between tests.
 */
#include "app/login/resetpassword.h"
#include "common/ConfigHandler.h"
#include "common/Messages.h"
#include "common/SimpleEnc.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempEnvironment.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TestResetPassword : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempEnvironment> m_env;

    // findChild yields null for an unknown object name, so every name used here must exist in the
    // dialog's form.
    static QLineEdit *field(resetpassword &dialog, const char *name)
    {
        return dialog.findChild<QLineEdit *>(QString::fromLatin1(name));
    }

    // After generateValidationCode(false) this is 12 upper-case hex digits with no separators, as
    // the first test checks.
    static QString code(resetpassword &dialog) { return field(dialog, "leResetPwExtMac")->text(); }

    // The code as a reset file names it: 0A:1B:2C:3D:4E:5F.
    static QByteArray entryFor(const QString &code)
    {
        // For "0A1B2C3D4E5F", i takes 0, 2, …, 10, giving six pairs joined as "0A:1B:2C:3D:4E:5F".
        QStringList groups;
        for (int i = 0; i < code.size(); i += 2)
            groups << code.mid(i, 2);
        return groups.join(':').toLatin1();
    }

    QString writeFile(const QString &name, const QByteArray &content)
    {
        // Files share the temporary root, so reusing a name overwrites the earlier file.
        const QString path = m_env->root() + "/" + name;
        QFile file(path);
        // An empty path marks a failed open or a short write, and callers check for it.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        return path;
    }

    // The fields count as unlocked only when both are enabled.
    static bool passwordFieldsEnabled(resetpassword &dialog)
    {
        return field(dialog, "leResetPwSimpNewPw")->isEnabled()
            && field(dialog, "leResetPwSimpConfirmPw")->isEnabled();
    }

    // Sets both fields directly, without key events.
    static void typePasswords(resetpassword &dialog, const QString &first, const QString &second)
    {
        field(dialog, "leResetPwSimpNewPw")->setText(first);
        field(dialog, "leResetPwSimpConfirmPw")->setText(second);
    }

    static void load(resetpassword &dialog)
    {
        // Under ScriptedDialogs this takes the next queued path; when none is left it acts as a
        // cancelled file dialog.
        dialog.findChild<QPushButton *>("btnLoadExtBin")->click();
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TempEnvironment>();
        QVERIFY(m_env->isValid());
        // ConfigHandler's program folder lies inside the temporary environment, so nothing outside
        // it is touched.
        ConfigHandler::setProgramFolder(m_env->root() + "/program");
        ConfigHandler::setLocalScope(false);
    }

    void cleanupTestCase() { m_env.reset(); }

    void fileModeShowsAFreshCodeAndLocksThePasswords()
    {
        ScriptedDialogs dialogs;
        resetpassword dialog;
        // This call puts the dialog in file mode: without it, as the simple-mode test shows, the
        // file frame stays hidden and the dialog is 350 by 120.
        dialog.generateValidationCode(false);
        const QString first = code(dialog);
        QVERIFY(QRegularExpression("^[0-9A-F]{12}$").match(first).hasMatch());
        QVERIFY(!passwordFieldsEnabled(dialog));
        QCOMPARE(dialog.size(), QSize(350, 235));

        // OK is not offered before a fitting file; called anyway, it leaves
        // the dialog open without a word.
        QVERIFY(!dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled());
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // Calling accept directly bypasses the disabled OK button.
        dialog.accept();
        QCOMPARE(accepted.size(), 0);
        QVERIFY(dialogs.boxes().isEmpty());

        // Each call shows a new code, so the second must differ from the first.
        dialog.generateValidationCode(false);
        QVERIFY(code(dialog) != first);
    }

    void loadFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("fits");
        QTest::addColumn<QString>("boxText");
        const QString doesNotFit =
            QStringLiteral("This password reset file does not fit the validation code shown.");
        QTest::newRow("the shown code") << "own" << true << QString();
        QTest::newRow("the shown code in lower case") << "lower" << true << QString();
        QTest::newRow("among other codes") << "among" << true << QString();
        QTest::newRow("another code") << "other" << false << doesNotFit;
        QTest::newRow("code without separators") << "bare" << false << doesNotFit;
        const QString notAResetFile = QStringLiteral("This file is not a password reset file.");
        QTest::newRow("empty file") << "empty" << false << notAResetFile;
        QTest::newRow("short file") << "short" << false << notAResetFile;
    }

    void loadFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, fits);
        QFETCH(QString, boxText);
        ScriptedDialogs dialogs;
        resetpassword dialog;
        dialog.generateValidationCode(false);
        const QByteArray own = entryFor(code(dialog));
        // The other code is all zeros unless the shown code happens to be exactly that, so it
        // never matches the shown one.
        const QByteArray other = own == "00:00:00:00:00:00" ? "11:11:11:11:11:11"
                                                            : "00:00:00:00:00:00";
        QByteArray content;
        // "empty" leaves the content empty and "short" is 100 plain bytes; every other kind is
        // encrypted as a reset file.
        if (kind == "own")
            content = SimpleEnc::EncryptPasswordResetFile({own});
        else if (kind == "lower")
            content = SimpleEnc::EncryptPasswordResetFile({own.toLower()});
        else if (kind == "among")
            content = SimpleEnc::EncryptPasswordResetFile({other, own, other});
        else if (kind == "other")
            content = SimpleEnc::EncryptPasswordResetFile({other});
        else if (kind == "bare")
            content = SimpleEnc::EncryptPasswordResetFile({QByteArray(own).replace(":", "") + "-----"});
        else if (kind == "short")
            content = QByteArray(100, 'x');
        // Every encrypted kind must produce some bytes, or the case would test an empty file
        // instead.
        QVERIFY(kind == "empty" || kind == "short" || !content.isEmpty());
        const QString path = writeFile("reset.bin", content);
        QVERIFY(!path.isEmpty());

        dialogs.answerFiles({path});
        load(dialog);
        // Each load asks for exactly one file; caption and filter come from message texts 59 and
        // 67.
        QCOMPARE(dialogs.fileRequests().size(), 1);
        QCOMPARE(dialogs.fileRequests().first().caption, Messages::instance()->text(59));
        QCOMPARE(dialogs.fileRequests().first().filter, Messages::instance()->text(67));
        // A fitting file unlocks the fields silently, and any other file gives exactly one warning
        // box.
        QCOMPARE(passwordFieldsEnabled(dialog), fits);
        if (fits) {
            QVERIFY(dialogs.boxes().isEmpty());
        } else {
            QCOMPARE(dialogs.boxes().size(), 1);
            QCOMPARE(dialogs.boxes().first().icon, QMessageBox::Warning);
            QCOMPARE(dialogs.boxes().first().title, QStringLiteral("Pylo Kestrum DB Server"));
            QCOMPARE(dialogs.boxes().first().text, boxText);
        }
    }

    void fittingFileLetsTheNewPasswordThrough()
    {
        ScriptedDialogs dialogs;
        resetpassword dialog;
        dialog.generateValidationCode(false);
        dialogs.answerFiles({writeFile("fits.bin", SimpleEnc::EncryptPasswordResetFile(
                                                       {entryFor(code(dialog))}))});
        load(dialog);
        QVERIFY(passwordFieldsEnabled(dialog));
        // The entries differ only in their surrounding spaces, yet they are accepted and the
        // result is "Secret123", so both are trimmed before they are compared and kept.
        typePasswords(dialog, "  Secret123  ", "Secret123 ");
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.accept();
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(dialog.newPassword(), QStringLiteral("Secret123"));
        QVERIFY(dialogs.boxes().isEmpty());
    }

    void secondLoadThatDoesNotFitLocksAgain()
    {
        ScriptedDialogs dialogs;
        resetpassword dialog;
        dialog.generateValidationCode(false);
        const QString fits =
            writeFile("fits.bin", SimpleEnc::EncryptPasswordResetFile({entryFor(code(dialog))}));
        // Only two answers are queued, so the third load below finds none and acts as a cancel.
        dialogs.answerFiles({fits, writeFile("junk.bin", QByteArray(10, 'j'))});
        load(dialog);
        typePasswords(dialog, "Secret123", "Secret123");
        // The 10-byte junk file does not fit, so the fields lock again and what was typed into
        // them is cleared.
        load(dialog);
        QVERIFY(!passwordFieldsEnabled(dialog));
        QVERIFY(field(dialog, "leResetPwSimpNewPw")->text().isEmpty());
        QVERIFY(field(dialog, "leResetPwSimpConfirmPw")->text().isEmpty());

        // Cancelling the file dialog also leaves them locked.
        load(dialog);
        QVERIFY(!passwordFieldsEnabled(dialog));
    }

    void unreadableFileIsNamed()
    {
        ScriptedDialogs dialogs;
        resetpassword dialog;
        dialog.generateValidationCode(false);
        // A missing file gives a box titled with message 60 and message 62 naming the path, rather
        // than the not-a-reset-file warning.
        const QString missing = m_env->root() + "/no-such.bin";
        dialogs.answerFiles({missing});
        load(dialog);
        QCOMPARE(dialogs.boxes().size(), 1);
        QCOMPARE(dialogs.boxes().first().title, Messages::instance()->text(60));
        QCOMPARE(dialogs.boxes().first().text, Messages::instance()->text(62).arg(missing));
        QVERIFY(!passwordFieldsEnabled(dialog));
    }

    void simpleModeChecksComplexityAndConfirmation_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("message"); // 0: accepted
        QTest::newRow("complex and confirmed") << "Abcdef12" << "Abcdef12" << 0;
        // "Abc12" has only 5 characters and "Abcdefgh" has no digit; both get message 73, while a
        // differing confirmation gets 54.
        QTest::newRow("too short") << "Abc12" << "Abc12" << 73;
        QTest::newRow("no digit") << "Abcdefgh" << "Abcdefgh" << 73;
        QTest::newRow("confirmation differs") << "Abcdef12" << "Abcdef13" << 54;
        QTest::newRow("symbols and spaces inside") << "P@ss word 1!" << "P@ss word 1!" << 0;
    }

    void simpleModeChecksComplexityAndConfirmation()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, message);
        ScriptedDialogs dialogs;
        resetpassword dialog;
        QVERIFY(dialog.findChild<QWidget *>("frmResetPwExt")->isHidden());
        QCOMPARE(dialog.size(), QSize(350, 120));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Reset Password"));
        QLineEdit *newField = field(dialog, "leResetPwSimpNewPw");
        QCOMPARE(newField->echoMode(), QLineEdit::Password);
        // Typed key by key, so the field's validator and length limit apply; the next check
        // confirms the text arrives unchanged.
        QTest::keyClicks(newField, first);
        QTest::keyClicks(field(dialog, "leResetPwSimpConfirmPw"), second);
        QCOMPARE(newField->text(), first);

        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.accept();
        QCOMPARE(accepted.size(), message == 0 ? 1 : 0);
        if (message == 0) {
            QVERIFY(dialogs.boxes().isEmpty());
            QCOMPARE(dialog.newPassword(), first);
        } else {
            QCOMPARE(dialogs.boxes().size(), 1);
            // The expected box text is the message with the number in the data column.
            QCOMPARE(dialogs.boxes().first().text, Messages::instance()->text(unsigned(message)));
        }
    }

    void passwordFieldsTakeUpTo64PrintableCharacters()
    {
        resetpassword dialog;
        QLineEdit *newField = field(dialog, "leResetPwSimpNewPw");
        // Of the 70 keys typed, only the first 64 characters are kept.
        QTest::keyClicks(newField, QString(70, 'x'));
        QCOMPARE(newField->text().size(), 64);
        int position = 0;
        QString withControl = QStringLiteral("ab\x01c");
        // A control character makes the validator reject the text outright, while printable ASCII,
        // spaces and é pass.
        QCOMPARE(newField->validator()->validate(withControl, position), QValidator::Invalid);
        QString printable = QStringLiteral("~!@#$%^&*()_+{}|:\"<>? é");
        QCOMPARE(newField->validator()->validate(printable, position), QValidator::Acceptable);
    }
};

QTEST_MAIN(TestResetPassword)
#include "tst_resetpassword.moc"
