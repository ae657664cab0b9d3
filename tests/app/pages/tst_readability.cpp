/*
 * Checks, in the program's own palette and font, that the texts of the main window, its floating
 * pages and its dialogs can be read, with ReadableWidgets comparing each text to what is painted
 * behind it. initTestCase applies the look, starts local mode and the server handler, and stores a
 * power user, three accounts, two groups and three devices. It then opens one main window that all
 * the tests share. Tests open pages through the toolbar's menu item texts, wait for the storage
 * queue to drain, check the page and leave it. Dialogs are built per test over the window and
 * hidden afterwards.
 */
#include "LocalModeFixture.h"

#include "app/login/resetpassword.h"
#include "app/pages/accesscontrol.h"
#include "app/pages/createuser.h"
#include "app/pages/devicelistmanager.h"
#include "app/pages/mainwindow.h"
#include "app/pages/toolbar.h"
#include "app/pages/usermanage.h"
#include "app/servicelink/SequentialQueue.h"
#include "desktop/DesktopPalette.h"
#include "desktop/ProgramStart.h"
#include "desktop/ToastDelegate.h"
#include "model/DeviceData.h"
#include "model/UserProfileParam.h"
#include "server/PrivateUserCredentials.h"
#include "server/ServerHandler.h"
#include "tests/support/ReadableWidgets.h"
#include "tests/support/TestRecords.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QtTest>

#include <memory>

using namespace QueueTest;

namespace {
// The power user created in initTestCase; its name differs from every account below.
const UserCredentialPair kPower{QStringLiteral("chief"), QStringLiteral("Ch1efPw9")};
// A 32-character account name, long enough to test that the user table shows a name unclipped.
const QString kGuid = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
// The description the storage gives the power users it creates, as stored.
const QString kStoredSpelling = QStringLiteral("This user has privilidges to manage DB Server");

// Owner given to the shared groups and devices written in initTestCase.
QString sharedOwner() { return PrivateUserCredentials().userName; }

// Builds an account record from a name, a fixed credential, the login kind text, the class as a
// number and a profile holding only the description.
pDataObj account(const QString &name, const QString &kind, int userClass, const QString &description)
{
    auto record = QSharedPointer<UserData>::create();
    record->setValue(UserData::e_user_name, name);
    record->setValue(UserData::e_credential, QStringLiteral("Acc0untPw9"));
    record->setValue(UserData::e_login_info, kind);
    record->setValue(UserData::e_user_class, QString::number(userClass));
    UserProfileParam profile;
    profile.setValue(UserProfileParam::e_Description, description);
    record->setValue(UserData::e_profile, profile.toString(true));
    return record;
}

QString failures(const QStringList &unreadable)
{
    // One line per text that failed, so the failure message lists them all.
    return unreadable.join(QLatin1Char('\n'));
}
}

// Every page and dialog of the management program in local mode, as the
// program shows them (its palette and font), in each state that shows a
// message: each visible text can be read against what is painted behind
// it, and the pages that float over the device list hide it completely.
class TestReadability : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void mainWindowWithTheDeviceList();
    void deviceListLayout();
    void floatingPages_data();
    void floatingPages();
    void userPageShowsAGuidWhole();
    void userPageClassEditorShowsWholeTexts();
    void storedSpellingIsShownRight();
    void accountDialogs_data();
    void accountDialogs();
    void accessDialog();
    void passwordResetDialog_data();
    void passwordResetDialog();

private:
    void run(const StorageAccessHelper::pAsyncResult &result, const QString &name)
    {
        // The submission must succeed before a recorder is attached under the name; then the log
        // must hold that name with a zero status too.
        QVERIFY(result && result->status == 0);
        result->finishedDelegate.reset(new FinishedRecorder(&m_log, name));
        QVERIFY(m_log.waitFor(name));
        QCOMPARE(m_log.find(name)->status, 0);
    }
    static void waitForTheQueue()
    {
        // Polls until the sequential storage queue is idle, within QTest::qWaitFor's default
        // timeout.
        QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
    }
    static void expectReadable(QWidget *root)
    {
        const QStringList unreadable = ReadableWidgets::unreadable(root);
        QVERIFY2(unreadable.isEmpty(), qPrintable(failures(unreadable)));
    }
    // A dialog of the program, shown as it would be over the main window.
    void expectReadableDialog(QDialog &dialog)
    {
        // Shown and exposed first, so the check sees the dialog laid out as it would be on screen.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        expectReadable(&dialog);
        dialog.hide();
    }

    LocalModeFixture m_local;
    Log m_log;
    std::unique_ptr<mainwindow> m_window;
};

void TestReadability::initTestCase()
{
    // The palette and font go in before any widget exists, so every widget built here takes them.
    ProgramStart::applyLook();
    QVERIFY(m_local.start(&m_log));
    initServerHandler();
    SequentialStorageAccessHelper helper;
    run(helper.createPowerUser(kPower.userName, kPower.credential), QStringLiteral("power user"));
    run(helper.AuthAndWriteAsync(PrivateUserCredentials(),
                                 {{DataSet::e_createUser, account("op1", "Local User", 1, "Night shift")},
                                  {DataSet::e_createUser, account(kGuid, "AD User", 2, "Front desk")},
                                  {DataSet::e_createUser, account("chief2", "Local User", 0, kStoredSpelling)}},
                                 false, QString(), false),
        QStringLiteral("accounts"));
    DataSetItemList shared;
    for (const char *group : {"Lobby", "Hall"})
        shared.append({DataSet::e_write, TestRecords::group(QLatin1String(group), sharedOwner())});
    // Written out of address order, so the sorted list checked in deviceListLayout can only come
    // from the table's sorting.
    for (const char *ip : {"10.0.0.2", "10.0.0.3", "10.0.0.1"})
        shared.append({DataSet::e_write, TestRecords::device(QLatin1String(ip), sharedOwner())});
    run(helper.AuthAndWriteAsync(PrivateUserCredentials(), shared, true, QString(), true),
        QStringLiteral("shared data"));

    m_window = std::make_unique<mainwindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    waitForTheQueue();
    // The devices reach the table only after the queue's work ends, hence the retrying compare.
    QTRY_COMPARE(m_window->findChild<QTableWidget *>(QStringLiteral("tbDeviceList"))->rowCount(), 3);
}

void TestReadability::cleanupTestCase()
{
    m_window.reset();
    shutdownServerHandler();
}

void TestReadability::cleanup()
{
    // Keeps a storage job started by one test from running into the next.
    waitForTheQueue();
}

void TestReadability::mainWindowWithTheDeviceList()
{
    expectReadable(m_window.get());
    // The offer of a new version shows the toolbar's dark button.
    m_window->findChild<toolbar *>()->onUpdateAvailable();
    expectReadable(m_window.get());
    // The menu buttons while a page floats over the device list.
    m_window->findChild<toolbar *>()->setMenuEnabled(false);
    expectReadable(m_window.get());
    // Restored to the state the other tests start from.
    m_window->findChild<toolbar *>()->setMenuEnabled(true);
}

// The faults a first look found: a clipped header, an empty strip under the
// toolbar, and a sort arrow pointing against the order of the rows.
void TestReadability::deviceListLayout()
{
    auto *page = m_window->findChild<devicelistmanager *>();
    auto *groups = page->findChild<QTableWidget *>(QStringLiteral("tbGroupList"));
    // The header must fit both the width the header view asks for and the width of its own text.
    const QString header = groups->horizontalHeaderItem(1)->text();
    QCOMPARE(header, QStringLiteral("Group Devices"));
    QVERIFY(groups->columnWidth(1) >= groups->horizontalHeader()->sectionSizeHint(1));
    QVERIFY(groups->columnWidth(1) > groups->fontMetrics().horizontalAdvance(header));

    // Both hidden, so no empty strip sits under the toolbar.
    QVERIFY(!page->findChild<QFrame *>(QStringLiteral("frame"))->isVisible());
    QVERIFY(!page->findChild<QFrame *>(QStringLiteral("line"))->isVisible());
    // The tables start right below the toolbar's edge, in the page's panel.
    QVERIFY(page->findChild<QWidget *>(QStringLiteral("frmMain"))->geometry().top() < 20);

    auto *devices = page->findChild<QTableWidget *>(QStringLiteral("tbDeviceList"));
    QCOMPARE(devices->horizontalHeader()->sortIndicatorSection(), 0);
    QCOMPARE(devices->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    QStringList rows;
    for (int row = 0; row < devices->rowCount(); ++row)
        rows.append(devices->item(row, 0)->text());
    QCOMPARE(rows, (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
}

void TestReadability::floatingPages_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("title");
    // Each row gives the menu item, the object name of the page it shows and that page's title
    // label.
    QTest::newRow("users") << "Manage User" << "usermanage" << "lbTitle";
    QTest::newRow("device lists") << "Manage Device List" << "devicelistmanage" << "label";
    QTest::newRow("preference") << "Preference" << "preference" << "lbTitle";
}

void TestReadability::floatingPages()
{
    QFETCH(QString, item);
    QFETCH(QString, page);
    QFETCH(QString, title);
    m_window->onToolbarMenuItemSelected(item);
    waitForTheQueue();
    auto *shown = m_window->findChild<QWidget *>(page);
    QVERIFY(shown && shown->isVisible());
    // The page must be opaque to hide the device list beneath it.
    QVERIFY(ReadableWidgets::isOpaque(shown));
    QVERIFY(shown->findChild<QLabel *>(title)->isVisible());
    expectReadable(shown);
    // Its status line with an information and with an error, where it has one.
    if (auto *status = shown->findChild<QLabel *>(QStringLiteral("lbMsg"))) {
        ToastDelegate toast(status);
        toast.showMessage(QStringLiteral("Success: 23 of 23 devices imported"), false);
        expectReadable(shown);
        toast.showMessage(QStringLiteral("Sorry, something went wrong."), true);
        expectReadable(shown);
        // Back to the style the page's own status line left it in.
        toast.showMessage(QString(), false);
    }
    // A page leaves through its back button, or through cancel when it has none; either way it
    // must end hidden.
    auto *leave = shown->findChild<QPushButton *>(QStringLiteral("btnBack"));
    if (!leave)
        leave = shown->findChild<QPushButton *>(QStringLiteral("btnCancel"));
    leave->click();
    QVERIFY(!shown->isVisible());
}

void TestReadability::userPageShowsAGuidWhole()
{
    m_window->onToolbarMenuItemSelected(QStringLiteral("Manage User"));
    waitForTheQueue();
    auto *table = m_window->findChild<usermanage *>()->findChild<QTableWidget *>(QStringLiteral("tbUserList"));
    QTRY_COMPARE(table->rowCount(), 3);
    // Exactly one cell holds the long name, and it sits in the name column.
    const QList<QTableWidgetItem *> found = table->findItems(kGuid, Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first()->column(), int(usermanage::kColumnName));
    QVERIFY(table->columnWidth(usermanage::kColumnName) > table->fontMetrics().horizontalAdvance(kGuid) + 6);
    m_window->findChild<usermanage *>()->findChild<QPushButton *>(QStringLiteral("btnBack"))->click();
}

// The authority editor in its cell: every text it offers fits the field
// where the combo box draws its text.
void TestReadability::userPageClassEditorShowsWholeTexts()
{
    m_window->onToolbarMenuItemSelected(QStringLiteral("Manage User"));
    waitForTheQueue();
    auto *page = m_window->findChild<usermanage *>();
    auto *table = page->findChild<QTableWidget *>(QStringLiteral("tbUserList"));
    QTRY_COMPARE(table->rowCount(), 3);
    // Opens the authority editor of the first row, a combo box placed in the table's viewport.
    table->editItem(table->item(0, usermanage::kColumnAuthority));
    auto *editor = table->viewport()->findChild<QComboBox *>();
    QVERIFY(editor);
    QTRY_VERIFY(editor->isVisible());
    // The editor fills the cell, so the field below is what the cell gives it.
    QCOMPARE(editor->width(),
             table->visualItemRect(table->item(0, usermanage::kColumnAuthority)).width());
    // Options filled the way the combo box fills them, so the style reports the same edit field it
    // paints into.
    QStyleOptionComboBox option;
    option.initFrom(editor);
    option.editable = editor->isEditable();
    option.frame = editor->hasFrame();
    const QRect field = editor->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                        QStyle::SC_ComboBoxEditField, editor);
    QVERIFY(editor->count() > 0);
    for (int index = 0; index < editor->count(); ++index) {
        const QString text = editor->itemText(index);
        // The style draws the text a pixel in from each side of the field.
        const int needed = editor->fontMetrics().horizontalAdvance(text) + 2;
        QVERIFY2(
            needed <= field.width(),
            qPrintable(QStringLiteral("%1: %2 > %3").arg(text).arg(needed).arg(field.width())));
    }
    // Escape closes the editor without committing, before the page is left.
    QTest::keyClick(editor, Qt::Key_Escape);
    page->findChild<QPushButton *>(QStringLiteral("btnBack"))->click();
}

// A description stored with a misspelling is shown spelt right; leaving
// the shown text as it is writes nothing, so the stored text stays.
void TestReadability::storedSpellingIsShownRight()
{
    m_window->onToolbarMenuItemSelected(QStringLiteral("Manage User"));
    waitForTheQueue();
    auto *page = m_window->findChild<usermanage *>();
    auto *table = page->findChild<QTableWidget *>(QStringLiteral("tbUserList"));
    QTRY_COMPARE(table->rowCount(), 3);
    const QList<QTableWidgetItem *> found = table->findItems(QStringLiteral("chief2"), Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    const int row = found.first()->row();
    // The table shows the corrected spelling while the record keeps the stored text.
    QCOMPARE(table->item(row, usermanage::kColumnDescription)->text(),
             QStringLiteral("This user has privileges to manage DB Server"));
    QCOMPARE(usermanage::storedDescriptionOf(page->recordAt(row)), kStoredSpelling);

    // Sending back the shown text as an edit must start no storage session, so the count of logged
    // sessions stays the same.
    const qsizetype sessions = m_log.sessions.size();
    page->description_changed(row, table->item(row, usermanage::kColumnDescription)->text());
    waitForTheQueue();
    QCOMPARE(m_log.sessions.size(), sessions);
    page->findChild<QPushButton *>(QStringLiteral("btnBack"))->click();
}

void TestReadability::accountDialogs_data()
{
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("group");
    QTest::addColumn<bool>("edit");
    QTest::newRow("new local user") << false << false << false;
    QTest::newRow("new directory user") << true << false << false;
    QTest::newRow("new directory group") << true << true << false;
    QTest::newRow("edit local user") << false << false << true;
}

void TestReadability::accountDialogs()
{
    QFETCH(bool, directory);
    QFETCH(bool, group);
    QFETCH(bool, edit);
    // Each row prepares the dialog for one use: an edit fills it from settings, and the others set
    // it up for a new local user, directory user or directory group.
    createuser dialog(m_window.get());
    if (edit) {
        createuser::UserSettings settings;
        settings.name = QStringLiteral("op1");
        settings.description = QStringLiteral("Night shift");
        settings.userClass = 1;
        dialog.prepareEdit(settings);
    } else {
        dialog.prepareCreate(directory, group, nullptr);
    }
    expectReadableDialog(dialog);
}

void TestReadability::accessDialog()
{
    accesscontrol dialog(m_window.get());
    accesscontrol::AccessSettings settings;
    settings.userName = QStringLiteral("op1");
    settings.description = QStringLiteral("Night shift");
    // Filled with one user's settings before the check.
    dialog.loadUser(settings);
    expectReadableDialog(dialog);
}

void TestReadability::passwordResetDialog_data()
{
    QTest::addColumn<bool>("simple");
    QTest::newRow("new password for a class change") << true;
    QTest::newRow("validation code and reset file") << false;
}

void TestReadability::passwordResetDialog()
{
    QFETCH(bool, simple);
    resetpassword dialog(m_window.get());
    // The simple variant, for a class change, hides the reset-file hint and the other shows it;
    // isVisibleTo checks this before the dialog is shown.
    dialog.generateValidationCode(simple);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("lbResetPwHint"))->isVisibleTo(&dialog), !simple);
    expectReadableDialog(dialog);
}

QTEST_MAIN(TestReadability)
#include "tst_readability.moc"
