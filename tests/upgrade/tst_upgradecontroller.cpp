/*
 * Drives the upgrade worker against a local HTTPS test server and checks each step it takes: the
 * version query, the checksum and installer download, and the install hand-off. Each test sets the
 * answers the server gives, then builds a worker with _makeWorker, which moves it onto its own
 * thread and relays its signals back as this object's signals. Steps are started by queued calls
 * on the worker's thread, and the tests wait on the relayed signals with QSignalSpy. The tests
 * expect these states: 10 when no offer is made, 11 for an offer, 12 for a failed query, 13 for a
 * checked download, 14 for a failed write and 15 for a failed download. init and cleanup give each
 * test a fresh temporary environment, server, thread and worker, in that order of setup and the
 * reverse order of teardown.
 */
#include "tests/support/ChildProcess.h"
#include "tests/support/TempEnvironment.h"
#include "tests/upgrade/FakeLauncher.h"
#include "tests/upgrade/UpdateTestServer.h"
#include "upgrade/CUpgradeController.h"
#include "upgrade/UpgradeFileName.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Path and query the worker is expected to request for version v1.2.3. Every test that answers the
// query registers its answer under this exact string, and versionQuery checks that the first
// recorded request matches it.
const QString kVersionPath = QStringLiteral("/api/application/update/16/v1.2.3?param=WIN");
// 19 bytes repeated 4096 times gives 77824 bytes. This is large enough to arrive in several
// chunks, so progress and half-sent transfers can be tested.
const QByteArray kInstaller = QByteArray("MZ installer bytes ").repeated(4096);

// Builds the JSON body of a version answer, with the given Info_id and app name and with AppSize
// set to the installer's real size. For example, offer(7) yields an object with Info_id 7, Version
// v2.0.0 and AppSize 77824.
QByteArray offer(int infoId, const QByteArray &appName = "PyloSetup.exe")
{
    return "{ \"Info_id\" : " + QByteArray::number(infoId)
        + ", \"Version\" : \"v2.0.0\", \"AppName\" : \"" + appName + "\", \"AppSize\" : "
        + QByteArray::number(kInstaller.size()) + " }";
}

// Lowercase hex MD5, always 32 characters. This is the form the checksum endpoint is expected to
// return.
QByteArray md5Of(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Plain answer with no extra headers. The status defaults to 200 so that only failure rows need to
// name one.
UpdateTestAnswer answer(const QByteArray &body, int status = 200)
{
    UpdateTestAnswer result;
    result.status = status;
    result.body = body;
    return result;
}

// Installer body with a Content-Disposition header. When an empty disposition is passed, the
// header is left out, so the worker must fall back to the offer's AppName or to a default name.
UpdateTestAnswer installerAnswer(const QByteArray &disposition = "attachment; filename=\"PyloSetup.exe\"")
{
    UpdateTestAnswer result = answer(kInstaller);
    if (!disposition.isEmpty())
        result.headers.append({"Content-Disposition", disposition});
    return result;
}

} // namespace

// Test class whose signals mirror the worker's signals. Because of that, QSignalSpy can wait on
// them in the test's own thread instead of on an object that lives in another thread.
class TestUpgradeController : public QObject
{
    Q_OBJECT

signals:
    // Relays of the worker's signals into the test's thread.
    void state(int state);
    void progress(qint64 received, qint64 total);
    void manualInstall(QString message);
    void closeApp(int msDelay);
    void notStarted();

private slots:
    void init();
    void cleanup();

    void versionQuery_data();
    void versionQuery();
    void fallbackAddressServesQueryAndDownload();
    void fallbackAddressMustCarryHostName();
    void untrustedCertificateRefused();
    void mainAddressCauseComesFirst();
    void checksumAnswer_data();
    void checksumAnswer();
    void checksumMismatchWritesNothing();
    void fileName_data();
    void fileName();
    void writeFailureIsState14();
    void abortDuringDownload();
    void installerSizeLimit_data();
    void installerSizeLimit();
    void stalledServerTimesOut();
    void downloadFailureNamesItsCause_data();
    void downloadFailureNamesItsCause();
    void queryFailureTellsWhetherTheServerAnswered_data();
    void queryFailureTellsWhetherTheServerAnswered();
    void startsOnlyWhenIdleAndAnswered();
    void installStartsCheckedInstaller();
    void installRefusedByHandlerLeavesDesktopCopy_data();
    void installRefusedByHandlerLeavesDesktopCopy();
    void installRefusesChangedOrMissingInstaller();
    void baseAddressesMustBePlainHttps_data();
    void baseAddressesMustBePlainHttps();

private:
    // trustServer false keeps the worker's default SSL configuration, which does not trust the
    // test certificate. launcherAccepts false makes the fake launcher refuse every installer it is
    // given.
    void _makeWorker(const UpgradeServerSettings &settings, bool trustServer = true,
                     bool launcherAccepts = true);
    // Both return the first relayed state of the step, or -1 after 30 s without one.
    int _runQuery() { return _runStep("startGetUpgradeInfo"); }
    int _runDownload() { return _runStep("startToDownloadUpgrade"); }
    int _runStep(const char *method);
    void _flushWorker();
    bool _waitForRequest(const QString &target);

    // Everything is recreated in init and released in cleanup, so no state carries over between
    // tests.
    std::unique_ptr<TempEnvironment> m_env;
    std::unique_ptr<UpdateTestServer> m_server;
    // Context object for the relay connections. Because it lives in the test's thread, the lambdas
    // run there, as queued calls.
    std::unique_ptr<QObject> m_relay;
    std::unique_ptr<QThread> m_thread;
    // Owned by hand and deleted in cleanup only after its thread has stopped, since the worker is
    // moved to another thread and cannot be a child of anything here.
    CUpgradeController *m_worker = nullptr;
    // Shared with the worker, so the test can still read opened() after the worker has been handed
    // the launcher.
    std::shared_ptr<FakeLauncher> m_launcher;
    QString m_downloadFolder;
};

void TestUpgradeController::init()
{
    m_env = std::make_unique<TempEnvironment>();
    // HOME points into the temporary root, so Desktop and other per-user folders the worker looks
    // up end up inside the test environment.
    m_env->setVariable("HOME", m_env->root().toLocal8Bit());
    // Cleared, so that configuration lookups follow the temporary HOME instead of a folder set
    // outside the test.
    m_env->setVariable("XDG_CONFIG_HOME", std::nullopt);
    m_server = std::make_unique<UpdateTestServer>();
    // A server that failed to start fails init, and QtTest then skips the test function.
    QVERIFY(m_server->start());
    // The tests check this exact folder for the saved installer and its permissions, and check
    // that nothing else appears in the public folder.
    m_downloadFolder = m_env->publicDir() + QStringLiteral("/Pylo/Upgrade");
}

void TestUpgradeController::cleanup()
{
    // The thread is stopped and joined first, so the worker is not deleted while its thread may
    // still be handling its events.
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
    delete m_worker;
    m_worker = nullptr;
    // The relay goes only after the worker is gone, so no late signal finds its context object
    // missing. Server and environment go last because the worker may still refer to their
    // addresses and files.
    m_relay.reset();
    m_thread.reset();
    m_server.reset();
    m_env.reset();
}

void TestUpgradeController::_makeWorker(const UpgradeServerSettings &settings, bool trustServer,
                                        bool launcherAccepts)
{
    // Settings, SSL, launcher and folder are all set before the worker moves to its thread. After
    // the move, calls are made through queued invocations.
    m_worker = new CUpgradeController;
    m_worker->setServerSettings(settings);
    if (trustServer)
        m_worker->setSslConfiguration(m_server->trustingConfiguration());
    // A new launcher for each worker, so opened() holds only this test's launches.
    m_launcher = std::make_shared<FakeLauncher>(launcherAccepts);
    m_worker->setLauncher(m_launcher);
    m_worker->setDownloadFolder(m_downloadFolder);
    // Through a context object of this test only, so that nothing a worker
    // still sends while it is torn down reaches the next test.
    m_relay = std::make_unique<QObject>();
    connect(m_worker, &CUpgradeController::updateState, m_relay.get(),
            [this](int value) { emit state(value); });
    connect(m_worker, &CUpgradeController::updateProgress, m_relay.get(),
            [this](qint64 received, qint64 total) { emit progress(received, total); });
    connect(m_worker, &CUpgradeController::msgManualInstall, m_relay.get(),
            [this](const QString &message) { emit manualInstall(message); });
    connect(m_worker, &CUpgradeController::closeMainApp, m_relay.get(),
            [this](int msDelay) { emit closeApp(msDelay); });
    connect(m_worker, &CUpgradeController::installNotStarted, m_relay.get(),
            [this] { emit notStarted(); });
    m_thread = std::make_unique<QThread>();
    // Connections made before the move stay in place. The worker's signals then reach the relay
    // through queued connections across the two threads.
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
}

// Builds settings with the given production host and fallback. The test server's base(localhost)
// is used as the named host and its base() as the fallback in most tests.
UpgradeServerSettings serverSettings(const QString &host, const QString &fallback)
{
    UpgradeServerSettings settings;
    settings.productionHost = host;
    settings.productionFallback = fallback;
    // .invalid names never resolve, so a request sent by mistake to a staging address fails
    // instead of reaching anything.
    settings.stagingHost = QStringLiteral("https://staging.invalid");
    settings.stagingFallback = QStringLiteral("https://staging-fallback.invalid");
    // Long enough for slow test machines. The timeout tests lower it to 300 ms.
    settings.requestTimeoutMs = 20000;
    return settings;
}

// Starts a step on the worker's thread and gives the first state it relays;
// -1 when none comes.
int TestUpgradeController::_runStep(const char *method)
{
    // The spy exists before the call is queued, so a state sent at once is not missed.
    QSignalSpy spy(this, &TestUpgradeController::state);
    // Invoked by name, so the step must be a slot or invokable on the worker. It runs on the
    // worker's thread.
    QMetaObject::invokeMethod(m_worker, method, Qt::QueuedConnection);
    // Returning -1 on timeout makes the calling QCOMPARE fail with a value instead of the test
    // hanging.
    if (!spy.wait(30000))
        return -1;
    // Only the first state counts. Any later states stay unread in the spy, which is then
    // destroyed.
    return spy.takeFirst().at(0).toInt();
}

// Lets the worker's thread run everything queued so far, and everything that
// queued in turn, then delivers the relayed signals here.
void TestUpgradeController::_flushWorker()
{
    // A blocking queued call returns only once the worker's thread has reached it, so everything
    // queued ahead of it has run. The second round also catches what the first round's events
    // queued in turn.
    for (int round = 0; round < 2; ++round)
        QMetaObject::invokeMethod(m_worker, [] {}, Qt::BlockingQueuedConnection);
    // Runs the relay lambdas queued to this thread, so the spies see every signal the worker sent.
    QCoreApplication::processEvents();
}

bool TestUpgradeController::_waitForRequest(const QString &target)
{
    // requestReceived fires for every request, so the loop checks the recorded list each time
    // rather than trusting the first signal.
    QSignalSpy received(m_server.get(), &UpdateTestServer::requestReceived);
    // Checked before waiting, so a request recorded before the spy existed returns true at once.
    while (!m_server->requests().contains(target)) {
        if (!received.wait(30000))
            return false;
    }
    return true;
}

void TestUpgradeController::versionQuery_data()
{
    // status and body are what the server sends; expectedState and expectedInfoId are what the
    // worker must report.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("expectedState");
    QTest::addColumn<int>("expectedInfoId");

    QTest::newRow("offer") << 200 << offer(7) << 11 << 7;
    // Info_id 0 counts as no offer: the answer is parsed, but the state is 10 and the info id
    // reads as 0.
    QTest::newRow("Info_id 0") << 200 << offer(0) << 10 << 0;
    QTest::newRow("no Info_id") << 200 << QByteArray("{ \"Version\" : \"v2.0.0\" }") << 10 << 0;
    QTest::newRow("not JSON") << 200 << QByteArray("<html>maintenance</html>") << 10 << 0;
    QTest::newRow("JSON array") << 200 << QByteArray("[ 1, 2 ]") << 10 << 0;
    // A server error gives 12 even though the body holds a valid offer, so the body is not read on
    // a failed status.
    QTest::newRow("HTTP 500") << 500 << offer(7) << 12 << 0;
}

void TestUpgradeController::versionQuery()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, expectedState);
    QFETCH(int, expectedInfoId);

    m_server->setAnswer(kVersionPath, answer(body, status));
    // Named host for the main address and the plain base for the fallback, so that only a failing
    // main address makes the fallback take part.
    _makeWorker(serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base()));
    // setup returns 0 when accepted. The busy tests expect -1 while a step runs.
    QCOMPARE(m_worker->setup(QStringLiteral("v1.2.3"), 1, false), 0);

    QCOMPARE(_runQuery(), expectedState);
    QVERIFY(!m_worker->isBusy());
    QCOMPARE(m_server->requests().first(), kVersionPath);
    const std::optional<UpgradeVersionInfo> info = m_worker->versionInfo();
    // A missing versionInfo is compared as Info_id 0, so the no-offer rows pass whether or not the
    // worker keeps a parsed but empty answer.
    QCOMPARE(info ? info->infoId : 0, expectedInfoId);
    if (expectedInfoId != 0) {
        QCOMPARE(info->version, QStringLiteral("v2.0.0"));
        QCOMPARE(info->appName, QStringLiteral("PyloSetup.exe"));
        QCOMPARE(info->appSize, qint64(kInstaller.size()));
        // The stored json is the raw body as sent, not a re-serialised form.
        QCOMPARE(info->json, QString::fromUtf8(body));
    }
    if (expectedState == 12) {
        // Both addresses were tried, each once.
        QCOMPARE(m_server->requests(), QStringList({kVersionPath, kVersionPath}));
        QVERIFY(!info);
    }
}

void TestUpgradeController::fallbackAddressServesQueryAndDownload()
{
    m_server->setAnswer(kVersionPath, answer(offer(7)));
    m_server->setAnswer(QStringLiteral("/api/download/md5/7"), answer(md5Of(kInstaller)));
    m_server->setAnswer(QStringLiteral("/api/download/file/7"), installerAnswer());
    // A free port has no listener, so the main address fails with a refused connection and the
    // query must succeed through the fallback.
    const QString deadBase = QStringLiteral("https://localhost:%1").arg(ChildProcess::freePort());
    _makeWorker(serverSettings(deadBase, m_server->base()));
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);

    QSignalSpy states(this, &TestUpgradeController::state);
    QMetaObject::invokeMethod(m_worker, "startGetUpgradeInfo", Qt::QueuedConnection);
    QVERIFY(states.wait(30000));
    // Exactly one state, 11: the failed main address sends no state of its own before the fallback
    // answers.
    QCOMPARE(states.count(), 1);
    QCOMPARE(states.at(0).at(0).toInt(), 11);

    // The download goes straight to the fallback address that answered.
    QCOMPARE(_runDownload(), 13);
    QCOMPARE(m_server->requests(),
             QStringList({kVersionPath, QStringLiteral("/api/download/md5/7"),
                          QStringLiteral("/api/download/file/7")}));
}

void TestUpgradeController::fallbackAddressMustCarryHostName()
{
    // The update host is named 127.0.0.2 here, which the test certificate
    // does not carry; the fallback address reaches the server, whose
    // certificate then fails the name check.
    m_server->setAnswer(kVersionPath, answer(offer(7)));
    // The port is free as well, so nothing listens at this address.
    const QString hostBase = QStringLiteral("https://127.0.0.2:%1").arg(ChildProcess::freePort());
    _makeWorker(serverSettings(hostBase, m_server->base()));
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);

    QCOMPARE(_runQuery(), 12);
    // No request is recorded, because the TLS handshake fails before any HTTP request is sent.
    QVERIFY(m_server->requests().isEmpty());
}

void TestUpgradeController::untrustedCertificateRefused()
{
    m_server->setAnswer(kVersionPath, answer(offer(7)));
    // Same addresses as the passing tests; only the trusting SSL configuration is left out.
    _makeWorker(serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base()),
                false);
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);

    QCOMPARE(_runQuery(), 12);
    QVERIFY(m_server->requests().isEmpty());
    // A refused query leaves no version info, so a later download has nothing to start from.
    QVERIFY(!m_worker->versionInfo());
}

// The main address presents a certificate that is not trusted here, and
// the fallback address is not reached at all: the certificate's failure is
// named first, not the fallback's refused connection.
void TestUpgradeController::mainAddressCauseComesFirst()
{
    m_server->setAnswer(kVersionPath, answer(offer(7)));
    const QString deadBase = QStringLiteral("https://localhost:%1").arg(ChildProcess::freePort());
    // The main address has the server but no trust, and the fallback is a free port that refuses
    // connections.
    _makeWorker(serverSettings(m_server->base(QStringLiteral("localhost")), deadBase), false);
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);

    QCOMPARE(_runQuery(), 12);
    const QString cause = m_worker->lastFailure().cause;
    const QString prefix = QStringLiteral("the update server could not be reached: ");
    // The cause joins both failures: the main address's text first, then this separator, then the
    // fallback's text. The index splits it so that each half can be checked for its own cause.
    const qsizetype fallback = cause.indexOf(QStringLiteral("; at its fallback address, ") + prefix);
    QVERIFY2(cause.startsWith(prefix) && fallback > 0, qPrintable(cause));
    QVERIFY2(cause.left(fallback).contains(QStringLiteral("SSL"), Qt::CaseInsensitive)
                 && !cause.left(fallback).contains(QStringLiteral("refused"), Qt::CaseInsensitive),
             qPrintable(cause));
    QVERIFY2(cause.mid(fallback).contains(QStringLiteral("refused"), Qt::CaseInsensitive),
             qPrintable(cause));
    // Neither address produced an HTTP answer, so the failure is marked as unanswered.
    QVERIFY(!m_worker->lastFailure().serverAnswered);
}

void TestUpgradeController::checksumAnswer_data()
{
    QTest::addColumn<QByteArray>("md5Answer");
    QTest::addColumn<int>("expectedState");
    QTest::addColumn<bool>("fileRequested");

    // Each row sets only the checksum answer; the installer itself is always the same valid one.
    const QByteArray digest = md5Of(kInstaller);
    QTest::newRow("digest") << digest << 13 << true;
    // A digest followed by a blank and more text is accepted, so only the first 32 characters
    // before the blank are read.
    QTest::newRow("digest, blank, more") << digest + " PyloSetup.exe" << 13 << true;
    QTest::newRow("upper case") << digest.toUpper() << 13 << true;
    // The digest must begin the answer. A leading blank, a 31-character prefix or an empty answer
    // all fail with 15.
    QTest::newRow("leading blank") << " " + digest << 15 << false;
    QTest::newRow("31 characters") << digest.left(31) << 15 << false;
    QTest::newRow("empty") << QByteArray() << 15 << false;
}

void TestUpgradeController::checksumAnswer()
{
    QFETCH(QByteArray, md5Answer);
    QFETCH(int, expectedState);
    QFETCH(bool, fileRequested);

    m_server->setAnswer(kVersionPath, answer(offer(7)));
    m_server->setAnswer(QStringLiteral("/api/download/md5/7"), answer(md5Answer));
    m_server->setAnswer(QStringLiteral("/api/download/file/7"), installerAnswer());
    _makeWorker(serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base()));
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);
    QCOMPARE(_runQuery(), 11);

    QCOMPARE(_runDownload(), expectedState);
    // An unusable checksum ends the download before the installer is requested, because the
    // checksum is fetched first.
    QCOMPARE(m_server->requests().contains(QStringLiteral("/api/download/file/7")), fileRequested);
    const QString saved = m_downloadFolder + QStringLiteral("/PyloSetup.exe");
    // The installer exists on disk only after a successful download; every failure row leaves no
    // file behind.
    QCOMPARE(QFileInfo::exists(saved), expectedState == 13);
    if (expectedState == 13) {
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kInstaller);
        // installerReady is true only after the saved file has passed its check.
        QVERIFY(m_worker->installerReady());
    }
}

void TestUpgradeController::checksumMismatchWritesNothing()
{
    m_server->setAnswer(kVersionPath, answer(offer(7)));
    // The checksum is well-formed but belongs to other data, so the file is requested and then
    // rejected.
    m_server->setAnswer(QStringLiteral("/api/download/md5/7"), answer(md5Of("something else")));
    m_server->setAnswer(QStringLiteral("/api/download/file/7"), installerAnswer());
    _makeWorker(serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base()));
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);
    QCOMPARE(_runQuery(), 11);

    QCOMPARE(_runDownload(), 15);
    QVERIFY(m_server->requests().contains(QStringLiteral("/api/download/file/7")));
    // After the mismatch no file remains in the folder, partial or complete.
    QVERIFY(QDir(m_downloadFolder).entryList(QDir::Files).isEmpty());
    QVERIFY(!m_worker->installerReady());
}

void TestUpgradeController::fileName_data()
{
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QByteArray>("appName");
    QTest::addColumn<QString>("expectedName");

    QTest::newRow("quoted name") << QByteArray("attachment; filename=\"Pylo Setup 2.exe\"")
                                 << QByteArray("App.exe") << QStringLiteral("Pylo Setup 2.exe");
    QTest::newRow("token name") << QByteArray("attachment; filename=PyloSetup.exe")
                                << QByteArray("App.exe") << QStringLiteral("PyloSetup.exe");
    // When both forms are present, filename* wins. Its percent-encoded UTF-8 bytes decode to one
    // accented letter.
    QTest::newRow("extended name") << QByteArray("attachment; filename=\"x.exe\"; filename*=UTF-8''Pylo%C3%A9.exe")
                                   << QByteArray("App.exe") << QStringLiteral("Pylo\u00e9.exe");
    QTest::newRow("no header, app name") << QByteArray() << QByteArray("App.exe")
                                         << QStringLiteral("App.exe");
    // With no header and an empty app name, the file is saved as "download".
    QTest::newRow("neither") << QByteArray() << QByteArray() << QStringLiteral("download");
    QTest::newRow("traversal") << QByteArray("attachment; filename=\"../../../evil.sh\"")
                               << QByteArray("App.exe") << QStringLiteral("evil.sh");
    QTest::newRow("backslash traversal") << QByteArray("attachment; filename=\"..\\\\..\\\\evil.exe\"")
                                         << QByteArray("App.exe") << QStringLiteral("evil.exe");
    QTest::newRow("absolute") << QByteArray("attachment; filename=\"/etc/passwd\"")
                              << QByteArray("App.exe") << QStringLiteral("passwd");
    // A name that is nothing but ".." is dropped and the app name is used instead.
    QTest::newRow("dot dot only") << QByteArray("attachment; filename=\"..\"")
                                  << QByteArray("App.exe") << QStringLiteral("App.exe");
    // The app name from the offer is reduced to its last component as well.
    QTest::newRow("traversal in app name") << QByteArray() << QByteArray("../App.exe")
                                           << QStringLiteral("App.exe");
}

void TestUpgradeController::fileName()
{
    QFETCH(QByteArray, disposition);
    QFETCH(QByteArray, appName);
    QFETCH(QString, expectedName);

    m_server->setAnswer(kVersionPath, answer(offer(7, appName)));
    m_server->setAnswer(QStringLiteral("/api/download/md5/7"), answer(md5Of(kInstaller)));
    m_server->setAnswer(QStringLiteral("/api/download/file/7"), installerAnswer(disposition));
    _makeWorker(serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base()));
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);
    QCOMPARE(_runQuery(), 11);
    QCOMPARE(_runDownload(), 13);

    QCOMPARE(QDir(m_downloadFolder).entryList(QDir::Files), QStringList({expectedName}));
    // 0x0077 covers the group and other bits of QFileDevice::Permissions, so both the folder and
    // the file must be readable and writable by the owner only.
    QCOMPARE(QFileInfo(m_downloadFolder).permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(m_downloadFolder + u'/' + expectedName).permissions() & 0x0077,
             QFileDevice::Permissions());
    // Nothing landed next to the download folder or in the public folder.
    QCOMPARE(QDir(m_env->publicDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("Pylo")}));
    QCOMPARE(QDir(m_env->publicDir() + QStringLiteral("/Pylo")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("Upgrade")}));
}

void TestUpgradeController::writeFailureIsState14()
{
    m_server->setAnswer(kVersionPath, answer(offer(7)));
    m_server->setAnswer(QStringLiteral("/api/download/md5/7"), answer(md5Of(kInstaller)));
    m_server->setAnswer(QStringLiteral("/api/download/file/7"), installerAnswer());
    // A folder where the installer should go cannot be replaced by a file.
    QVERIFY(QDir().mkpath(m_downloadFolder + QStringLiteral("/PyloSetup.exe")));
    _makeWorker(serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base()));
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);
    QCOMPARE(_runQuery(), 11);

    // A failed local write is 14, kept apart from the download failures that give 15.
    QCOMPARE(_runDownload(), 14);
    // The blocking folder is left as it was: the worker does not remove what it could not replace.
    QVERIFY(QFileInfo(m_downloadFolder + QStringLiteral("/PyloSetup.exe")).isDir());
    QVERIFY(!m_worker->installerReady());
}

void TestUpgradeController::abortDuringDownload()
{
    m_server->setAnswer(kVersionPath, answer(offer(7)));
    m_server->setAnswer(QStringLiteral("/api/download/md5/7"), answer(md5Of(kInstaller)));
    UpdateTestAnswer half = installerAnswer();
    // The server sends half of the body and then holds the connection open, so the download stays
    // in progress until it is aborted.
    half.mode = UpdateTestAnswer::HalfThenStall;
    m_server->setAnswer(QStringLiteral("/api/download/file/7"), half);
    _makeWorker(serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base()));
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);
    QCOMPARE(_runQuery(), 11);

    QSignalSpy states(this, &TestUpgradeController::state);
    QMetaObject::invokeMethod(m_worker, "startToDownloadUpgrade", Qt::QueuedConnection);
    // The server has sent half of the installer and waits.
    QVERIFY(_waitForRequest(QStringLiteral("/api/download/file/7")));
    // No state before the abort, since the transfer is neither done nor failed.
    QVERIFY(states.isEmpty());
    QVERIFY(m_worker->isBusy());
    // setup is refused with -1 while a step runs, so the version or settings cannot change under a
    // running download.
    QCOMPARE(m_worker->setup(QStringLiteral("v9"), 1, false), -1);

    QMetaObject::invokeMethod(m_worker, "abortDownload", Qt::QueuedConnection);
    QVERIFY(states.wait(30000));
    QCOMPARE(states.takeFirst().at(0).toInt(), 15);
    QVERIFY(!m_worker->isBusy());
    // The aborted download leaves no partial installer at the target path.
    QVERIFY(!QFileInfo::exists(m_downloadFolder + QStringLiteral("/PyloSetup.exe")));
}

void TestUpgradeController::installerSizeLimit_data()
{
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("expectedState");
    // The limit is inclusive: 77824 bytes pass when the limit is 77824, and fail when it is 77823.
    QTest::newRow("at the limit") << qint64(kInstaller.size()) << 13;
    QTest::newRow("one byte over") << qint64(kInstaller.size() - 1) << 15;
    // A limit far below the offer's AppSize fails as well.
    QTest::newRow("far over") << qint64(1000) << 15;
}

void TestUpgradeController::installerSizeLimit()
{
    QFETCH(qint64, maxBytes);
    QFETCH(int, expectedState);

    m_server->setAnswer(kVersionPath, answer(offer(7)));
    m_server->setAnswer(QStringLiteral("/api/download/md5/7"), answer(md5Of(kInstaller)));
    m_server->setAnswer(QStringLiteral("/api/download/file/7"), installerAnswer());
    UpgradeServerSettings settings =
        serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base());
    settings.maxInstallerBytes = maxBytes;
    _makeWorker(settings);
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);
    QCOMPARE(_runQuery(), 11);

    QCOMPARE(_runDownload(), expectedState);
    QVERIFY(!m_worker->isBusy());
    const QStringList expectedFiles =
        expectedState == 13 ? QStringList({QStringLiteral("PyloSetup.exe")}) : QStringList();
    // Hidden entries are listed too, so that no temporary file survives a download refused for its
    // size.
    QCOMPARE(QDir(m_downloadFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             expectedFiles);
    QCOMPARE(m_worker->installerReady(), expectedState == 13);
}

void TestUpgradeController::stalledServerTimesOut()
{
    UpdateTestAnswer stall;
    stall.mode = UpdateTestAnswer::Stall;
    m_server->setAnswer(kVersionPath, stall);
    UpgradeServerSettings settings =
        serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base());
    // 300 ms is far below the server's stall, so both addresses time out. The requests recorded
    // per address show that each was still tried once.
    settings.requestTimeoutMs = 300;
    _makeWorker(settings);
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);
    QCOMPARE(_runQuery(), 12);
    // One request for each address: the stalled main address is followed by one try at the
    // fallback.
    QCOMPARE(m_server->requests().size(), 2);

    // A stalled checksum request ends the download the same way.
    m_server->setAnswer(kVersionPath, answer(offer(7)));
    m_server->setAnswer(QStringLiteral("/api/download/md5/7"), stall);
    // The same worker can run a new query after a failed one.
    QCOMPARE(_runQuery(), 11);
    QCOMPARE(_runDownload(), 15);
    // The download ends at the stalled checksum request, and the installer is never requested.
    QVERIFY(!m_server->requests().contains(QStringLiteral("/api/download/file/7")));
}

// Each way a download fails is named for the user, and whether the update
// server answered at all.
void TestUpgradeController::downloadFailureNamesItsCause_data()
{
    QTest::addColumn<QByteArray>("md5Answer");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<bool>("serverGone");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("answered");

    const QByteArray digest = md5Of(kInstaller);
    // fileMode is stored as int, because the data column needs a type QtTest can hold.
    const int complete = UpdateTestAnswer::Complete;
    // A limit equal to the installer size, which the size-limit test shows is still accepted.
    const qint64 noLimit = qint64(kInstaller.size());
    QTest::newRow("checksum mismatch")
        << md5Of("other") << complete << noLimit << false
        << "the downloaded file does not match the update server's checksum" << true;
    // "none" is not a 32-character hex digest, so the answer counts as holding no checksum.
    QTest::newRow("no checksum") << QByteArray("none") << complete << noLimit << false
                                 << "the update server's checksum answer holds no checksum" << true;
    QTest::newRow("size limit")
        << digest << complete << qint64(1000) << false
        << "the installer is larger than UpdateMaxInstallerSize (1000 bytes)" << true;
    QTest::newRow("connection closed")
        << digest << int(UpdateTestAnswer::HalfThenClose) << noLimit << false
        << "the update server closed the connection before the transfer was "
           "complete"
        << true;
    // The timeout of 300 ms set in the test appears in the message, together with the name of its
    // setting.
    QTest::newRow("transfer stalled")
        << digest << int(UpdateTestAnswer::HalfThenStall) << noLimit << false
        << "the update server did not answer for 300 ms (UpdateRequestTimeout)" << true;
    QTest::newRow("server not reached") << digest << complete << noLimit << true
                                        << "the update server could not be reached: " << false;
}

void TestUpgradeController::downloadFailureNamesItsCause()
{
    QFETCH(QByteArray, md5Answer);
    QFETCH(int, fileMode);
    QFETCH(qint64, maxBytes);
    QFETCH(bool, serverGone);
    QFETCH(QString, cause);
    QFETCH(bool, answered);

    m_server->setAnswer(QStringLiteral("/api/download/md5/7"), answer(md5Answer));
    UpdateTestAnswer file = installerAnswer();
    file.mode = UpdateTestAnswer::Mode(fileMode);
    m_server->setAnswer(QStringLiteral("/api/download/file/7"), file);
    UpgradeServerSettings settings =
        serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base());
    settings.maxInstallerBytes = maxBytes;
    settings.requestTimeoutMs = 300;
    _makeWorker(settings);
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);
    // The offer is stored directly instead of being queried, so closing the server affects only
    // the download.
    QVERIFY(m_worker->saveVersionInfo(QString::fromUtf8(offer(7))));
    if (serverGone)
        m_server->close();

    QCOMPARE(_runDownload(), 15);
    const UpgradeFailure failure = m_worker->lastFailure();
    // Every row must match its cause exactly, except the unreached server, whose text goes on with
    // a cause the test does not fix.
    QVERIFY2(failure.cause.startsWith(cause) && (serverGone || failure.cause == cause),
             qPrintable(failure.cause));
    QCOMPARE(failure.serverAnswered, answered);
    QVERIFY(QDir(m_downloadFolder).entryList(QDir::Files).isEmpty());
}

// "Not confirmed" needs an answer; a server that was not reached is told
// apart from one that answered with an error.
void TestUpgradeController::queryFailureTellsWhetherTheServerAnswered_data()
{
    QTest::addColumn<bool>("serverGone");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("answered");
    QTest::newRow("server error") << false << "the update server answered with an error: " << true;
    QTest::newRow("server not reached")
        << true << "the update server could not be reached: " << false;
}

void TestUpgradeController::queryFailureTellsWhetherTheServerAnswered()
{
    QFETCH(bool, serverGone);
    QFETCH(QString, cause);
    QFETCH(bool, answered);

    // The body is plain text sent with status 500, so the failure comes from the status and not
    // from the body.
    m_server->setAnswer(kVersionPath, answer("broken", 500));
    _makeWorker(serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base()));
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);
    // Closing the server after setup makes the query fail to connect instead of receiving the 500.
    if (serverGone)
        m_server->close();
    QCOMPARE(_runQuery(), 12);
    const UpgradeFailure failure = m_worker->lastFailure();
    QVERIFY2(failure.cause.startsWith(cause), qPrintable(failure.cause));
    QCOMPARE(failure.serverAnswered, answered);

    // A query that gets its answer leaves no cause behind.
    if (serverGone)
        return;
    m_server->setAnswer(kVersionPath, answer(offer(7)));
    QCOMPARE(_runQuery(), 11);
    // A successful query clears the cause of the earlier failure.
    QVERIFY(m_worker->lastFailure().cause.isEmpty());
}

void TestUpgradeController::startsOnlyWhenIdleAndAnswered()
{
    _makeWorker(serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base()));
    QSignalSpy states(this, &TestUpgradeController::state);

    // No answer held: a download request is ignored.
    QMetaObject::invokeMethod(m_worker, "startToDownloadUpgrade", Qt::QueuedConnection);
    // Flushing runs the queued call, so the lack of a state shows the request was ignored, not
    // merely still pending.
    _flushWorker();
    QVERIFY(!m_worker->isBusy());
    QVERIFY(states.isEmpty());
    QVERIFY(m_server->requests().isEmpty());

    // While a query runs, a second query and a download are ignored.
    UpdateTestAnswer stall;
    stall.mode = UpdateTestAnswer::Stall;
    m_server->setAnswer(kVersionPath, stall);
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);
    // An offer is saved first, so the queued download is refused only because a query is running,
    // not for lack of an answer.
    m_worker->saveVersionInfo(QString::fromUtf8(offer(7)));
    // Two queries and a download are queued back to back. Only the first starts, and stalls on the
    // server.
    QMetaObject::invokeMethod(m_worker, "startGetUpgradeInfo", Qt::QueuedConnection);
    QMetaObject::invokeMethod(m_worker, "startGetUpgradeInfo", Qt::QueuedConnection);
    QMetaObject::invokeMethod(m_worker, "startToDownloadUpgrade", Qt::QueuedConnection);
    QVERIFY(_waitForRequest(kVersionPath));
    // One request: the second query did not start, and the download did not reach the server.
    QCOMPARE(m_server->requests().size(), 1);
    QVERIFY(m_worker->isBusy());
    QCOMPARE(m_worker->setup(QStringLiteral("v9"), 1, false), -1);
    // The running query has not replaced the saved offer.
    QVERIFY(m_worker->versionInfo());
}

void TestUpgradeController::installStartsCheckedInstaller()
{
    m_server->setAnswer(kVersionPath, answer(offer(7)));
    m_server->setAnswer(QStringLiteral("/api/download/md5/7"), answer(md5Of(kInstaller)));
    m_server->setAnswer(QStringLiteral("/api/download/file/7"), installerAnswer());
    _makeWorker(serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base()));
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);
    QCOMPARE(_runQuery(), 11);
    QSignalSpy progressSpy(this, &TestUpgradeController::progress);
    QCOMPARE(_runDownload(), 13);
    // Progress relays queued after the final state are delivered here, so the last one recorded is
    // the final one.
    QCoreApplication::processEvents();
    QVERIFY(!progressSpy.isEmpty());
    // The final progress reports 77824 of 77824 bytes received.
    QCOMPARE(progressSpy.last().at(0).toLongLong(), qint64(kInstaller.size()));
    QCOMPARE(progressSpy.last().at(1).toLongLong(), qint64(kInstaller.size()));
    const QString cwd = QDir::currentPath();

    QSignalSpy closes(this, &TestUpgradeController::closeApp);
    QMetaObject::invokeMethod(m_worker, "startToInstall", Qt::QueuedConnection);
    QVERIFY(closes.wait(30000));
    // The close request carries a delay of 0 ms.
    QCOMPARE(closes.takeFirst().at(0).toInt(), 0);
    QCOMPARE(m_launcher->opened(), QStringList({m_downloadFolder + QStringLiteral("/PyloSetup.exe")}));
    // Starting the installer leaves the test process's working directory unchanged.
    QCOMPARE(QDir::currentPath(), cwd);
}

void TestUpgradeController::installRefusedByHandlerLeavesDesktopCopy_data()
{
    QTest::addColumn<bool>("desktopExists");
    QTest::addColumn<bool>("nameTaken");
    QTest::addColumn<QString>("expectedCopy");
    QTest::newRow("desktop free") << true << false << QStringLiteral("Desktop/PyloSetup.exe");
    // When the Desktop already holds a file of that name, the copy is saved with the suffix " (2)"
    // before the extension.
    QTest::newRow("name taken") << true << true << QStringLiteral("Desktop/PyloSetup (2).exe");
    // No copy: the message names the saved installer.
    QTest::newRow("no desktop") << false << false << QStringLiteral("public/Pylo/Upgrade/PyloSetup.exe");
}

void TestUpgradeController::installRefusedByHandlerLeavesDesktopCopy()
{
    QFETCH(bool, desktopExists);
    QFETCH(bool, nameTaken);
    QFETCH(QString, expectedCopy);

    m_server->setAnswer(kVersionPath, answer(offer(7)));
    m_server->setAnswer(QStringLiteral("/api/download/md5/7"), answer(md5Of(kInstaller)));
    m_server->setAnswer(QStringLiteral("/api/download/file/7"), installerAnswer());
    // Desktop sits under the temporary root, which init made HOME.
    const QString desktop = m_env->root() + QStringLiteral("/Desktop");
    if (desktopExists)
        QVERIFY(QDir().mkpath(desktop));
    const QString older = desktop + QStringLiteral("/PyloSetup.exe");
    if (nameTaken) {
        QFile file(older);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("older installer");
    }
    // The launcher refuses, so the install cannot start and the worker must send its message
    // instead.
    _makeWorker(serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base()),
                true, false);
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);
    QCOMPARE(_runQuery(), 11);
    QCOMPARE(_runDownload(), 13);

    QSignalSpy closes(this, &TestUpgradeController::closeApp);
    QSignalSpy messages(this, &TestUpgradeController::manualInstall);
    QSignalSpy notStartedSpy(this, &TestUpgradeController::notStarted);
    QMetaObject::invokeMethod(m_worker, "startToInstall", Qt::QueuedConnection);
    QVERIFY(notStartedSpy.wait(30000));
    // Whether the application ends is the upgrade client's choice.
    QVERIFY(closes.isEmpty());
    QCOMPARE(messages.count(), 1);
    // expectedCopy is relative to the temporary root. In the no-desktop row it names the installer
    // saved in the download folder.
    const QString copy = m_env->root() + u'/' + expectedCopy;
    QCOMPARE(
        messages.at(0).at(0).toString(),
        QStringLiteral("You need to be an administrator of this computer to upgrade "
                       "PyloVKT software. The installer was not started: the stand-in refused it.\n"
                       "Install it from the downloaded copy:\n")
            + copy);
    // What the message names is this installer.
    QFile file(copy);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kInstaller);
    if (nameTaken) {
        QFile kept(older);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("older installer"));
    }
    // The Desktop is not created when it was missing.
    QCOMPARE(QFileInfo::exists(desktop), desktopExists);
}

void TestUpgradeController::installRefusesChangedOrMissingInstaller()
{
    m_server->setAnswer(kVersionPath, answer(offer(7)));
    m_server->setAnswer(QStringLiteral("/api/download/md5/7"), answer(md5Of(kInstaller)));
    m_server->setAnswer(QStringLiteral("/api/download/file/7"), installerAnswer());
    _makeWorker(serverSettings(m_server->base(QStringLiteral("localhost")), m_server->base()));
    m_worker->setup(QStringLiteral("v1.2.3"), 1, false);
    QCOMPARE(_runQuery(), 11);
    QCOMPARE(_runDownload(), 13);

    // Changed on disk after the download: not started.
    const QString saved = m_downloadFolder + QStringLiteral("/PyloSetup.exe");
    {
        QFile file(saved);
        QVERIFY(file.open(QIODevice::Append));
        file.write("tampered");
    }
    // installerReady reflects the file on disk: appending bytes after the download makes it false.
    QVERIFY(!m_worker->installerReady());
    QSignalSpy closes(this, &TestUpgradeController::closeApp);
    QSignalSpy notStartedSpy(this, &TestUpgradeController::notStarted);
    // The changed installer is not handed to the launcher, and installNotStarted is sent instead.
    QMetaObject::invokeMethod(m_worker, "startToInstall", Qt::QueuedConnection);
    QVERIFY(notStartedSpy.wait(30000));
    QVERIFY(m_launcher->opened().isEmpty());

    // Missing: not started either, and said so, so that whoever waits for
    // the start hears of it.
    QVERIFY(QFile::remove(saved));
    // The spy is cleared, so the next wait needs a new signal from the missing-file case.
    notStartedSpy.clear();
    QMetaObject::invokeMethod(m_worker, "startToInstall", Qt::QueuedConnection);
    QVERIFY(notStartedSpy.wait(30000));
    QVERIFY(closes.isEmpty());
    QVERIFY(m_launcher->opened().isEmpty());
}

void TestUpgradeController::baseAddressesMustBePlainHttps_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("valid");

    // Valid bases are https with a host and, optionally, a port and a trailing slash.
    QTest::newRow("host") << QStringLiteral("https://update.example.com") << true;
    QTest::newRow("address and port") << QStringLiteral("https://192.0.2.7:8443") << true;
    QTest::newRow("trailing slash") << QStringLiteral("https://update.example.com/") << true;
    // http, a path, user info, a query and an empty string are each rejected.
    QTest::newRow("plain http") << QStringLiteral("http://update.example.com") << false;
    QTest::newRow("with path") << QStringLiteral("https://update.example.com/x") << false;
    QTest::newRow("with user") << QStringLiteral("https://me@update.example.com") << false;
    QTest::newRow("with query") << QStringLiteral("https://update.example.com?a=b") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestUpgradeController::baseAddressesMustBePlainHttps()
{
    QFETCH(QString, base);
    QFETCH(bool, valid);

    UpgradeServerSettings settings = serverSettings(base, base);
    // Both boolean forms of base are checked, and both must agree with the row's validity.
    QCOMPARE(settings.base(false, false).isValid(), valid);
    QCOMPARE(settings.base(false, true).isValid(), valid);
}

// A QCoreApplication main, enough for sockets, threads and event loops without a GUI. The moc
// include is required because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestUpgradeController)
#include "tst_upgradecontroller.moc"
