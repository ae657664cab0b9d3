/*
 * Drives the import and export page in local mode through its buttons, with file and message
 * dialogs answered by ScriptedDialogs, and checks the status line, what storage holds afterwards
 * and which files get written. initTestCase starts the local fixture, creates the power user,
 * builds one page for the whole run and registers a StatusRecorder on handler 0 that fills m_texts
 * and m_tabsEnabled. init gives each test fresh dialogs and empty records, and cleanup reads the
 * shared data so that the sequential queue is idle before the next test starts. Several tests
 * build ImportVerdict, DataCountDelegate or UserDataDelegate directly, so their texts can be
 * checked without storage. All tests share one database, so most of them write devices in their
 * own 10.<net> address range to keep their records apart.
 */
#include "LocalModeFixture.h"

#include "app/servicelink/SequentialQueue.h"
#include "app/servicelink/SequentialStorageAccessHelper.h"
#include "app/pages/devicelistmanage.h"
#include "app/pages/devicelistmanage/DataCountDelegate.h"
#include "app/pages/devicelistmanage/ImportVerdict.h"
#include "app/pages/devicelistmanage/StoredNames.h"
#include "app/pages/devicelistmanage/UserDataDelegate.h"
#include "app/pages/devicelistmanager.h"
#include "desktop/DesktopPalette.h"
#include "desktop/FileChoice.h"
#include "desktop/ToastDelegate.h"

#include "common/Messages.h"
#include "common/SimpleEnc.h"
#include "model/DataObjTypeLists.h"
#include "model/DataSetXml.h"
#include "model/DevListXml.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "server/PrivateUserCredentials.h"
#include "server/SessionTokens.h"
#include "tests/support/EnvironmentOverrides.h"
#include "tests/support/ScriptedDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/resource.h>

using namespace QueueTest;
using pAsyncResult = StorageAccessHelper::pAsyncResult;

namespace {
// The power user created in initTestCase; tests look its name up in both owner combo boxes.
const UserCredentialPair kPower{QStringLiteral("chief"), QStringLiteral("Ch1efPw9")};
// The exact prefix the device list writer is checked to start with; tests cut or replace exactly
// this many bytes at the front of written XML.
const QByteArray kDeclaration = QByteArrayLiteral("<?xml version='1.0' encoding='UTF-8'?>");

// A group whose description is derived from its name, so "Atrium" gets "Atrium screens".
pDataObj makeGroup(const QString &name)
{
    auto group = QSharedPointer<GroupData>::create();
    group->setValue(GroupData::e_group_name, name);
    group->setValue(GroupData::e_description, name + QStringLiteral(" screens"));
    return group;
}

pDataObj makeDevice(const QString &ip)
{
    auto device = QSharedPointer<DeviceData>::create();
    device->setValue(DeviceData::e_ip, ip);
    device->setValue(DeviceData::e_device_id, QStringLiteral("id-") + ip);
    device->setValue(DeviceData::e_device_name, QStringLiteral("name-") + ip);
    return device;
}

// An ownership of the group-to-device kind, with the mapping type stored as the text of
// kGroupDeviceMapping, tying the group name (owner) to the IP (member).
pDataObj makeTie(const QString &group, const QString &ip)
{
    auto tie = QSharedPointer<Ownership>::create();
    tie->setValue(Ownership::e_owner_tag, group);
    tie->setValue(Ownership::e_member_tag, ip);
    tie->setValue(Ownership::e_mapping_type, QString::number(Ownership::kGroupDeviceMapping));
    return tie;
}

// "group:<name>", "device:<ip>" or "tie:<group>/<ip>" for each record.
DataObjList recordsOf(const QStringList &texts)
{
    DataObjList list;
    for (const QString &text : texts) {
        const QString kind = text.section(':', 0, 0);
        const QString name = text.section(':', 1);
        // Any kind other than "group" or "device" is taken as a tie, so a misspelt kind produces
        // an ownership rather than an error.
        list.append(kind == "group"    ? makeGroup(name)
                    : kind == "device" ? makeDevice(name)
                                       : makeTie(name.section('/', 0, 0), name.section('/', 1)));
    }
    return list;
}

// Writes the records as a data set, whose version the tests check as "1.1"; a nonzero result from
// the writer gives an empty array, which the import then reports as an empty file.
QByteArray dataSet(const DataObjList &records)
{
    QByteArray xml;
    return dataObjListToDataObjXML(records, nullptr, xml) == 0 ? xml : QByteArray();
}

// The example of README's "Manage Device List: import and export", as shown there.
const QByteArray kReadmeDeviceList =
    QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<PyloVKT_DB Version=\"1.0\">\n"
                      "  <Groups>\n"
                      "    <Group Name=\"Lobby\" Description=\"Screens in the lobby\"/>\n"
                      "  </Groups>\n"
                      "  <Devices>\n"
                      "    <Device ID=\"QT-0021\" IP=\"10.0.0.21\" DeviceName=\"Lobby left\" "
                      "Description=\"\" Group=\"Lobby\"/>\n"
                      "    <Device ID=\"QT-0022\" IP=\"10.0.0.22\" DeviceName=\"Lobby right\" "
                      "Description=\"\" Group=\"Lobby\"/>\n"
                      "  </Devices>\n"
                      "</PyloVKT_DB>\n");

// `count` devices 10.<net>.0.1 and up.
DataObjList devices(int net, int count)
{
    DataObjList list;
    for (int i = 1; i <= count; ++i)
        list.append(makeDevice(QStringLiteral("10.%1.0.%2").arg(net).arg(i)));
    return list;
}

// Writes the records as a device list (version "1.0"), or returns an empty array when the writer
// returns nonzero.
QByteArray deviceList(const DataObjList &records)
{
    QByteArray xml;
    return dataObjListToDevListXML(records, xml) == 0 ? xml : QByteArray();
}

// Every text the status line holds after each storage event, in order, and
// whether the page's tabs were enabled meanwhile. Registered after the
// page's own delegates, so it sees what they showed.
class StatusRecorder : public HelperEventDelegate
{
public:
    // texts and tabsEnabled point at lists owned by the test object; the recorder is never removed
    // from the handler, so these lists must live as long as the handler does.
    StatusRecorder(QLabel *label, QTabWidget *tabs, QStringList *texts, QList<bool> *tabsEnabled)
        : m_label(label), m_tabs(tabs), m_texts(texts), m_tabsEnabled(tabsEnabled)
    {
    }
    int dataTypeMask() override { return addDataTypeToMask(4, 0); }
    bool ignoreCheckEvent() override { return false; }
    void onEvent(pDataObj, int, bool, int) override
    {
        // The label is held through a QPointer, so once the page's label is destroyed the recorder
        // stops recording instead of reading freed memory.
        if (!m_label)
            return;
        // Only changes of text are kept: three events that leave "Finished: 46.2 %" on the label
        // add it once, which lets a test compare an exact list of texts. The tab state, by
        // contrast, is appended for every event.
        if (m_texts->isEmpty() || m_texts->last() != m_label->text())
            m_texts->append(m_label->text());
        m_tabsEnabled->append(m_tabs->isEnabled());
    }
    QString name() override { return QStringLiteral("StatusRecorder"); }

private:
    QPointer<QLabel> m_label;
    QPointer<QTabWidget> m_tabs;
    QStringList *m_texts;
    QList<bool> *m_tabsEnabled;
};

// Builds a write session record marked Start or End with the announced item count; destination
// names the page the session is meant for, and failed adds the error hint "True". The
// DataCountDelegate test feeds these records straight into the delegate.
pDataObj sessionRecord(const QString &startEnd, const QString &count, const QString &destination,
                       bool failed = false)
{
    StorageAccessHelper::SessionCustomData hints;
    hints.setValue(StorageAccessHelper::SessionCustomData::e_DestinationHint, destination);
    if (failed)
        hints.setValue(StorageAccessHelper::SessionCustomData::e_SessionErrorHint, QStringLiteral("True"));
    auto record = QSharedPointer<AccessSessionData>::create();
    record->setValue(AccessSessionData::e_ReadWrite, QStringLiteral("Write"));
    record->setValue(AccessSessionData::e_StartEnd, startEnd);
    record->setValue(AccessSessionData::e_DataCount, count);
    record->setValue(AccessSessionData::e_CustomData, hints.toString());
    return record;
}

// Lowers the size limit of files this process writes for its lifetime, so
// that a write runs into it half way.
class FileSizeLimit
{
public:
    // SIGXFSZ is ignored so that a write past the limit makes the write call fail instead of the
    // signal ending the process. Only the soft limit (rlim_cur) is lowered; m_active stays false
    // when setrlimit refuses, for example when the requested size is above the hard limit.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        // Restores both the saved limit and the saved signal handler, so later tests can write
        // files of any size again.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    bool isActive() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};
}

// The import and export page in local mode, over a throw-away database.
class TestDeviceListManage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void ownerListsHoldTheUsersOnce();
    void plainDeviceListImportShowsProgressAndSuccess();
    void verdictCountsDevicesGroupsAndMemberships_data();
    void verdictCountsDevicesGroupsAndMemberships();
    void verdictNamesTheMissingGroupOrDevice_data();
    void verdictNamesTheMissingGroupOrDevice();
    void importWarnings_data();
    void importWarnings();
    void plainXmlWithMarkOrDoubleQuotesImports_data();
    void plainXmlWithMarkOrDoubleQuotesImports();
    void anyWellFormedRootTagImports_data();
    void anyWellFormedRootTagImports();
    void membershipsAreJudgedByTheDatabase_data();
    void membershipsAreJudgedByTheDatabase();
    void readmeExampleImportsAsShown();
    void dataSetImportWritesItsRecords();
    void dataSetWithUsersIsRefused();
    void partlyRefusedImportReportsTheFailedCount();
    void secondImportWhileOneIsQueuedIsBusy();
    void encryptedExportImportsAgain();
    void cancelledExportDoesNothing();
    void exportWithoutExtensionGetsXml_data();
    void exportWithoutExtensionGetsXml();
    void exportAsksBeforeReplacingTheXmlFile_data();
    void exportAsksBeforeReplacingTheXmlFile();
    void exportWithoutOwnerAsksNothingAndWritesNothing();
    void fileDialogsStartInDocumentsThenInTheLastFolder_data();
    void fileDialogsStartInDocumentsThenInTheLastFolder();
    void failedExportLeavesTheOldFile();
    void writesForAnotherPageLeaveThePageAlone();
    void backClearsTheOwnerLists();
    void progressOfASessionFromTheService_data();
    void progressOfASessionFromTheService();
    void rewrittenUserUpdatesTheStoredCredential();

private:
    // Every test file lives in m_files, a temporary folder that is removed together with the test
    // object.
    QString filePath(const QString &name) const { return QDir(m_files.path()).filePath(name); }
    // Returns an empty string when the file cannot be opened or is written short; callers then
    // pass that empty path on to import, where it brings up the "Please choose a file" warning.
    QString writeFile(const QString &name, const QByteArray &content) const;
    // Chooses the file through the dialog and starts the import.
    void import(const QString &path);
    // Polls for up to 15 seconds and needs exact equality, so a different verdict or one that
    // differs only in wording keeps it waiting until the timeout.
    bool waitForStatus(const QString &text) const
    {
        return QTest::qWaitFor([&] { return m_message->text() == text; }, 15000);
    }
    // The shared data as storage holds it.
    DataObjList sharedData();
    static QStringList addresses(const DataObjList &records);
    // Looks a widget up by object name under the page; a name that does not match gives null, and
    // click() would then dereference it.
    template <typename Widget>
    Widget *child(const char *name) const
    {
        return m_page->findChild<Widget *>(QLatin1String(name));
    }
    void click(const char *button) { child<QPushButton>(button)->click(); }

    // Started once in initTestCase; every test works on the database it holds.
    LocalModeFixture m_local;
    // Collects sessions and finished results; FinishedRecorder entries are looked up by the names
    // given to them.
    Log m_log;
    QTemporaryDir m_files;
    // Recreated in init, so answers queued in one test and the requests and boxes it recorded do
    // not carry over into the next.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    // One page serves the whole run, so its owner lists and the last chosen folder carry over
    // between tests unless a test restores them.
    std::unique_ptr<devicelistmanage> m_page;
    // The page's "lbMsg" label, the status line most tests wait on.
    QLabel *m_message = nullptr;
    QStringList m_texts;
    QList<bool> m_tabsEnabled;
};

void TestDeviceListManage::initTestCase()
{
    // The fixture must be running before the power user is created and before the page reads the
    // owner list.
    QVERIFY(m_local.start(&m_log));
    QVERIFY(m_files.isValid());
    QVERIFY(LocalModeFixture::createPowerUser(&m_log, kPower));

    m_page = std::make_unique<devicelistmanage>();
    m_message = child<QLabel>("lbMsg");
    QVERIFY(m_message);
    // Added after the page is built, so the recorder runs after the page's own delegates and sees
    // the texts they set.
    HelperEventHandlerMap::value(0)->addDelegate(
        new StatusRecorder(m_message, child<QTabWidget>("tabWidget"), &m_texts, &m_tabsEnabled));
    // A return of 0 means the owner read was started; the owners arrive later, which the next line
    // waits for.
    QCOMPARE(m_page->refreshUserList(), 0);
    QVERIFY(QTest::qWaitFor([&] { return m_page->importOwners()->currentText() == "Public Domain"; }, 10000));
    // Neither owner chooser is shown in this mode, even though both are filled.
    QVERIFY(m_page->importOwners()->isHidden());
    QVERIFY(m_page->exportOwners()->isHidden());
}

void TestDeviceListManage::init()
{
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_texts.clear();
    m_tabsEnabled.clear();
    // Cleared so that waitForStatus cannot be satisfied by the verdict left over from the previous
    // test.
    m_message->clear();
}

void TestDeviceListManage::cleanup()
{
    // The dialogs go first, so nothing the queue still runs can use answers meant for the finished
    // test.
    m_dialogs.reset();
    // Leaves the queue free for the next test.
    sharedData();
}

QString TestDeviceListManage::writeFile(const QString &name, const QByteArray &content) const
{
    QFile file(filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return file.fileName();
}

void TestDeviceListManage::import(const QString &path)
{
    // The answer has to be queued before the click so that the open dialog returns this path;
    // btnImportOk then imports whatever ended up in the path field.
    m_dialogs->answerFiles({path});
    click("btnOpenFile");
    click("btnImportOk");
}

DataObjList TestDeviceListManage::sharedData()
{
    // The counter gives each read its own log name, so a result logged by an earlier read is never
    // taken for this one.
    static int n = 0;
    const QString name = QStringLiteral("shared read %1").arg(++n);
    SequentialStorageAccessHelper helper;
    const DataFilter none;
    pAsyncResult result;
    // An exclusive import stays the queue's current item until the queue
    // has looked for the next one.
    const bool queued = QTest::qWaitFor([&] {
        // Asks for all shared data with an empty filter, retrying until the queue accepts the
        // request (status 0) or 10 seconds pass; a nonzero status means the queue is still busy.
        result = helper.AuthAndReadAsync(PrivateUserCredentials(), DataGetRequest{DataGet::RALL, QString()},
                                         true, &none, systemToken(), true);
        return result && result->status == 0;
    }, 10000);
    // An empty list on timeout makes the caller's comparisons fail instead of blocking further.
    if (!queued)
        return {};
    // The recorder is attached after the request is accepted and logs the result under this read's
    // name once it finishes.
    result->finishedDelegate.reset(new FinishedRecorder(&m_log, name));
    if (!m_log.waitFor(name) || m_log.find(name)->status != 0)
        return {};
    return m_log.find(name)->records;
}

QStringList TestDeviceListManage::addresses(const DataObjList &records)
{
    // Only device records count, and the list is sorted, so comparisons do not depend on the order
    // storage returns records in.
    QStringList ips;
    for (const pDataObj &device : DataObjTypeLists(records).devices)
        ips.append(device->value(DeviceData::e_ip));
    ips.sort();
    return ips;
}

// A second showing must not list every owner twice.
void TestDeviceListManage::ownerListsHoldTheUsersOnce()
{
    // At least "Public Domain" and the power user are listed.
    const int owners = m_page->importOwners()->count();
    QVERIFY(owners >= 2);
    QCOMPARE(m_page->refreshUserList(), 0);
    // The queue runs in order: once a later read is answered, so is this one.
    sharedData();
    // Unchanged counts after a second refresh show that the list was replaced rather than appended
    // to.
    QCOMPARE(m_page->importOwners()->count(), owners);
    QCOMPARE(m_page->exportOwners()->count(), owners);
    // The power user sits at the same index in both boxes, so the two lists stay in step.
    QCOMPARE(m_page->importOwners()->findText(kPower.userName), m_page->exportOwners()->findText(kPower.userName));
    QCOMPARE(m_page->exportOwners()->currentText(), QStringLiteral("Public Domain"));
}

void TestDeviceListManage::plainDeviceListImportShowsProgressAndSuccess()
{
    // 13 devices in 10.1.0.x. Qt Test runs slots in declaration order and the tests before this
    // one write no devices, so these are the only devices the table later shows.
    const QByteArray xml = deviceList(devices(1, 13));
    QVERIFY(xml.startsWith(kDeclaration));
    const QString path = writeFile(QStringLiteral("thirteen.xml"), xml);
    import(path);
    // The chosen path lands in the path field, which the import then reads.
    QCOMPARE(child<QLineEdit>("leFilePath")->text(), path);
    QCOMPARE(m_dialogs->fileRequests().size(), 1);
    QCOMPARE(m_dialogs->fileRequests().first().caption, QStringLiteral("Open File"));
    QCOMPARE(m_dialogs->fileRequests().first().filter, QStringLiteral("*.xml"));
    QVERIFY(waitForStatus(QStringLiteral("Added: 13 devices.")));
    // The verdict stays until the next action.
    QVERIFY(!m_page->toast()->timer.isActive());

    // Progress is shown as items done out of the 13 announced: 0 of 13 gives 0.0 %, 6 of 13 =
    // 46.15 gives 46.2 %, 11 of 13 = 84.62 gives 84.6 %, and 13 of 13 gives 100.0 %.
    QCOMPARE(m_texts, (QStringList{"Finished: 0.0 %", "Finished: 46.2 %", "Finished: 84.6 %",
                                   "Finished: 100.0 %"}));
    // The tabs were disabled at some point while the import ran and are enabled again once it has
    // finished.
    QVERIFY(m_tabsEnabled.contains(false));
    QVERIFY(child<QTabWidget>("tabWidget")->isEnabled());
    QVERIFY(child<QPushButton>("btnBack")->isEnabled());
    // The session announced 13 items and carried the exclusive hint "True", which keeps other work
    // out of the queue while it runs.
    QCOMPARE(m_log.sessionsWith("Start").last().dataCount, QStringLiteral("13"));
    QCOMPARE(hintOf(m_log.sessionsWith("Start").last().customData,
                    StorageAccessHelper::SessionCustomData::e_SessionExclusiveHint),
             QStringLiteral("True"));

    // The device-list page shows the shared data with the new devices.
    sharedData();
    devicelistmanager listPage;
    auto *table = listPage.findChild<QTableWidget *>(QStringLiteral("tbDeviceList"));
    // Waits until the other page's table has filled with exactly the 13 imported rows; column 0
    // holds each row's IP.
    QVERIFY(QTest::qWaitFor([&] { return table->rowCount() == 13; }, 10000));
    QStringList shown;
    for (int row = 0; row < table->rowCount(); ++row)
        shown.append(table->item(row, 0)->text());
    shown.sort();
    QCOMPARE(shown, addresses(devices(1, 13)));

    // Choosing the next file clears the verdict of this one.
    m_dialogs->answerFiles({path});
    click("btnOpenFile");
    // Opening the file chooser again empties the status line before any import starts.
    QVERIFY(m_message->text().isEmpty());
}

void TestDeviceListManage::verdictCountsDevicesGroupsAndMemberships_data()
{
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("failures");
    // Kinds: 1 group, 2 device, 3 tie. As the expected texts show, 0 counts as added, 1 as updated
    // and -10 as already existed, while -6 and -8 are failures with their own reasons. The verdict
    // lists devices, then groups, then memberships, uses singular or plural by count, and puts
    // Failed first, then Added, Updated and Already existed.
    const int group = 1, device = 2, tie = 3;
    QTest::newRow("all new") << QList<int>{group, device, tie, device} << QList<int>{0, 0, 0, 0}
                             << "Added: 2 devices, 1 group, 1 membership." << false;
    // The service answers these with a negative status, local mode with 0:
    // only the codes count.
    QTest::newRow("all there") << QList<int>{group, device, tie} << QList<int>{-10, -10, -10}
                               << "Already existed, left unchanged: 1 device, 1 group, 1 membership." << false;
    QTest::newRow("some of each") << QList<int>{group, device, device, tie} << QList<int>{-10, 0, 1, -10}
                                  << "Added: 1 device. Updated: 1 device. Already existed, left unchanged: 1 group, "
                                     "1 membership."
                                  << false;
    // Two failed ties with codes -6 and -5; the reason shown is that of the first failure in
    // record order, so "no permission".
    QTest::newRow("first reason") << QList<int>{device, tie, tie} << QList<int>{0, -6, -5}
                                  << "Failed: 2 memberships (first reason: no permission). Added: 1 device." << true;
    QTest::newRow("login refused") << QList<int>{group, device} << QList<int>{-8, -8}
                                   << "Failed: 1 device, 1 group (first reason: the login was refused)." << true;
    // No records at all produces its own text instead of an empty verdict.
    QTest::newRow("empty file") << QList<int>{} << QList<int>{}
                                << "Nothing imported: the file holds no devices, groups or memberships." << false;
}

void TestDeviceListManage::verdictCountsDevicesGroupsAndMemberships()
{
    QFETCH(QList<int>, kinds);
    QFETCH(QList<int>, codes);
    QFETCH(QString, verdict);
    QFETCH(bool, failures);
    DataObjList records;
    for (const int kind : kinds) {
        const QString number = QString::number(records.size() + 1);
        records.append(kind == 1   ? makeGroup(QStringLiteral("G") + number)
                       : kind == 2 ? makeDevice(QStringLiteral("10.0.0.") + number)
                                   : makeTie(QStringLiteral("G") + number,
                                             QStringLiteral("10.0.0.") + number));
    }
    // An empty StoredNames means nothing was read before the import.
    const _devicelistmanage::ImportVerdict result(records, codes, _devicelistmanage::StoredNames());
    QCOMPARE(result.text(), verdict);
    QCOMPARE(result.hasFailures(), failures);
}

// Storage fails a membership whose group or device it does not find like
// any other refusal (-1); what storage held before, with the file's records,
// tells which name is missing.
void TestDeviceListManage::verdictNamesTheMissingGroupOrDevice_data()
{
    // "group:<name>", "device:<ip>" or "tie:<group>/<ip>", each with its code.
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QList<int>>("codes");
    // Whether the owner's data was read before the import, and what storage
    // held then ("group:" and "device:" entries).
    QTest::addColumn<bool>("read");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("verdict");
    // The device is in the file but the group "Nowhere" is in neither the file nor storage, so the
    // verdict names the group alone.
    QTest::newRow("group missing")
        << QStringList {"device:10.1.0.1", "tie:Nowhere/10.1.0.1"} << QList<int> {0, -1} << true
        << QStringList {}
        << "Failed: 1 membership (first reason: the group \"Nowhere\" does not exist, add it "
           "to the file). Added: 1 device.";
    QTest::newRow("device missing")
        << QStringList {"group:Atrium", "tie:Atrium/10.1.0.9"} << QList<int> {-10, -1} << true
        << QStringList {}
        << "Failed: 1 membership (first reason: the device \"10.1.0.9\" does not exist, add "
           "it to the file). Already existed, left unchanged: 1 group.";
    // Storage held only "Atrium", so neither name in the tie is found anywhere and the verdict
    // asks for both.
    QTest::newRow("neither stored")
        << QStringList {"tie:Nowhere/10.1.0.9"} << QList<int> {-1} << true
        << QStringList {"group:Atrium"}
        << "Failed: 1 membership (first reason: neither the group \"Nowhere\" nor the device "
           "\"10.1.0.9\" exists, add both to the file).";
    QTest::newRow("group missing beside a stored device")
        << QStringList {"tie:Nowhere/10.1.0.9"} << QList<int> {-1} << true
        << QStringList {"device:10.1.0.9"}
        << "Failed: 1 membership (first reason: the group \"Nowhere\" does not exist, add it "
           "to the file).";
    QTest::newRow("device missing beside a stored group")
        << QStringList {"tie:Atrium/10.1.0.9"} << QList<int> {-1} << true
        << QStringList {"group:Atrium"}
        << "Failed: 1 membership (first reason: the device \"10.1.0.9\" does not exist, add "
           "it to the file).";
    // Both names exist, one stored before and one added by the file, so no name can be blamed and
    // the generic reason is shown.
    QTest::newRow("group stored earlier")
        << QStringList {"device:10.1.0.1", "tie:Atrium/10.1.0.1"} << QList<int> {0, -1} << true
        << QStringList {"group:Atrium"}
        << "Failed: 1 membership (first reason: the database refused it). Added: 1 device.";
    QTest::newRow("both written")
        << QStringList {"group:Atrium", "device:10.1.0.1", "tie:Atrium/10.1.0.1"}
        << QList<int> {0, 1, -1} << true << QStringList {}
        << "Failed: 1 membership (first reason: the database refused it). Added: 1 group. "
           "Updated: 1 device.";
    // The group failed first with -6, so its reason ("no permission") is the first reason and the
    // tie's refusal is only counted.
    QTest::newRow("refused group")
        << QStringList {"group:Atrium", "device:10.1.0.1", "tie:Atrium/10.1.0.1"}
        << QList<int> {-6, 0, -1} << true << QStringList {}
        << "Failed: 1 group, 1 membership (first reason: no permission). Added: 1 device.";
    // With no read beforehand the verdict cannot tell which name is missing, so it names both with
    // "or".
    QTest::newRow("storage not read") << QStringList {"device:10.1.0.1", "tie:Atrium/10.1.0.1"}
                                      << QList<int> {0, -1} << false << QStringList {}
                                      << "Failed: 1 membership (first reason: the group \"Atrium\" "
                                         "or the device \"10.1.0.1\" was "
                                         "not found). Added: 1 device.";
}

void TestDeviceListManage::verdictNamesTheMissingGroupOrDevice()
{
    QFETCH(QStringList, records);
    QFETCH(QList<int>, codes);
    QFETCH(bool, read);
    QFETCH(QStringList, before);
    QFETCH(QString, verdict);
    _devicelistmanage::StoredNames stored;
    // StoredNames is loaded only when the row says the owner's data was read.
    if (read)
        stored.load(recordsOf(before));
    QCOMPARE(_devicelistmanage::ImportVerdict(recordsOf(records), codes, stored).text(), verdict);
}

void TestDeviceListManage::importWarnings_data()
{
    QTest::addColumn<QString>("name");
    // A null content: no file is written.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning");

    // "%1" stays in every expected warning until importWarnings fills it with the actual path.
    const QString cannotOpen = QStringLiteral("Cannot open file:\n%1");
    const QString chooseExport = QStringLiteral(" Choose a device list exported on this page.");
    // "%2" is filled per row with the root element that was found.
    const QString notAList =
        cannotOpen
        + QStringLiteral(
            "\nThe file is not a device list: its root element is %2, a device list's is "
            "<PyloVKT_DB Version=\"1.0\"> (a data set's <PyloVKT_DB Version=\"1.1\">).")
        + chooseExport;
    // An empty name gives an empty path, so nothing is opened and the warning carries no path.
    QTest::newRow("no file chosen") << QString() << QByteArray() << "Please choose a file for import";
    // Null content writes no file, so the path points at a file that is not there.
    QTest::newRow("missing file") << "missing.xml" << QByteArray() << cannotOpen;
    QTest::newRow("empty file") << "empty.xml" << QByteArray("")
                                << cannotOpen + QStringLiteral("\nThe file is empty.")
                                       + chooseExport;
    // 400 bytes of 'x' are neither XML nor something the decryption accepts.
    QTest::newRow("not a container")
        << "noise.xml" << QByteArray(400, 'x')
        << cannotOpen
               + QStringLiteral(
                   "\nThe file is neither XML nor a device list exported with encryption.")
               + chooseExport;
    // Two-argument arg() fills %1 and %2 in one pass, so %1 comes out as "%1" again and is left
    // for the path.
    QTest::newRow("other version")
        << "other.xml" << QByteArray(kDeclaration + "\n<PyloVKT_DB Version=\"2.0\"/>")
        << notAList.arg(QStringLiteral("%1"), QStringLiteral("<PyloVKT_DB Version=\"2.0\">"));
    QTest::newRow("other root") << "page.xml" << QByteArray(kDeclaration + "\n<html><body/></html>")
                                << notAList.arg(QStringLiteral("%1"), QStringLiteral("<html>"));
    QTest::newRow("unclosed root")
        << "broken.xml" << QByteArray(kDeclaration + "\n<PyloVKT_DB Version=\"1.0\"><Devices/>")
        << cannotOpen
               + QStringLiteral("\nThe file is not readable as XML, line 2: Premature end of "
                                "document. Correct the "
                                "file or export the device list again.");
    QTest::newRow("mismatched tag")
        << "mismatched.xml"
        << QByteArray(kDeclaration
                      + "\n<PyloVKT_DB Version=\"1.0\">\n<Groups>\n</Devices>\n</PyloVKT_DB>")
        << cannotOpen
               + QStringLiteral("\nThe file is not readable as XML, line 4: Opening and ending tag "
                                "mismatch. Correct "
                                "the file or export the device list again.");
    QTest::newRow("list without groups")
        << "nogroups.xml"
        << QByteArray(kDeclaration + "\n<PyloVKT_DB Version=\"1.0\"><Devices/></PyloVKT_DB>")
        << cannotOpen
               + QStringLiteral("\nThe file has the root element <PyloVKT_DB Version=\"1.0\"> but "
                                "not the groups and "
                                "devices a device list holds in it. Export the device list again.");
    // A comment before <Devices/> does not count as the groups a device list needs.
    QTest::newRow("list without groups, a comment first")
        << "commentonly.xml"
        << QByteArray(kDeclaration
                      + "\n<PyloVKT_DB Version=\"1.0\"><!-- c --><Devices/></PyloVKT_DB>")
        << cannotOpen
               + QStringLiteral("\nThe file has the root element <PyloVKT_DB Version=\"1.0\"> but "
                                "not the groups and "
                                "devices a device list holds in it. Export the device list again.");
    const QString misplaced =
        cannotOpen
        + QStringLiteral("\nThe file has the root element <PyloVKT_DB Version=\"1.0\"> and groups "
                         "and devices, but line %2 holds %3 where a device list holds <Groups>, "
                         "then <Devices> (comments may stand between them). Move or remove it, or "
                         "export the device list again.");
    QTest::newRow("devices before groups")
        << "swapped.xml"
        << QByteArray(kDeclaration
                      + "\n<PyloVKT_DB Version=\"1.0\">\n<!-- c -->\n<Devices/>\n<Groups/>\n"
                        "</PyloVKT_DB>")
        << misplaced.arg(QStringLiteral("%1"), QStringLiteral("4"), QStringLiteral("<Devices>"));
    // Lines: 1 declaration, 2 root, 3 <Groups/>, 4 "note"; text between the two containers is
    // reported by its content.
    QTest::newRow("text between the containers")
        << "text.xml"
        << QByteArray(kDeclaration
                      + "\n<PyloVKT_DB Version=\"1.0\">\n<Groups/>\nnote\n\n<Devices/>\n"
                        "</PyloVKT_DB>")
        << misplaced.arg(QStringLiteral("%1"), QStringLiteral("4"),
                         QStringLiteral("the text \"note\""));
}

void TestDeviceListManage::importWarnings()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);
    QString path;
    // A name with null content gets the bare path without a file; a name with content gets a file
    // written.
    if (!name.isEmpty())
        path = content.isNull() ? filePath(name) : writeFile(name, content);
    // Guards against writeFile failing, which would otherwise turn the row into the "no file
    // chosen" case.
    QVERIFY(name.isEmpty() || !path.isEmpty());
    const int sessions = m_log.sessions.size();
    import(path);
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const ScriptedDialogs::Box box = m_dialogs->boxes().first();
    // Only warnings that contain "%1" get the path; the "no file chosen" text has none.
    QCOMPARE(box.text, warning.contains("%1") ? warning.arg(path) : warning);
    QCOMPARE(box.title, QStringLiteral("Pylo Kestrum DB Server"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.parent.data(), m_page.get());
    // No storage session was started: each of these files is refused before storage is asked.
    QCOMPARE(m_log.sessions.size(), sessions);
}

// Editors save XML with a byte-order mark or with double quotes in the
// declaration; such a file is still plain XML.
void TestDeviceListManage::plainXmlWithMarkOrDoubleQuotesImports_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<int>("net");
    // Each row uses its own net (2 or 3), so its devices cannot be mistaken for those of the other
    // row.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") + kDeclaration << 2;
    QTest::newRow("double quotes") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") << 3;
}

void TestDeviceListManage::plainXmlWithMarkOrDoubleQuotesImports()
{
    QFETCH(QByteArray, prefix);
    QFETCH(int, net);
    QByteArray xml = deviceList(devices(net, 2));
    // Swaps exactly the writer's declaration for the edited prefix and leaves the rest untouched.
    xml.replace(0, kDeclaration.size(), prefix);
    import(writeFile(QStringLiteral("edited%1.xml").arg(net), xml));
    QVERIFY(waitForStatus(QStringLiteral("Added: 2 devices.")));
    QVERIFY(m_dialogs->boxes().isEmpty());
    // sharedData reads storage afresh for each address.
    for (const QString &ip : addresses(devices(net, 2)))
        QVERIFY(addresses(sharedData()).contains(ip));
}

// Any well-formed root tag is taken: XML lets quotes, spaces and the order
// of attributes vary, and a file may go without a declaration.
void TestDeviceListManage::anyWellFormedRootTagImports_data()
{
    QTest::addColumn<QString>("version");
    // Replaces the root tag as written, "%1" the version.
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("declaration");
    QTest::addColumn<int>("net");
    // Nets 30 to 36, one per row, keep the rows' devices apart.
    QTest::newRow("single-quoted version") << "1.0"
                                           << "<PyloVKT_DB Version='%1'>" << true << 30;
    QTest::newRow("two spaces before Version") << "1.0"
                                               << "<PyloVKT_DB  Version=\"%1\">" << true << 31;
    QTest::newRow("spaces around =") << "1.0"
                                     << "<PyloVKT_DB Version = \"%1\" >" << true << 32;
    QTest::newRow("another attribute first")
        << "1.0"
        << "<PyloVKT_DB By=\"hand\" Version=\"%1\">" << true << 33;
    QTest::newRow("no declaration") << "1.0"
                                    << "<PyloVKT_DB Version=\"%1\">" << false << 34;
    QTest::newRow("data set, single quotes") << "1.1"
                                             << "<PyloVKT_DB Version='%1'>" << true << 35;
    // A comment inside the root, before the groups: an edited list.
    QTest::newRow("comment before the groups")
        << "1.0"
        << "<PyloVKT_DB Version=\"%1\"><!-- edited by hand -->" << true << 36;
}

void TestDeviceListManage::anyWellFormedRootTagImports()
{
    QFETCH(QString, version);
    QFETCH(QString, root);
    QFETCH(bool, declaration);
    QFETCH(int, net);
    // Version "1.0" is written as a device list, anything else as a data set.
    QByteArray xml =
        version == QLatin1String("1.0") ? deviceList(devices(net, 2)) : dataSet(devices(net, 2));
    // The root tag as the writer produced it; checking that it is present ensures the replacement
    // below actually changes the file.
    const QByteArray written = xmlRootStartTag(version);
    QVERIFY(xml.contains(written));
    xml.replace(written, root.arg(version).toUtf8());
    if (!declaration) {
        QVERIFY(xml.startsWith(kDeclaration));
        // Drops the declaration and the newline after it, so the file starts with the root tag.
        xml = xml.mid(kDeclaration.size()).trimmed();
    }
    import(writeFile(QStringLiteral("root%1.xml").arg(net), xml));
    QVERIFY2(waitForStatus(QStringLiteral("Added: 2 devices.")), qPrintable(m_message->text()));
    QVERIFY(m_dialogs->boxes().isEmpty());
    const QStringList stored = addresses(sharedData());
    for (const QString &ip : addresses(devices(net, 2)))
        QVERIFY(stored.contains(ip));
}

// A refused membership is judged by what the database holds as well as by
// the file: a group or device stored by an earlier import is there.
void TestDeviceListManage::membershipsAreJudgedByTheDatabase_data()
{
    // The records of the earlier import and of the file then, as recordsOf
    // takes them.
    QTest::addColumn<QStringList>("earlier");
    QTest::addColumn<QStringList>("file");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("a group stored earlier")
        << QStringList {"group:Hall40"} << QStringList {"device:10.40.0.1", "tie:Hall40/10.40.0.1"}
        << "Added: 1 device, 1 membership.";
    QTest::newRow("a missing device beside a stored group")
        << QStringList {"group:Hall41"} << QStringList {"tie:Hall41/10.41.0.9"}
        << "Failed: 1 membership (first reason: the device \"10.41.0.9\" does not exist, add it to "
           "the file).";
    QTest::newRow("a missing group beside a stored device")
        << QStringList {"device:10.42.0.1"} << QStringList {"tie:Nowhere42/10.42.0.1"}
        << "Failed: 1 membership (first reason: the group \"Nowhere42\" does not exist, add it to "
           "the file).";
    QTest::newRow("neither stored")
        << QStringList {"device:10.43.0.1"} << QStringList {"tie:Nowhere43/10.43.0.9"}
        << "Failed: 1 membership (first reason: neither the group \"Nowhere43\" nor the device "
           "\"10.43.0.9\" exists, add both to the file).";
}

void TestDeviceListManage::membershipsAreJudgedByTheDatabase()
{
    QFETCH(QStringList, earlier);
    QFETCH(QStringList, file);
    QFETCH(QString, verdict);
    // The data tag becomes part of the file names, spaces turned to hyphens: "neither stored"
    // writes "neither-stored-earlier.xml" and then "neither-stored.xml".
    const QString tag =
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    import(writeFile(tag + QStringLiteral("-earlier.xml"), dataSet(recordsOf(earlier))));
    QVERIFY2(waitForStatus(QStringLiteral("Added: 1 %1.").arg(earlier.first().section(':', 0, 0))),
             qPrintable(m_message->text()));
    // The queue is free again for the next import.
    sharedData();
    import(writeFile(tag + QStringLiteral(".xml"), dataSet(recordsOf(file))));
    QVERIFY2(waitForStatus(verdict), qPrintable(m_message->text()));
}

// README shows a small device list to start from: it imports as shown.
void TestDeviceListManage::readmeExampleImportsAsShown()
{
    import(writeFile(QStringLiteral("readme.xml"), kReadmeDeviceList));
    QVERIFY2(waitForStatus(QStringLiteral("Added: 2 devices, 1 group, 2 memberships.")),
             qPrintable(m_message->text()));
    const DataObjTypeLists stored(sharedData());
    QVERIFY(addresses(stored.devices).contains(QStringLiteral("10.0.0.21")));
    int tied = 0;
    for (const pDataObj &tie : stored.ownerships)
        tied += tie->value(Ownership::e_owner_tag) == "Lobby"
                && tie->value(Ownership::e_member_tag).startsWith("10.0.0.2");
    QCOMPARE(tied, 2);
}

void TestDeviceListManage::dataSetImportWritesItsRecords()
{
    DataObjList records{makeGroup(QStringLiteral("Atrium"))};
    records += devices(4, 2);
    records.append(makeTie(QStringLiteral("Atrium"), QStringLiteral("10.4.0.2")));
    QByteArray xml;
    QCOMPARE(dataObjListToDataObjXML(records, nullptr, xml), 0);
    // The data set writer marks its output as version "1.1", unlike the device list's "1.0".
    QCOMPARE(xmlVersionOf(xml), QStringLiteral("1.1"));
    import(writeFile(QStringLiteral("dataset.xml"), SimpleEnc::Encrypt(xml)));
    QVERIFY(waitForStatus(QStringLiteral("Added: 2 devices, 1 group, 1 membership.")));
    QVERIFY(m_texts.contains(QStringLiteral("Finished: 100.0 %")));

    const DataObjTypeLists stored(sharedData());
    QVERIFY(addresses(stored.devices).contains(QStringLiteral("10.4.0.2")));
    bool tied = false;
    for (const pDataObj &tie : stored.ownerships)
        tied |= tie->value(Ownership::e_owner_tag) == "Atrium" && tie->value(Ownership::e_member_tag) == "10.4.0.2";
    QVERIFY(tied);
}

// A data set must not bring accounts whose credentials someone else chose.
void TestDeviceListManage::dataSetWithUsersIsRefused()
{
    auto user = QSharedPointer<UserData>::create();
    user->setValue(UserData::e_user_name, QStringLiteral("intruder"));
    user->setValue(UserData::e_credential, QStringLiteral("0123456789abcdef"));
    // The user is written with a credential and a class value as stored data, which the import
    // must refuse.
    user->setValue(UserData::e_user_class, QStringLiteral("99"));
    QByteArray xml;
    QCOMPARE(dataObjListToDataObjXML(DataObjList{user, makeDevice(QStringLiteral("10.5.0.1"))}, nullptr, xml), 0);
    const int sessions = m_log.sessions.size();
    import(writeFile(QStringLiteral("users.xml"), xml));
    // One box names the refused user and says it was not imported.
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QVERIFY(m_dialogs->boxes().first().text.contains(QStringLiteral("intruder")));
    QVERIFY(m_dialogs->boxes().first().text.contains(QStringLiteral("not imported")));
    QCOMPARE(m_log.sessions.size(), sessions);
    // The device from the same file is not stored either: the whole file is refused, not just the
    // user.
    QVERIFY(!addresses(sharedData()).contains(QStringLiteral("10.5.0.1")));
}

// Items that storage refuses must show in the final text.
void TestDeviceListManage::partlyRefusedImportReportsTheFailedCount()
{
    DataObjList records = devices(6, 3);
    // Memberships of a group that does not exist.
    records.append(makeTie(QStringLiteral("Nowhere"), QStringLiteral("10.6.0.1")));
    records.append(makeTie(QStringLiteral("Nowhere"), QStringLiteral("10.6.0.2")));
    QByteArray xml;
    QCOMPARE(dataObjListToDataObjXML(records, nullptr, xml), 0);
    import(writeFile(QStringLiteral("refused.xml"), xml));
    QVERIFY(waitForStatus(
        QStringLiteral("Failed: 2 memberships (first reason: the group \"Nowhere\" does not exist, "
                       "add it to the file). Added: 3 devices.")));
    // The status takes the style DesktopPalette gives for true, as for a verdict with failures.
    QCOMPARE(m_message->styleSheet(), DesktopPalette::statusStyle(true));
    // The refused memberships do not stop the devices from being written.
    QVERIFY(addresses(sharedData()).contains(QStringLiteral("10.6.0.3")));
}

// An import is exclusive: nothing else is queued until it has run.
void TestDeviceListManage::secondImportWhileOneIsQueuedIsBusy()
{
    const QString path = writeFile(QStringLiteral("busy.xml"), deviceList(devices(7, 2)));
    import(path);
    // The first import is still queued, so a second click is answered with the busy text at once.
    click("btnImportOk");
    QCOMPARE(m_message->text(), QStringLiteral("System is busy."));
    m_dialogs->answerFiles({filePath(QStringLiteral("busy-export.xml"))});
    click("btnExportOk");
    QCOMPARE(m_message->text(), QStringLiteral("System is busy."));
    QVERIFY(waitForStatus(QStringLiteral("Added: 2 devices.")));
    // The refused export wrote no file.
    QVERIFY(!QFile::exists(filePath(QStringLiteral("busy-export.xml"))));
}

void TestDeviceListManage::encryptedExportImportsAgain()
{
    DataObjList seeded{makeGroup(QStringLiteral("Gallery"))};
    seeded += devices(9, 3);
    seeded.append(makeTie(QStringLiteral("Gallery"), QStringLiteral("10.9.0.1")));
    QByteArray xml;
    QCOMPARE(dataObjListToDataObjXML(seeded, nullptr, xml), 0);
    import(writeFile(QStringLiteral("seed.xml"), xml));
    QVERIFY(waitForStatus(QStringLiteral("Added: 3 devices, 1 group, 1 membership.")));
    // Waits for the queue to be free before the export is started.
    sharedData();

    m_message->clear();
    const QString path = filePath(QStringLiteral("export.xml"));
    m_dialogs->answerFiles({path});
    auto *encryption = child<QCheckBox>("cbExportEncryption");
    encryption->setChecked(true);
    click("btnExportOk");
    // An export is a read: another page's read is admitted behind it.
    {
        SequentialStorageAccessHelper other;
        // Hints naming another page; its read is accepted while the export runs.
        other.customData = hintsText(QStringLiteral("usermanage"));
        const StorageAccessHelper::pAsyncResult read = other.readAsPrivateUser(nullptr);
        QVERIFY(read);
        QCOMPARE(read->status, 0);
    }
    // The choice counts as it was at the click.
    encryption->setChecked(false);
    QVERIFY(waitForStatus(QStringLiteral("Success")));
    QCOMPARE(m_dialogs->fileRequests().last().caption, QStringLiteral("Save Pylo DB xml"));
    QCOMPARE(m_dialogs->fileRequests().last().filter, QStringLiteral("*.xml"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // The encrypted file does not start with an XML declaration.
    QVERIFY(!content.startsWith("<?xml"));
    const QByteArray plain = SimpleEnc::Decrypt(content);
    // Even encrypted, the export is a device list (version "1.0"), not a data set.
    QCOMPARE(xmlVersionOf(plain), QStringLiteral("1.0"));
    DataObjList exported;
    // The owner name handed to the parser here is arbitrary.
    QCOMPARE(devListXMLtoDataObjList(plain, QStringLiteral("someone"), exported), 0);
    const DataObjList stored = sharedData();
    // The exported devices are all the devices storage holds, including those written by earlier
    // tests.
    QCOMPARE(addresses(exported), addresses(stored));
    QCOMPARE(DataObjTypeLists(exported).groups.size(), DataObjTypeLists(stored).groups.size());

    // Importing it again rewrites the same records.
    const DataObjList before = sharedData();
    m_texts.clear();
    m_message->clear();
    import(path);
    // Storage keeps records that exist as they are, and says so.
    const DataObjTypeLists kinds(before);
    // The counts come from everything storage held before, including other tests' records. The
    // plural forms assume more than one of each kind, which the groups and memberships written
    // earlier in the run provide.
    QVERIFY(waitForStatus(QStringLiteral("Already existed, left unchanged: %1 devices, %2 groups, %3 memberships.")
                              .arg(kinds.devices.size())
                              .arg(kinds.groups.size())
                              .arg(kinds.ownerships.size())));
    QVERIFY(m_texts.contains(QStringLiteral("Finished: 100.0 %")));
    const DataObjList after = sharedData();
    QCOMPARE(addresses(after), addresses(before));
    QCOMPARE(DataObjTypeLists(after).ownerships.size(), DataObjTypeLists(before).ownerships.size());
}

void TestDeviceListManage::cancelledExportDoesNothing()
{
    const int sessions = m_log.sessions.size();
    // With no answer queued the save dialog returns nothing, which the page treats as cancelled.
    click("btnExportOk");
    QCOMPARE(m_dialogs->fileRequests().size(), 1);
    // Gives a session time to appear if one were started, before the session count is compared.
    QTest::qWait(200);
    QCOMPARE(m_log.sessions.size(), sessions);
    QVERIFY(m_message->text().isEmpty());
    QVERIFY(m_dialogs->boxes().isEmpty());
}

void TestDeviceListManage::exportWithoutExtensionGetsXml_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    // Only a name without an extension gets ".xml"; "roof.backup" is written as chosen.
    QTest::newRow("no extension") << "lobby" << "lobby.xml";
    QTest::newRow("xml") << "hall.xml" << "hall.xml";
    QTest::newRow("another extension") << "roof.backup" << "roof.backup";
}

// The import dialog lists "*.xml" files: an export chosen without an
// extension gets ".xml", so that it can be imported again.
void TestDeviceListManage::exportWithoutExtensionGetsXml()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    m_dialogs->answerFiles({filePath(chosen)});
    click("btnExportOk");
    QVERIFY(waitForStatus(QStringLiteral("Success")));
    QVERIFY(QFile::exists(filePath(written)));
    // The name as chosen is not written next to the ".xml" file.
    if (chosen != written)
        QVERIFY(!QFile::exists(filePath(chosen)));
    QFile file(filePath(written));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(xmlVersionOf(file.readAll()), QStringLiteral("1.0"));
}

void TestDeviceListManage::exportAsksBeforeReplacingTheXmlFile_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("replace") << QMessageBox::Yes << true;
    QTest::newRow("keep") << QMessageBox::No << false;
}

// The save dialog asked about "foyer"; "foyer.xml", which the export
// writes, is asked about before it is replaced.
void TestDeviceListManage::exportAsksBeforeReplacingTheXmlFile()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, replaced);
    const QByteArray before = QByteArrayLiteral("kept as it was");
    // An existing "foyer.xml" that the export would replace.
    const QString written = writeFile(QStringLiteral("foyer.xml"), before);
    const qsizetype boxes = m_dialogs->boxes().size();
    // The answer given to the replace question, queued before the click.
    m_dialogs->answerBoxes({answer});
    m_dialogs->answerFiles({filePath(QStringLiteral("foyer"))});
    click("btnExportOk");
    // Exactly one more box: the question about the file that is actually written.
    QCOMPARE(m_dialogs->boxes().size(), boxes + 1);
    QVERIFY(m_dialogs->boxes().last().text.startsWith(QStringLiteral("foyer.xml already exists.")));
    if (replaced)
        QVERIFY(waitForStatus(QStringLiteral("Success")));
    QFile file(written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    // The content has changed exactly when the answer was Yes.
    QCOMPARE(after == before, !replaced);
    if (replaced)
        QCOMPARE(xmlVersionOf(after), QStringLiteral("1.0"));
}

// With no owner to export from, the page says so before it asks about an
// existing file: no box, and the file stays as it was.
void TestDeviceListManage::exportWithoutOwnerAsksNothingAndWritesNothing()
{
    const QByteArray before = QByteArrayLiteral("kept as it was");
    const QString written = writeFile(QStringLiteral("foyer.xml"), before);
    // An empty export owner list means there is no owner to export from.
    m_page->exportOwners()->clear();
    const qsizetype boxes = m_dialogs->boxes().size();
    m_dialogs->answerFiles({filePath(QStringLiteral("foyer"))});
    click("btnExportOk");
    // The page shows the message text Messages holds under 4, and does so before any question
    // about the file.
    QVERIFY(waitForStatus(Messages::instance()->text(4)));
    QCOMPARE(m_dialogs->boxes().size(), boxes);
    QFile file(written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // Refills the owners so that later tests export from "Public Domain" again.
    QCOMPARE(m_page->refreshUserList(), 0);
    QVERIFY(QTest::qWaitFor([&] { return m_page->exportOwners()->currentText() == "Public Domain"; }, 10000));
}

// Not the program's working folder: the user's documents (the home folder
// when there are none), and from then on the folder of the file chosen
// last, for opening and saving alike, until that folder is gone. Never a
// folder that is not there: the dialog would open in its parent with the
// folder's name as the file name.
void TestDeviceListManage::fileDialogsStartInDocumentsThenInTheLastFolder_data()
{
    QTest::addColumn<bool>("documents");
    QTest::newRow("with documents") << true;
    QTest::newRow("without documents") << false;
}

void TestDeviceListManage::fileDialogsStartInDocumentsThenInTheLastFolder()
{
    QFETCH(bool, documents);
    // A fresh home, so the documents folder is exactly the one this test creates or leaves out.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    EnvironmentOverrides variables;
    // Clears the path field on every exit, so the path chosen here does not reach later tests.
    const auto pathCleared = qScopeGuard([this] { child<QLineEdit>("leFilePath")->clear(); });
    // The documents folder as the desktop names it for this home: no
    // folder settings of its own, so "Documents" in it.
    variables.set("HOME", QFile::encodeName(home.path()));
    // Unset, so no desktop folder settings from the real home are read and the documents folder is
    // "Documents" under HOME.
    variables.set("XDG_CONFIG_HOME", std::nullopt);
    const QString first = documents ? home.filePath(QStringLiteral("Documents")) : home.path();
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("picked")));
    if (documents)
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Documents")));

    // Without this, a folder chosen by an earlier test would be the starting folder.
    FileChoice::forgetLastFolder();
    // No answer is queued, so this click only records the folder the dialog would open in.
    click("btnOpenFile");
    QCOMPARE(m_dialogs->fileRequests().last().folder, first);
    const QString chosen = home.filePath(QStringLiteral("picked/chosen.xml"));
    m_dialogs->answerFiles({chosen});
    // The first click chooses the file; the second shows that the next dialog starts in that
    // file's folder.
    click("btnOpenFile");
    click("btnOpenFile");
    QCOMPARE(m_dialogs->fileRequests().last().folder, home.filePath(QStringLiteral("picked")));
    // Saving starts in the same folder as opening, and the request is marked as a save.
    click("btnExportOk");
    QCOMPARE(m_dialogs->fileRequests().last().folder, home.filePath(QStringLiteral("picked")));
    QVERIFY(m_dialogs->fileRequests().last().save);

    // With "picked" gone the dialogs fall back to the first folder, not to a folder that is not
    // there.
    QVERIFY(QDir(home.filePath(QStringLiteral("picked"))).removeRecursively());
    click("btnOpenFile");
    QCOMPARE(m_dialogs->fileRequests().last().folder, first);
}

// The export is written beside the file and moved over it only when whole.
void TestDeviceListManage::failedExportLeavesTheOldFile()
{
    const QByteArray old = QByteArrayLiteral("the previous export");
    const QString path = writeFile(QStringLiteral("previous.xml"), old);
    import(writeFile(QStringLiteral("more.xml"), deviceList(devices(8, 20))));
    QVERIFY(waitForStatus(QStringLiteral("Added: 20 devices.")));
    QVERIFY(deviceList(sharedData()).size() > 1024);
    m_dialogs->answerFiles({path});
    m_message->clear();
    // The failed write logs this debug message; it is declared expected so that the test does not
    // fail on it.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^AsyncReadAllDelegate file write error")));
    {
        // The limit applies only inside this block and is restored before the checks read files
        // back.
        FileSizeLimit limit(512);
        QVERIFY(limit.isActive());
        click("btnExportOk");
        // The failure ends in a box; waiting for it means the export has finished.
        QVERIFY(QTest::qWaitFor([&] { return !m_dialogs->boxes().isEmpty(); }, 15000));
    }
    QCOMPARE(m_message->text(), QStringLiteral("Fail"));
    QCOMPARE(m_dialogs->boxes().first().text, QStringLiteral("Sorry, something went wrong."));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), old);
    // No partial file is left beside the old one: only "previous.xml" matches the pattern.
    QCOMPARE(QDir(m_files.path()).entryList({QStringLiteral("previous.xml*")}, QDir::Files),
             QStringList{"previous.xml"});
}

void TestDeviceListManage::writesForAnotherPageLeaveThePageAlone()
{
    // A marker text that only a write meant for this page would replace.
    m_message->setText(QStringLiteral("untouched"));
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("usermanage"));
    // A write tagged for another page, with the exclusive flag set.
    const pAsyncResult result = helper.AuthAndWriteAsync(PrivateUserCredentials(), {{DataSet::e_write, makeGroup("Porch")}},
                                                         true, systemToken(), true);
    QVERIFY(result && result->status == 0);
    result->finishedDelegate.reset(new FinishedRecorder(&m_log, QStringLiteral("other page")));
    QVERIFY(m_log.waitFor(QStringLiteral("other page")));
    // The recorder did see events from this write, yet the tabs were never disabled and the status
    // line kept its text.
    QVERIFY(!m_tabsEnabled.isEmpty());
    QVERIFY(!m_tabsEnabled.contains(false));
    QCOMPARE(m_message->text(), QStringLiteral("untouched"));
}

void TestDeviceListManage::backClearsTheOwnerLists()
{
    QCOMPARE(m_page->refreshUserList(), 0);
    sharedData();
    // Shown so that btnBack has a visible page to hide.
    m_page->show();
    QVERIFY(m_page->importOwners()->count() > 0);
    click("btnBack");
    QVERIFY(!m_page->isVisible());
    // Going back empties both owner lists.
    QCOMPARE(m_page->importOwners()->count(), 0);
    QCOMPARE(m_page->exportOwners()->count(), 0);
    // Refills the owners for the tests that follow.
    QCOMPARE(m_page->refreshUserList(), 0);
    QVERIFY(QTest::qWaitFor([&] { return m_page->exportOwners()->currentText() == "Public Domain"; }, 10000));
}

// Against the service the session's records arrive one by one from the
// event loop; the animation then runs between them.
void TestDeviceListManage::progressOfASessionFromTheService_data()
{
    QTest::addColumn<QString>("count");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("atStart");
    QTest::addColumn<QString>("atEnd");
    // Rows: a count of 13, no count at all, and a session that ends with the error hint.
    QTest::newRow("items") << "13" << false << "Finished: 0.0 %" << "Finished: 100.0 %";
    // A count of 0 gives no percentage: "processing..." at the start and "Finished." at the end.
    QTest::newRow("no count") << "0" << false << "processing..." << "Finished.";
    QTest::newRow("failed session") << "13" << true << "Finished: 0.0 %" << "Sorry, something went wrong.";
}

void TestDeviceListManage::progressOfASessionFromTheService()
{
    QFETCH(QString, count);
    QFETCH(bool, failed);
    QFETCH(QString, atStart);
    QFETCH(QString, atEnd);
    // Its own label and toast, so the page's status line is not touched.
    QLabel label;
    ToastDelegate toast(&label);
    QList<bool> enabled;
    // A lambda without captures converts to a plain function pointer; it appends each enabled flag
    // to the list passed as context.
    const auto record = [](void *list, bool on) { static_cast<QList<bool> *>(list)->append(on); };
    _devicelistmanage::DataCountDelegate delegate(&toast, {record, &enabled});

    // Start disables the tabs (false) and shows the first text.
    delegate.onEvent(sessionRecord("Start", count, "devicelistmanage"), HelperEventCode::Session, true, 0);
    QCOMPARE(label.text(), atStart);
    QCOMPARE(enabled, QList<bool>{false});
    if (count.toInt() > 0) {
        // Between records the animation replaces the percentage with a "processing" text.
        QVERIFY(QTest::qWaitFor([&] { return label.text().startsWith(QStringLiteral("processing")); }, 5000));
        // Six devices out of 13 announced: 6/13 = 46.15, shown as "46.2 %".
        for (int item = 1; item <= 6; ++item)
            delegate.onEvent(makeDevice(QStringLiteral("10.20.0.%1").arg(item)), HelperEventCode::Created, true, 0);
        QCOMPARE(label.text(), QStringLiteral("Finished: 46.2 %"));
    }
    // End enables the tabs again and shows the final text, or the error text for a failed session.
    delegate.onEvent(sessionRecord("End", count, "devicelistmanage", failed), HelperEventCode::Session, true, 0);
    QCOMPARE(label.text(), atEnd);
    QCOMPARE(enabled, (QList<bool>{false, true}));
    // The animation has stopped with the session.
    QTest::qWait(600);
    QCOMPARE(label.text(), atEnd);

    // A session for another page is not this page's business.
    delegate.onEvent(sessionRecord("Start", count, "usermanage"), HelperEventCode::Session, true, 0);
    QCOMPARE(label.text(), atEnd);
    QCOMPARE(enabled.size(), 2);
}

void TestDeviceListManage::rewrittenUserUpdatesTheStoredCredential()
{
    QComboBox importTo;
    QComboBox exportFrom;
    for (QComboBox *owners : {&importTo, &exportFrom}) {
        // The item data of each entry is the user's credential.
        owners->addItem(QStringLiteral("Public Domain"), QStringLiteral("c0"));
        owners->addItem(QStringLiteral("ann"), QStringLiteral("c1"));
    }
    _devicelistmanage::UserDataDelegate delegate(&importTo, &exportFrom);
    auto user = QSharedPointer<UserData>::create();
    user->setValue(UserData::e_user_name, QStringLiteral("ann"));
    user->setValue(UserData::e_credential, QStringLiteral("c2"));
    // A Created event leaves the stored credential as it was.
    delegate.onEvent(user, HelperEventCode::Created, false, 0);
    QCOMPARE(importTo.itemData(1).toString(), QStringLiteral("c1"));
    // A Replaced event writes the new credential into the entry with the user's name in both boxes
    // and leaves "Public Domain" as it was.
    delegate.onEvent(user, HelperEventCode::Replaced, false, 1);
    QCOMPARE(importTo.itemData(1).toString(), QStringLiteral("c2"));
    QCOMPARE(exportFrom.itemData(1).toString(), QStringLiteral("c2"));
    QCOMPARE(importTo.itemData(0).toString(), QStringLiteral("c0"));
}

// QTEST_MAIN, unlike the GUI-less main, creates the application object the page's widgets need.
QTEST_MAIN(TestDeviceListManage)
#include "tst_devicelistmanage.moc"
