/*
 * Runs the create-user dialog on its own in each of its modes: creating a local user, a directory
 * user or a directory group, and editing a local or directory account. Each test prepares the
 * dialog with prepareCreate or prepareEdit, fills its widgets by object name, then calls accept()
 * and checks the result and _settings. ScriptedDialogs records the message boxes that accept()
 * would show, so refusals are checked by their catalogue text, title, icon and parent.
 * initTestCase points the configuration at a temporary environment and program folder before any
 * dialog is built.
 */
#include "app/pages/createuser.h"
#include "common/ConfigHandler.h"
#include "common/Messages.h"
#include "common/SystemSettings.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// 32 hex digits in upper case, the form in which a directory GUID is stored as a name.
const QString kGuid = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

// Expected warnings come from the message catalogue by number, so the tests follow the catalogue's
// wording.
QString message(unsigned number)
{
    return Messages::instance()->text(number);
}

// Refuses one name, as the user page refuses a listed one.
struct TakenName : createuser::UserNameValidCheckDelegate
{
    // Every name passed to the check, in order, so a test can see that it was asked exactly once.
    QStringList asked;
    bool isUserNameValid(const QString &name) override
    {
        asked.append(name);
        // Only "taken" is refused; every other name passes.
        return name != QLatin1String("taken");
    }
};

// The five ways acceptChain prepares the dialog before filling it in.
enum class Mode { CreateLocal, CreateDirectoryUser, CreateGroup, EditLocal, EditDirectoryUser };
}

Q_DECLARE_METATYPE(Mode)

// The create-user dialog on its own: its modes and the checks of OK.
class TestCreateUser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void acceptChain_data();
    void acceptChain();
    void localFormWithoutDirectorySupport();
    void directoryUserFormAndBackToLocal();
    void groupGuidTypedLowerCaseIsNormalised_data();
    void groupGuidTypedLowerCaseIsNormalised();
    void editingLocalUserKeepsStoredCredentialOutOfTheFields();
    void classOneAccountKeepsItsClassUnlessChosen();
    void namesAcceptOnlyThePattern();
    void fieldsStartAtOneX_data();
    void fieldsStartAtOneX();

private:
    // Finds a child by object name; the result is null when no child of that type has that name.
    template <typename T>
    static T *child(createuser &dialog, const char *name)
    {
        return dialog.findChild<T *>(QLatin1String(name));
    }
    // Clears the field first, so the typed text replaces whatever the mode put there; keyClicks
    // sends real key events, so the field's own filtering applies to each character.
    static void type(createuser &dialog, const char *name, const QString &text)
    {
        QLineEdit *field = child<QLineEdit>(dialog, name);
        field->clear();
        QTest::keyClicks(field, text);
    }

    std::unique_ptr<TempEnvironment> m_env;
    QTemporaryDir m_programFolder;
};

// Directory rows compare the stored credential with directoryUserPassword(), so the check below
// requires that value to be present for those comparisons to mean anything.
void TestCreateUser::initTestCase()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    ConfigHandler::setProgramFolder(m_programFolder.path());
    QVERIFY(!SystemSettings::directoryUserPassword().isEmpty());
}

// One row per accept() outcome. An empty warning means accepted; "-" means refused by the name
// check without a box; any other text is the single warning box expected. classIndex is the class
// combo entry: 0 stores class 0 and 1 stores class 2.
void TestCreateUser::acceptChain_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("classIndex");
    QTest::addColumn<QString>("warning");

    // An empty string marks a row that must be accepted.
    const QString ok;
    // "-": refused by the name check, which has shown its own message.
    QTest::newRow("taken name") << Mode::CreateLocal << "taken" << "Passw0rd" << "Passw0rd" << "d" << 0 << "-";
    QTest::newRow("empty name") << Mode::CreateLocal << "" << "Passw0rd" << "Passw0rd" << "d" << 0 << message(95);
    QTest::newRow("empty GUID") << Mode::CreateDirectoryUser << "" << "" << "" << "d" << 0 << message(94);
    // Sixteen digits is half a GUID.
    QTest::newRow("short GUID") << Mode::CreateDirectoryUser << "0123456789abcdef" << "" << "" << "d" << 0 << message(97);
    QTest::newRow("misplaced dashes") << Mode::CreateDirectoryUser << "0123-456789abcdef0123456789abcdef" << ""
                                      << "" << "d" << 0 << message(97);
    // An opening brace without its closing one is refused with the same message as the wrong
    // lengths above.
    QTest::newRow("one brace") << Mode::CreateDirectoryUser << "{76543210-ba98-fedc-0123-456789abcdef" << ""
                               << "" << "d" << 0 << message(97);
    QTest::newRow("blank description") << Mode::CreateLocal << "op2" << "Passw0rd" << "Passw0rd" << "   " << 0 << message(99);
    QTest::newRow("blank group description") << Mode::CreateGroup << kGuid << "" << "" << " " << 0 << message(99);
    QTest::newRow("no password") << Mode::CreateLocal << "op2" << "" << "" << "d" << 0 << message(74);
    // "Passw0r" (seven characters) and "Password" (no digit) get the same refusal, while
    // "Passw0rd" passes.
    QTest::newRow("seven characters") << Mode::CreateLocal << "op2" << "Passw0r" << "Passw0r" << "d" << 0 << message(73);
    QTest::newRow("no digit") << Mode::CreateLocal << "op2" << "Password" << "Password" << "d" << 0 << message(73);
    QTest::newRow("mismatch") << Mode::CreateLocal << "op2" << "Passw0rd" << "Passw0rx" << "d" << 0 << message(54);
    QTest::newRow("new local user") << Mode::CreateLocal << "op2" << "Passw0rd" << "Passw0rd" << "d" << 1 << ok;
    QTest::newRow("new directory user") << Mode::CreateDirectoryUser << kGuid << "" << "" << "d" << 1 << ok;
    // Choosing another class for a local account without typing a new password is refused; the
    // next row, with a password, is accepted.
    QTest::newRow("class change without password") << Mode::EditLocal << "" << "" << "" << "d" << 1 << message(100);
    QTest::newRow("class change with password") << Mode::EditLocal << "" << "Passw0rd" << "Passw0rd" << "d" << 1 << ok;
    QTest::newRow("edit mismatch") << Mode::EditLocal << "" << "Passw0rd" << "x" << "d" << 0 << message(54);
    QTest::newRow("edit description only") << Mode::EditLocal << "" << "" << "" << "new text" << 0 << ok;
    // A directory account changes class without any password.
    QTest::newRow("directory class change") << Mode::EditDirectoryUser << "" << "" << "" << "d" << 1 << ok;
}

void TestCreateUser::acceptChain()
{
    QFETCH(Mode, mode);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QString, description);
    QFETCH(int, classIndex);
    QFETCH(QString, warning);

    ScriptedDialogs boxes;
    TakenName check;
    createuser dialog;
    createuser::UserSettings stored;
    // Used only by the two edit modes; the directory edit needs a GUID name and adUser set.
    stored.name = mode == Mode::EditDirectoryUser ? kGuid : QStringLiteral("ann");
    stored.credential = QStringLiteral("stored-hash");
    stored.description = QStringLiteral("d");
    stored.adUser = mode == Mode::EditDirectoryUser;
    // Only the create modes get the name check; the first flag offers directory accounts, the
    // second makes the form a group form.
    switch (mode) {
    case Mode::CreateLocal:
        dialog.prepareCreate(false, false, &check);
        break;
    case Mode::CreateDirectoryUser:
        dialog.prepareCreate(true, false, &check);
        break;
    case Mode::CreateGroup:
        dialog.prepareCreate(true, true, &check);
        break;
    case Mode::EditLocal:
    case Mode::EditDirectoryUser:
        dialog.prepareEdit(stored);
        break;
    }
    const bool group = mode == Mode::CreateGroup;
    // In edit modes the name is fixed by the stored account, so nothing is typed there.
    if (mode != Mode::EditLocal && mode != Mode::EditDirectoryUser)
        type(dialog, group ? "leGroupGUID" : "leUserName", name);
    // The group form has no password fields.
    if (!group) {
        type(dialog, "leDefaultPw", password);
        type(dialog, "leConfirmPw", confirm);
    }
    type(dialog, group ? "leGroupDescription" : "leDescription", description);
    // Set directly, with no key events, so the chosen index is exactly the row's.
    child<QComboBox>(dialog, group ? "cbGroupClass" : "cbUserClass")->setCurrentIndex(classIndex);

    // accept() runs all the checks and either closes with Accepted or shows at most one box and
    // stays Rejected.
    dialog.accept();

    // The credential rule: directory accounts get the configured directory password, local
    // accounts the typed password, and an edit that leaves the password empty keeps the stored
    // credential.
    if (warning.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(boxes.boxes().isEmpty());
        QCOMPARE(dialog._settings.userClass, classIndex == 0 ? 0 : 2);
        QCOMPARE(dialog._settings.description, description);
        const bool directory = mode == Mode::CreateDirectoryUser || mode == Mode::EditDirectoryUser;
        if (directory)
            QCOMPARE(dialog._settings.credential, SystemSettings::directoryUserPassword());
        else if (!password.isEmpty())
            QCOMPARE(dialog._settings.credential, password);
        else
            QCOMPARE(dialog._settings.credential, stored.credential);
        return;
    }
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // The name check refuses silently here, so no box is expected, and it must have been asked
    // only about "taken".
    if (warning == QLatin1String("-")) {
        QCOMPARE(check.asked, QStringList{"taken"});
        QVERIFY(boxes.boxes().isEmpty());
        return;
    }
    // Exactly one warning, parented to the dialog, with a warning icon and the application's fixed
    // title.
    QCOMPARE(boxes.boxes().size(), 1);
    const ScriptedDialogs::Box box = boxes.boxes().first();
    QCOMPARE(box.text, warning);
    QCOMPARE(box.title, QStringLiteral("Pylo Kestrum DB Server"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.parent.data(), &dialog);
}

// Without directory support: a local user, and the password fields are
// empty (no configured secret is put into a widget).
void TestCreateUser::localFormWithoutDirectorySupport()
{
    createuser dialog;
    // No accept() follows, so no name check is needed.
    dialog.prepareCreate(false, false, nullptr);
    QVERIFY(child<QCheckBox>(dialog, "cbLdapUser")->isHidden());
    QCOMPARE(child<QStackedWidget>(dialog, "stackedWidget")->currentIndex(), 0);
    // Heights seen across these tests: 200 for this local-only form, 170 for the directory user
    // form, 230 for the local form when directory accounts are offered.
    QCOMPARE(dialog.height(), 200);
    QVERIFY(child<QLineEdit>(dialog, "leDefaultPw")->text().isEmpty());
    QVERIFY(child<QLineEdit>(dialog, "leConfirmPw")->text().isEmpty());
    QCOMPARE(child<QLineEdit>(dialog, "leDefaultPw")->echoMode(), QLineEdit::Password);
    // The password fields take at most 12 characters; namesAcceptOnlyThePattern types right up to
    // this limit.
    QCOMPARE(child<QLineEdit>(dialog, "leDefaultPw")->maxLength(), 12);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Create User"));
}

void TestCreateUser::directoryUserFormAndBackToLocal()
{
    createuser dialog;
    // With directory accounts offered, the form opens as a directory user form: the box is
    // checked, the password fields are hidden and the name label reads "GUID".
    dialog.prepareCreate(true, false, nullptr);
    auto *box = child<QCheckBox>(dialog, "cbLdapUser");
    QVERIFY(!box->isHidden());
    QVERIFY(box->isChecked());
    QVERIFY(child<QLineEdit>(dialog, "leDefaultPw")->isHidden());
    QVERIFY(child<QLabel>(dialog, "lbConfirmPw")->isHidden());
    QCOMPARE(child<QLabel>(dialog, "lbUserName")->text(), QStringLiteral("GUID"));
    QCOMPARE(dialog.height(), 170);
    QVERIFY(dialog._settings.adUser);

    // Clicking the box switches the same dialog to the local form and clears adUser in _settings.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    QVERIFY(!box->isChecked());
    QVERIFY(!dialog._settings.adUser);
    QVERIFY(!child<QLineEdit>(dialog, "leDefaultPw")->isHidden());
    QVERIFY(!child<QLabel>(dialog, "lbConfirmPw")->isHidden());
    QCOMPARE(child<QLabel>(dialog, "lbUserName")->text(), QStringLiteral("User Name"));
    QCOMPARE(dialog.height(), 230);
    // The local name field has no input mask and takes up to 32 characters, and the password field
    // is still empty after the switch.
    QVERIFY(child<QLineEdit>(dialog, "leUserName")->inputMask().isEmpty());
    QCOMPARE(child<QLineEdit>(dialog, "leUserName")->maxLength(), 32);
    QVERIFY(child<QLineEdit>(dialog, "leDefaultPw")->text().isEmpty());
}

// A GUID may be typed as 32 digits, pasted in pairs with blanks, or in the
// dashed form directories show, with or without braces. Either way the
// stored name is the 32 upper-case digits of its bytes in the order the
// directory sends them (the order the directory login writes): the dashed
// form's first three fields are numbers whose bytes come least significant
// first.
void TestCreateUser::groupGuidTypedLowerCaseIsNormalised_data()
{
    // Pasted rows use insert(), a single edit like a paste; typed rows send one key event per
    // character.
    QTest::addColumn<bool>("paste");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("stored");
    QTest::newRow("typed") << false << kGuid.toLower() << kGuid;
    QTest::newRow("pasted with blanks") << true << "01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef" << kGuid;
    // Worked example: the first field 76543210 stores its bytes as 10 32 54 76, ba98 as 98 ba and
    // fedc as dc fe; the last two fields keep their order, giving
    // 1032547698BADCFE0123456789ABCDEF.
    QTest::newRow("dashed") << false << "76543210-ba98-fedc-0123-456789abcdef"
                            << "1032547698BADCFE0123456789ABCDEF";
    QTest::newRow("braced, pasted") << true << "{76543210-BA98-FEDC-0123-456789ABCDEF}"
                                    << "1032547698BADCFE0123456789ABCDEF";
    // The dashed form as the refusal of a wrong GUID spells it out, filled
    // with digits: taken, with and without braces.
    static const QRegularExpression named(QStringLiteral("X{8}-X{4}-X{4}-X{4}-X{12}"));
    // Takes the X-pattern out of the refusal text, so the test uses whatever dashed form the
    // catalogue shows.
    QString filled = named.match(message(97)).captured();
    // The failure message prints the refusal text when the pattern is not found.
    QVERIFY2(!filled.isEmpty(), qPrintable(message(97)));
    const QString digits = QStringLiteral("0123456789abcdef");
    // Each X gets the next hex digit in turn, so the text becomes
    // 01234567-89ab-cdef-0123-456789abcdef; by the same byte rule this is stored as
    // 67452301AB89EFCD0123456789ABCDEF.
    for (qsizetype at = 0, next = 0; at < filled.size(); ++at) {
        if (filled.at(at) == QLatin1Char('X'))
            filled[at] = digits.at(next++ % digits.size());
    }
    QTest::newRow("the dashed form the refusal names")
        << false << filled << "67452301AB89EFCD0123456789ABCDEF";
    QTest::newRow("the same, braced") << false << "{" + filled + "}"
                                      << "67452301AB89EFCD0123456789ABCDEF";
}

void TestCreateUser::groupGuidTypedLowerCaseIsNormalised()
{
    QFETCH(bool, paste);
    QFETCH(QString, input);
    QFETCH(QString, stored);
    ScriptedDialogs boxes;
    createuser dialog;
    // Directory and group both set: the "Add AD Group" form on page 1 of the stack, with the group
    // name field and its label hidden.
    dialog.prepareCreate(true, true, nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Add AD Group"));
    QCOMPARE(child<QStackedWidget>(dialog, "stackedWidget")->currentIndex(), 1);
    QVERIFY(child<QLineEdit>(dialog, "leGroupName")->isHidden());
    QVERIFY(child<QLabel>(dialog, "lbGroupName")->isHidden());
    auto *guid = child<QLineEdit>(dialog, "leGroupGUID");
    if (paste)
        guid->insert(input);
    else
        QTest::keyClicks(guid, input);
    // The field keeps the text exactly as entered; the digits are normalised only when accept()
    // stores the name.
    QCOMPARE(guid->text(), input);
    type(dialog, "leGroupDescription", QStringLiteral(" Lobby staff "));
    dialog.accept();
    QVERIFY(boxes.boxes().isEmpty());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog._settings.name, stored);
    QVERIFY(dialog._settings.adGroup);
    // The description is stored with its blanks, even though a description made only of blanks is
    // refused.
    QCOMPARE(dialog._settings.description, QStringLiteral(" Lobby staff "));
    // Groups, like directory users, store the configured directory password as their credential.
    QCOMPARE(dialog._settings.credential, SystemSettings::directoryUserPassword());
}

void TestCreateUser::editingLocalUserKeepsStoredCredentialOutOfTheFields()
{
    createuser dialog;
    createuser::UserSettings stored;
    stored.name = QStringLiteral("ann");
    stored.credential = QStringLiteral("stored-hash");
    stored.description = QStringLiteral("Front desk");
    dialog.prepareEdit(stored);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit User"));
    QVERIFY(!child<QLineEdit>(dialog, "leUserName")->isEnabled());
    QCOMPARE(child<QLabel>(dialog, "lbDefaultPw")->text(), QStringLiteral("Reset Password"));
    // The stored credential appears in no line edit, so it cannot be shown or edited.
    for (QLineEdit *field : dialog.findChildren<QLineEdit *>())
        QVERIFY(!field->text().contains(QLatin1String("stored-hash")));
    // Accepting with empty password fields keeps the stored credential and the name unchanged.
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog._settings.credential, QStringLiteral("stored-hash"));
    QCOMPARE(dialog._settings.name, QStringLiteral("ann"));
}

// Class 1 is shown with no entry selected; accepting without a choice
// keeps it, choosing an entry changes it.
void TestCreateUser::classOneAccountKeepsItsClassUnlessChosen()
{
    // The same check for a directory account and for a local one; neither needs a password,
    // because the class is not changed.
    for (bool directory : {true, false}) {
        ScriptedDialogs boxes;
        createuser dialog;
        createuser::UserSettings stored;
        stored.name = directory ? kGuid : QStringLiteral("bob");
        stored.credential = QStringLiteral("stored-hash");
        stored.description = QStringLiteral("Night shift");
        stored.userClass = 1;
        stored.adUser = directory;
        dialog.prepareEdit(stored);
        // Class 1 is shown as index -1, no entry selected.
        QCOMPARE(child<QComboBox>(dialog, "cbUserClass")->currentIndex(), -1);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // With no entry chosen, accept() keeps the stored class rather than mapping an index.
        QCOMPARE(dialog._settings.userClass, 1);
    }
    ScriptedDialogs boxes;
    createuser dialog;
    createuser::UserSettings stored;
    stored.name = kGuid;
    stored.description = QStringLiteral("d");
    stored.userClass = 1;
    stored.adGroup = true;
    stored.groupName = QStringLiteral("Lobby");
    // A directory group is edited: the GUID field is disabled, the name and groupName come back
    // unchanged, and choosing entry 0 stores class 0.
    dialog.prepareEdit(stored);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit AD Group"));
    QVERIFY(!child<QLineEdit>(dialog, "leGroupGUID")->isEnabled());
    child<QComboBox>(dialog, "cbGroupClass")->setCurrentIndex(0);
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog._settings.userClass, 0);
    QCOMPARE(dialog._settings.name, kGuid);
    QCOMPARE(dialog._settings.groupName, QStringLiteral("Lobby"));
}

void TestCreateUser::namesAcceptOnlyThePattern()
{
    createuser dialog;
    dialog.prepareCreate(false, false, nullptr);
    // The space and the semicolon are dropped as they are typed; letters, digits, "-", "_" and "."
    // are kept.
    type(dialog, "leUserName", QStringLiteral("op 1;x-y_z.9"));
    QCOMPARE(child<QLineEdit>(dialog, "leUserName")->text(), QStringLiteral("op1x-y_z.9"));
    // Each "!" is refused, which leaves exactly the 12 characters the field allows.
    type(dialog, "leDefaultPw", QStringLiteral("Ab1!Ab1!Ab1!Ab1"));
    QCOMPARE(child<QLineEdit>(dialog, "leDefaultPw")->text(), QStringLiteral("Ab1Ab1Ab1Ab1"));
}

// Labels of different lengths must not push some fields further right.
void TestCreateUser::fieldsStartAtOneX_data()
{
    QTest::addColumn<bool>("group");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("user") << false
                          << QStringList {"leUserName", "leDefaultPw", "leConfirmPw",
                                          "leDescription", "cbUserClass"};
    QTest::newRow("group") << true
                           << QStringList {"leGroupGUID", "leGroupDescription", "cbGroupClass"};
}

void TestCreateUser::fieldsStartAtOneX()
{
    QFETCH(bool, group);
    QFETCH(QStringList, fields);
    createuser dialog;
    // The user row uses the local-only form; the group row uses the directory group form.
    dialog.prepareCreate(group, group, nullptr);
    // Switches the user form to its local layout, so the password and confirm fields are laid out
    // and visible.
    if (!group)
        dialog.on_cbLdapUser_clicked(false);
    // Geometry is only final once the window has been shown and exposed.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The first field's left edge in dialog coordinates is the column that every other field must
    // share.
    const int left =
        child<QWidget>(dialog, qPrintable(fields.first()))->mapTo(&dialog, QPoint(0, 0)).x();
    QVERIFY(left > 0);
    for (const QString &name : fields) {
        auto *field = child<QWidget>(dialog, qPrintable(name));
        QVERIFY2(field->isVisible(), qPrintable(name));
        QCOMPARE(field->mapTo(&dialog, QPoint(0, 0)).x(), left);
    }
}

QTEST_MAIN(TestCreateUser)
#include "tst_createuser.moc"
