/*
 * Exercises the user management page in local mode over a temporary database. The database is
 * seeded through the same sequential storage queue the page uses, with three accounts plus a power
 * user. Creations, edits, class changes, removals and session events are then driven through the
 * page's buttons, slots and delegate. ScriptedDialogs answers the page's modal dialogs and records
 * its message boxes, while the Log collects finished results and session records. Helpers read
 * stored accounts back and try logins to check what was written, and writeSessionsTo counts write
 * sessions by their hints. Test functions run in declaration order and share the page and the
 * database, so later tests see earlier changes.
 */
#include "LocalModeFixture.h"

#include "app/servicelink/SequentialQueue.h"
#include "app/servicelink/SequentialStorageAccessHelper.h"
#include "app/pages/UserManageDelegate.h"
#include "app/pages/accesscontrol.h"
#include "app/pages/createuser.h"
#include "app/pages/usermanage.h"
#include "common/Messages.h"
#include "common/SystemSettings.h"
#include "model/AccessSessionData.h"
#include "model/GroupVisibleParam.h"
#include "model/UserProfileParam.h"
#include "server/HelperEventCodes.h"
#include "server/PrivateUserCredentials.h"
#include "storage/LocalStorage.h"
#include "tests/support/ScriptedDialogs.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

#include <functional>
#include <memory>

using namespace QueueTest;
using pAsyncResult = StorageAccessHelper::pAsyncResult;

namespace {
// Credentials of the power user created in initTestCase; that account never gets a table row.
const UserCredentialPair kPower{QStringLiteral("chief"), QStringLiteral("Ch1efPw9")};

// Builds an account with the fixed password Passw0rd1, the class as decimal text, the kind in the
// login-info field and the description packed into the profile field.
pDataObj makeUser(const QString &name, int userClass, const QString &description,
                  const QString &kind = QStringLiteral("Local User"))
{
    auto user = QSharedPointer<UserData>::create();
    user->setValue(UserData::e_user_name, name);
    user->setValue(UserData::e_credential, QStringLiteral("Passw0rd1"));
    user->setValue(UserData::e_user_class, QString::number(userClass));
    user->setValue(UserData::e_login_info, kind);
    UserProfileParam profile;
    profile.setValue(UserProfileParam::e_Description, description);
    // The profile is stored as text; usermanage::descriptionOf reads the description back from a
    // stored record.
    user->setValue(UserData::e_profile, profile.toString(true));
    return user;
}
}

// The user page in local mode, over a throw-away database written through
// the pages' own storage queue.
class TestUserManage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void listShowsEveryAccountButPrivateAndPowerUser();
    void rowsAreCountedFromTheShownAccounts();
    void addingLocalUserAppendsOneRowAndStoresItsPassword();
    void takenNameKeepsTheDialogOpen();
    void directoryGroupIsStoredUnderItsNormalisedGuid();
    void dialogEditOfDescriptionWritesOnceAndKeepsClass();
    void accessDialogStoresVisibilityAndKeepsPolicy();
    void inPlaceDescriptionEdits();
    void refusedInPlaceWriteIsReportedAndRestored();
    void classChangeOfDirectoryUserStoresDirectoryPassword();
    void cancelledPasswordDialogRestoresClassText();
    void removeAsksOnceAndRemovesOnlyDeletedRows();
    void serviceDataSessionReloadsOnlyVisiblePage();
    void writeSessionsLockThePage();
    void reloadWhileRowDialogIsOpen();
    void descriptionTakesTheRoomTheButtonsLeave();

private:
    void createUsers(const QList<pDataObj> &users);
    void reload();
    void waitIdle();
    static pAsyncResult queued(const std::function<pAsyncResult()> &operation);
    int rowOf(const QString &name) const;
    pDataObj storedUser(const QString &name);
    int loginStatus(const QString &name, const QString &password);
    int writeSessionsTo(const QString &destination) const;
    // Runs the next createuser dialog: fills the named fields, then OK.
    void answerCreateUser(ScriptedDialogs &dialogs, const QMap<QString, QString> &fields, int classIndex = -2);
    // A cell without an item gives an empty string, so a missing cell compares as empty instead of
    // being dereferenced.
    QString cell(int row, int column) const
    {
        const QTableWidgetItem *item = m_table->item(row, column);
        return item ? item->text() : QString();
    }

    // Started in initTestCase; every test runs against the database it opens.
    LocalModeFixture m_local;
    // Holds finished results under their tags and all session records. The helpers below find
    // their outcomes here by tag.
    Log m_log;
    std::unique_ptr<usermanage> m_page;
    // Points into the page, which owns it; set once, right after the page is built.
    QTableWidget *m_table = nullptr;
};

void TestUserManage::initTestCase()
{
    QVERIFY(m_local.start(&m_log));
    QVERIFY(LocalModeFixture::createPowerUser(&m_log, kPower));

    // Classes 0, 1 and 2 give one row for each authority text.
    createUsers({makeUser("ann", 0, "Front desk"), makeUser("bob", 1, "Night shift"),
                 makeUser("cat", 2, "Visitor")});
    m_page = std::make_unique<usermanage>();
    m_table = m_page->findChild<QTableWidget *>(QStringLiteral("tbUserList"));
    QVERIFY(m_table);
    reload();
}

void TestUserManage::cleanup()
{
    // Each test function ends only once the shared queue has nothing left, using qWaitFor's
    // default timeout, so no write spills into the next test's counts.
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
}

void TestUserManage::createUsers(const QList<pDataObj> &users)
{
    // The counter gives each call its own tag, so a wait in the log never matches an earlier
    // batch.
    static int n = 0;
    const QString name = QStringLiteral("create %1").arg(++n);
    QList<DataSetItem> items;
    for (const pDataObj &user : users)
        items.append({DataSet::e_createUser, user});
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("test"));
    const pAsyncResult result = helper.AuthAndWriteAsync(PrivateUserCredentials(), items, false, QString(), true);
    QVERIFY(result && result->status == 0);
    // The recorder is attached only after the request was accepted with status 0, and it is keyed
    // by this call's unique tag.
    result->finishedDelegate.reset(new FinishedRecorder(&m_log, name));
    QVERIFY(m_log.waitFor(name));
    QCOMPARE(m_log.find(name)->status, 0);
    // Besides the overall status, each item of the batch must report code 0.
    for (int code : m_log.find(name)->codes)
        QCOMPARE(code, 0);
}

void TestUserManage::reload()
{
    // Emptying the table first lets the wait below tell a fresh load apart from the rows already
    // shown.
    m_table->setRowCount(0);
    // refreshUserList must return 0; the rows arrive later, so the wait allows up to 10 seconds.
    QCOMPARE(m_page->refreshUserList(), 0);
    QVERIFY(QTest::qWaitFor([&] { return m_table->rowCount() > 0; }, 10000));
}

void TestUserManage::waitIdle()
{
    // Same idle wait as cleanup, but with a 10-second limit, used inside tests before stored data
    // is checked.
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }, 10000));
}

// The queue refuses new items while an exclusive one is still its current
// item; the test's own reads wait for that to pass.
pAsyncResult TestUserManage::queued(const std::function<pAsyncResult()> &operation)
{
    pAsyncResult result;
    // A result still busy after the wait is returned as it is: callers check its status.
    static_cast<void>(QTest::qWaitFor([&] {
        // The operation is called again on each poll until a result is missing or is not Busy, or
        // until 10 seconds pass.
        result = operation();
        return !result || result->status != StorageStatus::Busy;
    }, 10000));
    return result;
}

int TestUserManage::rowOf(const QString &name) const
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        // Matches on the name column; -1 means the account has no row.
        if (cell(row, usermanage::kColumnName) == name)
            return row;
    }
    return -1;
}

pDataObj TestUserManage::storedUser(const QString &name)
{
    static int n = 0;
    const QString tag = QStringLiteral("read %1").arg(++n);
    SequentialStorageAccessHelper helper;
    // The read goes through queued. A refusal, a missed wait or an empty answer all give a null
    // pointer, which removeAsksOnceAndRemovesOnlyDeletedRows uses to confirm a deletion.
    const pAsyncResult result = queued([&] { return helper.readUserAsPrivateUser(name); });
    if (!result || result->status != 0)
        return pDataObj();
    result->finishedDelegate.reset(new FinishedRecorder(&m_log, tag));
    if (!m_log.waitFor(tag) || m_log.find(tag)->records.isEmpty())
        return pDataObj();
    return m_log.find(tag)->records.first();
}

int TestUserManage::loginStatus(const QString &name, const QString &password)
{
    static int n = 0;
    const QString tag = QStringLiteral("login %1").arg(++n);
    SequentialStorageAccessHelper helper;
    const pAsyncResult result = queued([&] { return helper.AuthAndGetUserDataAsync({name, password}); });
    // A refused request returns its own status and a missing result gives -1. An accepted one
    // gives its finished status, or 1 when the wait runs out, so 0 always means the login worked.
    if (!result || result->status != 0)
        return result ? result->status : -1;
    result->finishedDelegate.reset(new FinishedRecorder(&m_log, tag));
    return m_log.waitFor(tag) ? m_log.find(tag)->status : 1;
}

int TestUserManage::writeSessionsTo(const QString &destination) const
{
    int n = 0;
    // Counts Start sessions whose hints name the destination and ask for a user-list refresh; each
    // match adds 1 through the bool-to-int conversion.
    for (const SessionRecord &record : m_log.sessionsWith(QStringLiteral("Start")))
        n += hintOf(record.customData, StorageAccessHelper::SessionCustomData::e_DestinationHint) == destination
             && hintOf(record.customData, StorageAccessHelper::SessionCustomData::e_RefreshUserListHint)
                    == QLatin1String("True");
    return n;
}

void TestUserManage::answerCreateUser(ScriptedDialogs &dialogs, const QMap<QString, QString> &fields,
                                      int classIndex)
{
    // fields and classIndex are captured by value because the lambda runs later, when the page
    // opens its dialog, after this helper has returned.
    dialogs.answerDialogs([fields, classIndex](QDialog &dialog) {
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            auto *field = dialog.findChild<QLineEdit *>(it.key());
            // Clearing each field first makes typing replace the preset text of an edit dialog
            // instead of extending it.
            field->clear();
            QTest::keyClicks(field, it.value());
        }
        // -2 leaves every combo box as the dialog set it; any other index is applied to every
        // combo box in the dialog.
        if (classIndex != -2) {
            for (QComboBox *combo : dialog.findChildren<QComboBox *>())
                combo->setCurrentIndex(classIndex);
        }
        dialog.accept();
        // Returns the result that accept() left on the dialog, so the page sees the dialog as
        // accepted.
        return dialog.result();
    });
}

// The private user and the power user stand in the list of all users but
// never in the table; the class texts follow the stored class.
void TestUserManage::listShowsEveryAccountButPrivateAndPowerUser()
{
    // Only ann, bob and cat appear, in that order; the private user and the power user are left
    // out.
    QCOMPARE(m_table->rowCount(), 3);
    QStringList names;
    for (int row = 0; row < m_table->rowCount(); ++row)
        names.append(cell(row, usermanage::kColumnName));
    QCOMPARE(names, (QStringList{"ann", "bob", "cat"}));
    QCOMPARE(cell(0, usermanage::kColumnType), QStringLiteral("Local User"));
    QCOMPARE(cell(0, usermanage::kColumnDescription), QStringLiteral("Front desk"));
    // Classes 0 and 2 show messages 87 and 88, while class 1 shows the fixed text General.
    QCOMPARE(cell(0, usermanage::kColumnAuthority), Messages::instance()->text(87));
    QCOMPARE(cell(1, usermanage::kColumnAuthority), QStringLiteral("General"));
    QCOMPARE(cell(2, usermanage::kColumnAuthority), Messages::instance()->text(88));
    QVERIFY(!m_table->isSortingEnabled());
    // The add-group button is already hidden here; directoryGroupIsStoredUnderItsNormalisedGuid
    // checks that it stays hidden after the option changes.
    QVERIFY(m_page->findChild<QPushButton *>(QStringLiteral("btnAddGroup"))->isHidden());
}

// Without a power user in the list no row is lost, and sorting stays off.
void TestUserManage::rowsAreCountedFromTheShownAccounts()
{
    // The private user is dropped, so three accounts give two rows and x2 lands in row 1.
    auto privateUser = makeUser(QString::fromLatin1(LocalStorage::kPrivateUserName), 0, "shared");
    m_page->loadUsers({privateUser, makeUser("x1", 0, "a"), makeUser("x2", 2, "b")});
    QCOMPARE(m_table->rowCount(), 2);
    QCOMPARE(cell(1, usermanage::kColumnName), QStringLiteral("x2"));
    // The class-99 account gets no row, which again leaves two. Class 7 maps to no authority text,
    // so x2's authority cell is empty.
    m_page->loadUsers({makeUser("x1", 0, "a"), makeUser("boss", 99, "power"), makeUser("x2", 7, "b")});
    QCOMPARE(m_table->rowCount(), 2);
    QCOMPARE(cell(1, usermanage::kColumnAuthority), QString());
    // Puts the stored accounts back into the table for the tests that follow.
    reload();
}

void TestUserManage::addingLocalUserAppendsOneRowAndStoresItsPassword()
{
    const int rows = m_table->rowCount();
    // Number of End sessions before the add, used below to show that at least one more session
    // ended.
    const int reads = m_log.sessionsWith(QStringLiteral("End")).size();
    ScriptedDialogs dialogs;
    answerCreateUser(dialogs, {{"leUserName", "op1"}, {"leDefaultPw", "Op1Passw0rd"},
                               {"leConfirmPw", "Op1Passw0rd"}, {"leDescription", "Operator"}});
    // The click opens createuser, which the scripted answer fills in and accepts.
    QTest::mouseClick(m_page->findChild<QPushButton *>(QStringLiteral("btnAdd")), Qt::LeftButton);
    QCOMPARE(dialogs.dialogNames(), QStringList{"createuser"});
    // The row can appear before the queue is idle; waitIdle then lets the write finish before
    // anything is read back.
    QVERIFY(QTest::qWaitFor([&] { return m_table->rowCount() == rows + 1; }, 10000));
    waitIdle();
    QCOMPARE(m_table->rowCount(), rows + 1);
    QCOMPARE(cell(rows, usermanage::kColumnName), QStringLiteral("op1"));
    QCOMPARE(cell(rows, usermanage::kColumnType), QStringLiteral("Local User"));
    QCOMPARE(cell(rows, usermanage::kColumnDescription), QStringLiteral("Operator"));
    QCOMPARE(cell(rows, usermanage::kColumnAuthority), Messages::instance()->text(87));
    // The create appends its row; the table is not read again.
    QVERIFY(m_log.sessionsWith(QStringLiteral("End")).size() >= reads + 1);

    // The stored password is the typed one: it logs in, while both a wrong password and the
    // directory-user password are refused.
    QCOMPARE(loginStatus(QStringLiteral("op1"), QStringLiteral("Op1Passw0rd")), 0);
    QVERIFY(loginStatus(QStringLiteral("op1"), QStringLiteral("Wrong0Passw")) != 0);
    QVERIFY(loginStatus(QStringLiteral("op1"), SystemSettings::directoryUserPassword()) != 0);
}

void TestUserManage::takenNameKeepsTheDialogOpen()
{
    ScriptedDialogs dialogs;
    int result = -1;
    // The handler types a taken name and calls accept(). The recorded result shows whether the
    // dialog let itself close, and the handler returns Rejected so the page treats it as
    // cancelled.
    dialogs.answerDialogs([&](QDialog &dialog) {
        QTest::keyClicks(dialog.findChild<QLineEdit *>(QStringLiteral("leUserName")), QStringLiteral("ann"));
        dialog.accept();
        result = dialog.result();
        return QDialog::Rejected;
    });
    m_page->on_btnAdd_clicked();
    // A Rejected result after accept() shows the dialog refused to close on the taken name ann.
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(dialogs.boxes().size(), 1);
    QCOMPARE(dialogs.boxes().first().text, Messages::instance()->text(96));
    // The box about the taken name has no parent widget.
    QCOMPARE(dialogs.boxes().first().parent.data(), nullptr);
}

void TestUserManage::directoryGroupIsStoredUnderItsNormalisedGuid()
{
    // The directory certificate option is on for the reload and the add, and is turned off again
    // right after the add.
    QVERIFY(ConfigHandler::instance()->setValue(ConfigHandlerKey::EnableAdCert, QStringLiteral("True")));
    reload();
    // Hidden by the first reload, it stays hidden while the page lives.
    QVERIFY(m_page->findChild<QPushButton *>(QStringLiteral("btnAddGroup"))->isHidden());

    const int rows = m_table->rowCount();
    ScriptedDialogs dialogs;
    answerCreateUser(dialogs, {{"leGroupDescription", "Lobby staff"}});
    dialogs.answerDialogs([](QDialog &dialog) {
        auto *guid = dialog.findChild<QLineEdit *>(QStringLiteral("leGroupGUID"));
        // The GUID goes in with spaces and lower-case letters; it is stored as
        // 0A1B2C3D4E5F60718293A4B5C6D7E8F9, with spaces removed and letters upper-cased.
        guid->insert(QStringLiteral("0a 1b 2c 3d 4e 5f 60 71 82 93 a4 b5 c6 d7 e8 f9"));
        QTest::keyClicks(dialog.findChild<QLineEdit *>(QStringLiteral("leGroupDescription")),
                         QStringLiteral("Lobby staff"));
        dialog.accept();
        return dialog.result();
    });
    m_page->on_btnAddGroup_clicked();
    QVERIFY(ConfigHandler::instance()->setValue(ConfigHandlerKey::EnableAdCert, QStringLiteral("False")));
    QVERIFY(QTest::qWaitFor([&] { return m_table->rowCount() == rows + 1; }, 10000));
    const QString guid = QStringLiteral("0A1B2C3D4E5F60718293A4B5C6D7E8F9");
    QCOMPARE(cell(rows, usermanage::kColumnName), guid);
    const pDataObj stored = storedUser(guid);
    QVERIFY(stored);
    // The group is stored as an AD Group of class 0, with the directory-user password as its
    // credential.
    QCOMPARE(stored->value(UserData::e_login_info), QStringLiteral("AD Group"));
    QCOMPARE(stored->value(UserData::e_user_class), QStringLiteral("0"));
    QCOMPARE(loginStatus(guid, SystemSettings::directoryUserPassword()), 0);
}

// The dialog's write goes out once; the row follows from the store event.
// A class-1 account keeps its class and its credential.
void TestUserManage::dialogEditOfDescriptionWritesOnceAndKeepsClass()
{
    const int row = rowOf(QStringLiteral("bob"));
    QVERIFY(row >= 0);
    // Refresh-hinted write sessions to usermanage before the edit; the dialog edit must add
    // exactly one.
    const int writes = writeSessionsTo(QStringLiteral("usermanage"));
    ScriptedDialogs dialogs;
    answerCreateUser(dialogs, {{"leDescription", "Day shift"}});
    // The attribute cell holds a widget with the row's buttons; btnUserSetting opens the edit
    // dialog for that account.
    auto *buttons = m_table->cellWidget(row, usermanage::kColumnAttribute);
    QTest::mouseClick(buttons->findChild<QPushButton *>(QStringLiteral("btnUserSetting")), Qt::LeftButton);
    QCOMPARE(dialogs.dialogNames(), QStringList{"createuser"});
    waitIdle();
    QCOMPARE(writeSessionsTo(QStringLiteral("usermanage")), writes + 1);
    QCOMPARE(cell(rowOf("bob"), usermanage::kColumnDescription), QStringLiteral("Day shift"));
    QCOMPARE(cell(rowOf("bob"), usermanage::kColumnAuthority), QStringLiteral("General"));
    const pDataObj stored = storedUser(QStringLiteral("bob"));
    QVERIFY(stored);
    // Class 1 and the password Passw0rd1 survive an edit of the description alone.
    QCOMPARE(stored->value(UserData::e_user_class), QStringLiteral("1"));
    QCOMPARE(usermanage::descriptionOf(stored), QStringLiteral("Day shift"));
    QCOMPARE(loginStatus(QStringLiteral("bob"), QStringLiteral("Passw0rd1")), 0);
    QCOMPARE(m_page->findChild<QLabel *>(QStringLiteral("lbMsg"))->text(), Messages::instance()->text(5));
}

void TestUserManage::accessDialogStoresVisibilityAndKeepsPolicy()
{
    // Loads three groups into the access dialog as if read for the private user. Their fourth
    // values, DN-L, DN-H and DN-R, are the ones the profile later stores.
    accesscontrol::groupEventDelegate()->onLoad(
        QString::fromLatin1(LocalStorage::kPrivateUserName), true,
        {{"Lobby", "", "", "DN-L"}, {"Hall", "", "", "DN-H"}, {"Roof", "", "", "DN-R"}});
    ScriptedDialogs dialogs;
    dialogs.answerDialogs([](QDialog &dialog) {
        auto *visible = dialog.findChild<QListWidget *>(QStringLiteral("lwRightGroups"));
        // Items 0 and 2 of the right-hand list are moved left, so DN-L and DN-R become the
        // invisible groups.
        visible->item(0)->setSelected(true);
        visible->item(2)->setSelected(true);
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("btnLeftArrow")), Qt::LeftButton);
        dialog.accept();
        return dialog.result();
    });
    const int row = rowOf(QStringLiteral("cat"));
    auto *buttons = m_table->cellWidget(row, usermanage::kColumnAttribute);
    QTest::mouseClick(buttons->findChild<QPushButton *>(QStringLiteral("btnOtherSetting")), Qt::LeftButton);
    QCOMPARE(dialogs.dialogNames(), QStringList{"accesscontrol"});
    waitIdle();
    const pDataObj stored = storedUser(QStringLiteral("cat"));
    QVERIFY(stored);
    const UserProfileParam profile(stored->value(UserData::e_profile));
    // The policy, the description and the class come through unchanged; only the app data gains
    // the visibility setting.
    QCOMPARE(profile.value(UserProfileParam::e_DataAccessPolicy), QStringLiteral("Pub"));
    QCOMPARE(profile.value(UserProfileParam::e_Description), QStringLiteral("Visitor"));
    const QStringList invisible = GroupVisibleParam::parse(profile.value(UserProfileParam::e_AppData))
                                      .value(GroupVisibleParam::e_GroupVisibleSetting)
                                      .split(QLatin1Char(','));
    // Compared as sets, so the order of the comma-separated list does not matter.
    QCOMPARE(QSet<QString>(invisible.begin(), invisible.end()), (QSet<QString>{"DN-L", "DN-R"}));
    QCOMPARE(stored->value(UserData::e_user_class), QStringLiteral("2"));
}

void TestUserManage::inPlaceDescriptionEdits()
{
    const int row = rowOf(QStringLiteral("ann"));
    ScriptedDialogs dialogs;
    // The cell text is set before the slot is called, which mirrors an edit typed into the cell.
    m_table->item(row, usermanage::kColumnDescription)->setText(QStringLiteral("   "));
    m_page->description_changed(row, QStringLiteral("   "));
    // A blank description is refused with one box, and the cell goes back to the stored text.
    QCOMPARE(dialogs.boxes().size(), 1);
    QCOMPARE(dialogs.boxes().first().text, Messages::instance()->text(99));
    QCOMPARE(cell(row, usermanage::kColumnDescription), QStringLiteral("Front desk"));

    const int writes = writeSessionsTo(QStringLiteral("usermanage"));
    // Passing the unchanged description starts no write.
    m_page->description_changed(row, QStringLiteral("Front desk"));
    waitIdle();
    QCOMPARE(writeSessionsTo(QStringLiteral("usermanage")), writes);

    m_table->item(row, usermanage::kColumnDescription)->setText(QStringLiteral("Back desk"));
    m_page->description_changed(row, QStringLiteral("Back desk"));
    waitIdle();
    QCOMPARE(writeSessionsTo(QStringLiteral("usermanage")), writes + 1);
    QCOMPARE(usermanage::descriptionOf(storedUser(QStringLiteral("ann"))), QStringLiteral("Back desk"));
    // The page's own record for the row is updated as well, and the authority text is left as it
    // was.
    QCOMPARE(usermanage::descriptionOf(m_page->recordAt(row)), QStringLiteral("Back desk"));
    QCOMPARE(cell(row, usermanage::kColumnAuthority), Messages::instance()->text(87));
}

// While an exclusive operation is queued the queue refuses the write: the
// page says so and the cell shows the stored text again.
void TestUserManage::refusedInPlaceWriteIsReportedAndRestored()
{
    const int row = rowOf(QStringLiteral("cat"));
    SequentialStorageAccessHelper exclusive;
    exclusive.customData = hintsText(QStringLiteral("test"), true);
    // This read is left pending and nothing waits on its result here. The waitIdle further down
    // lets it finish.
    const pAsyncResult blocker = exclusive.readAsPrivateUser(nullptr);
    QVERIFY(blocker && blocker->status == 0);

    m_table->item(row, usermanage::kColumnDescription)->setText(QStringLiteral("Guest"));
    m_page->description_changed(row, QStringLiteral("Guest"));
    // The refused write puts the stored description back into the cell and shows message 45.
    QCOMPARE(cell(row, usermanage::kColumnDescription), QStringLiteral("Visitor"));
    QCOMPARE(m_page->findChild<QLabel *>(QStringLiteral("lbMsg"))->text(), Messages::instance()->text(45));

    ScriptedDialogs dialogs;
    dialogs.answerDialogs([](QDialog &dialog) {
        for (const char *name : {"leResetPwSimpNewPw", "leResetPwSimpConfirmPw"})
            QTest::keyClicks(dialog.findChild<QLineEdit *>(QLatin1String(name)), QStringLiteral("N3wPassword"));
        dialog.accept();
        return dialog.result();
    });
    m_table->item(row, usermanage::kColumnAuthority)->setText(Messages::instance()->text(87));
    // Changing a class-2 local account to message 87 opens the reset-password dialog, answered
    // with a new password twice. Even so, the cell returns to message 88 and the stored class
    // stays 2.
    m_page->user_class_changed(row, Messages::instance()->text(87));
    QCOMPARE(dialogs.dialogNames(), QStringList{"resetpassword"});
    QCOMPARE(cell(row, usermanage::kColumnAuthority), Messages::instance()->text(88));
    waitIdle();
    QCOMPARE(storedUser(QStringLiteral("cat"))->value(UserData::e_user_class), QStringLiteral("2"));
}

// A directory account's class change writes the directory-user password
// and opens no dialog, down and up alike: the page writes accounts as the
// private user, as it creates them.
void TestUserManage::classChangeOfDirectoryUserStoresDirectoryPassword()
{
    const QString admin = QStringLiteral("FEDCBA9876543210FEDCBA9876543210");
    const QString guest = QStringLiteral("00112233445566778899AABBCCDDEEFF");
    QList<pDataObj> users{makeUser(admin, 0, "Directory clerk", QStringLiteral("AD User")),
                          makeUser(guest, 2, "Directory guest", QStringLiteral("AD User"))};
    // setValueAt replaces the Passw0rd1 from makeUser with the directory-user password before the
    // accounts are created.
    for (const pDataObj &user : users)
        user->setValueAt(UserData::e_credential, SystemSettings::directoryUserPassword());
    createUsers(users);
    reload();
    ScriptedDialogs dialogs;
    m_table->item(rowOf(admin), usermanage::kColumnAuthority)->setText(Messages::instance()->text(88));
    m_page->user_class_changed(rowOf(admin), Messages::instance()->text(88));
    // No dialog opens for a directory account, unlike the local account in the previous test.
    QVERIFY(dialogs.dialogNames().isEmpty());
    waitIdle();
    QCOMPARE(storedUser(admin)->value(UserData::e_user_class), QStringLiteral("2"));
    QCOMPARE(loginStatus(admin, SystemSettings::directoryUserPassword()), 0);
    QCOMPARE(cell(rowOf(admin), usermanage::kColumnAuthority), Messages::instance()->text(88));

    m_table->item(rowOf(guest), usermanage::kColumnAuthority)->setText(Messages::instance()->text(87));
    m_page->user_class_changed(rowOf(guest), Messages::instance()->text(87));
    QVERIFY(dialogs.dialogNames().isEmpty());
    waitIdle();
    QCOMPARE(storedUser(guest)->value(UserData::e_user_class), QStringLiteral("0"));
    QCOMPARE(loginStatus(guest, SystemSettings::directoryUserPassword()), 0);
    QCOMPARE(cell(rowOf(guest), usermanage::kColumnAuthority), Messages::instance()->text(87));
    // No refusal message is shown after these class changes.
    QVERIFY(m_page->findChild<QLabel *>(QStringLiteral("lbMsg"))->text() != Messages::instance()->text(45));
}

void TestUserManage::cancelledPasswordDialogRestoresClassText()
{
    const int writes = writeSessionsTo(QStringLiteral("usermanage"));
    const int row = rowOf(QStringLiteral("bob"));
    ScriptedDialogs dialogs;
    m_table->item(row, usermanage::kColumnAuthority)->setText(Messages::instance()->text(88));
    // No answer is scripted, so the reset-password dialog ends without acceptance; bob's cell goes
    // back to General and no write starts.
    m_page->user_class_changed(row, Messages::instance()->text(88));
    QCOMPARE(dialogs.dialogNames(), QStringList{"resetpassword"});
    QCOMPARE(cell(row, usermanage::kColumnAuthority), QStringLiteral("General"));
    waitIdle();
    QCOMPARE(writeSessionsTo(QStringLiteral("usermanage")), writes);
}

// The middle user is deleted behind the page's back: the one deletion of
// all three names fails for it alone, and only its row stays.
void TestUserManage::removeAsksOnceAndRemovesOnlyDeletedRows()
{
    createUsers({makeUser("d1", 2, "x"), makeUser("d2", 2, "x"), makeUser("d3", 2, "x")});
    reload();
    ScriptedDialogs dialogs;
    // With no row checked, remove asks nothing.
    m_page->on_btnRemove_clicked();
    QVERIFY(dialogs.boxes().isEmpty());

    for (const char *name : {"d1", "d2", "d3"})
        m_table->item(rowOf(QLatin1String(name)), usermanage::kColumnSelect)->setData(Qt::CheckStateRole, Qt::Checked);
    // Answering No keeps every account: d1 can still be read back.
    dialogs.answerBoxes({QMessageBox::No});
    m_page->on_btnRemove_clicked();
    QCOMPARE(dialogs.boxes().size(), 1);
    QCOMPARE(dialogs.boxes().first().title, QStringLiteral("Pylo DB Server"));
    // The confirmation box's default button is No.
    QCOMPARE(dialogs.boxes().first().defaultButton, QMessageBox::No);
    waitIdle();
    QVERIFY(storedUser(QStringLiteral("d1")));

    {
        SequentialStorageAccessHelper helper;
        helper.customData = hintsText(QStringLiteral("test"));
        // d2 is deleted directly through the queue, outside the page, so its row stays in the
        // table.
        const pAsyncResult gone = helper.DeleteUserAndAllData({QStringLiteral("d2")});
        QVERIFY(gone && gone->status == 0);
        gone->finishedDelegate.reset(new FinishedRecorder(&m_log, QStringLiteral("d2 gone")));
        QVERIFY(m_log.waitFor(QStringLiteral("d2 gone")));
    }
    const int rows = m_table->rowCount();
    QVERIFY(rowOf(QStringLiteral("d2")) >= 0);
    dialogs.answerBoxes({QMessageBox::Yes});
    // Answering Yes removes d1 and d3 with their rows. The failure for d2 keeps its row, and the
    // message names d2 but not d1.
    m_page->on_btnRemove_clicked();
    QCOMPARE(dialogs.boxes().size(), 2);
    waitIdle();
    QCOMPARE(m_table->rowCount(), rows - 2);
    QCOMPARE(rowOf(QStringLiteral("d1")), -1);
    QCOMPARE(rowOf(QStringLiteral("d3")), -1);
    QVERIFY(rowOf(QStringLiteral("d2")) >= 0);
    QVERIFY(!storedUser(QStringLiteral("d1")));
    const QString message = m_page->findChild<QLabel *>(QStringLiteral("lbMsg"))->text();
    QVERIFY2(message.contains(QLatin1String("d2")) && !message.contains(QLatin1String("d1")), qPrintable(message));
}

void TestUserManage::serviceDataSessionReloadsOnlyVisiblePage()
{
    _usermanage::UserManageDelegate delegate(m_page.get());
    // Builds an End Read session with Opt 255 and, when a value is given, a refresh hint in its
    // custom data.
    auto session = [](const QString &refresh) {
        auto record = QSharedPointer<AccessSessionData>::create();
        record->setValue(AccessSessionData::e_ReadWrite, QStringLiteral("Read"));
        record->setValue(AccessSessionData::e_StartEnd, QStringLiteral("End"));
        record->setValue(AccessSessionData::e_Opt, QStringLiteral("255"));
        StorageAccessHelper::SessionCustomData hints;
        if (!refresh.isEmpty())
            hints.setValue(StorageAccessHelper::SessionCustomData::e_RefreshUserListHint, refresh);
        record->setValue(AccessSessionData::e_CustomData, hints.toString());
        return pDataObj(record);
    };
    m_table->setRowCount(0);
    // The page is not shown, so even a session hinted True loads nothing.
    delegate.onEvent(session(QStringLiteral("True")), HelperEventCode::Session, false, 0);
    waitIdle();
    QCOMPARE(m_table->rowCount(), 0);

    m_page->show();
    // The page is visible but the session is hinted False, so still nothing loads.
    delegate.onEvent(session(QStringLiteral("False")), HelperEventCode::Session, false, 0);
    waitIdle();
    QCOMPARE(m_table->rowCount(), 0);
    // Visible and hinted True: the page reloads its rows.
    delegate.onEvent(session(QStringLiteral("True")), HelperEventCode::Session, false, 0);
    QVERIFY(QTest::qWaitFor([&] { return m_table->rowCount() > 0; }, 10000));
    m_page->hide();
}

void TestUserManage::writeSessionsLockThePage()
{
    _usermanage::UserManageDelegate delegate(m_page.get());
    auto session = [](const char *startEnd) {
        auto record = QSharedPointer<AccessSessionData>::create();
        record->setValue(AccessSessionData::e_ReadWrite, QStringLiteral("Write"));
        record->setValue(AccessSessionData::e_StartEnd, QLatin1String(startEnd));
        return pDataObj(record);
    };
    // A Write Start session disables the four buttons and the table; the matching End enables them
    // again.
    delegate.onEvent(session("Start"), HelperEventCode::Session, false, 0);
    for (const char *name : {"btnAdd", "btnAddGroup", "btnRemove", "btnBack"})
        QVERIFY(!m_page->findChild<QPushButton *>(QLatin1String(name))->isEnabled());
    QVERIFY(!m_table->isEnabled());
    delegate.onEvent(session("End"), HelperEventCode::Session, false, 0);
    QVERIFY(m_table->isEnabled());
    QVERIFY(m_page->findChild<QPushButton *>(QStringLiteral("btnAdd"))->isEnabled());
}

// A reload while the edit dialog runs replaces every row, the button row
// that opened the dialog included; the edit still reaches its account.
void TestUserManage::reloadWhileRowDialogIsOpen()
{
    reload();
    const int row = rowOf(QStringLiteral("cat"));
    ScriptedDialogs dialogs;
    dialogs.answerDialogs([this](QDialog &dialog) {
        // The reload runs inside the dialog. qWait(0) also runs deferred deletions, so the button
        // widgets the reload replaced are really destroyed before the edit is typed.
        m_page->refreshUserList();
        waitIdle();
        QTest::qWait(0);
        auto *description = dialog.findChild<QLineEdit *>(QStringLiteral("leDescription"));
        description->clear();
        QTest::keyClicks(description, QStringLiteral("Visitor 2"));
        dialog.accept();
        return dialog.result();
    });
    auto *buttons = m_table->cellWidget(row, usermanage::kColumnAttribute);
    QTest::mouseClick(buttons->findChild<QPushButton *>(QStringLiteral("btnUserSetting")), Qt::LeftButton);
    waitIdle();
    QCOMPARE(usermanage::descriptionOf(storedUser(QStringLiteral("cat"))), QStringLiteral("Visitor 2"));
    // The stored account and its newly built row both show the edit.
    QCOMPARE(cell(rowOf(QStringLiteral("cat")), usermanage::kColumnDescription), QStringLiteral("Visitor 2"));
}

// At the main window's size a long description shows whole: its column
// takes what the others leave, and the buttons' column is no wider than
// the buttons.
void TestUserManage::descriptionTakesTheRoomTheButtonsLeave()
{
    const QString description = QStringLiteral("Front desk, north entrance, weekday mornings");
    m_page->loadUsers({makeUser("ann", 0, description)});
    m_page->resize(1100, 450);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    const int descriptionWidth = m_table->columnWidth(usermanage::kColumnDescription);
    const int attributeWidth = m_table->columnWidth(usermanage::kColumnAttribute);
    auto *buttons = m_table->cellWidget(0, usermanage::kColumnAttribute);
    QVERIFY(buttons);
    // The buttons' column must be narrower than twice the button widget's size hint.
    QVERIFY2(attributeWidth < 2 * buttons->sizeHint().width(),
             qPrintable(QString::number(attributeWidth)));
    QVERIFY(descriptionWidth > attributeWidth);
    // Room added to the text's advance width for the cell's padding.
    constexpr int kCellPadding = 12;
    QVERIFY(descriptionWidth
            >= m_table->fontMetrics().horizontalAdvance(description) + kCellPadding);
    int columns = 0;
    for (int column = 0; column < m_table->columnCount(); ++column)
        columns += m_table->columnWidth(column);
    // The column widths add up exactly to the viewport width, leaving neither empty space nor
    // overflow.
    QCOMPARE(columns, m_table->viewport()->width());
    m_page->hide();
    // Reloads the stored accounts, which loadUsers had replaced with the single account above.
    reload();
}

QTEST_MAIN(TestUserManage)
#include "tst_usermanage.moc"
