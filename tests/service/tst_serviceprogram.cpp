#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "model/DataSetXml.h"
#include "model/DevListXml.h"
#include "model/GroupData.h"
#include "model/ServerInfoParam.h"
#include "model/UserData.h"
#include "server/AccessPolicy.h"
#include "storage/LocalStorage.h"
#include "tests/service/ServiceClientSessions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CrashedDatabase.h"
#include "tests/support/HttpsTestClient.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestRecords.h"
#include "tests/support/ThrowAwayAccount.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>
#include <array>

#include <csignal>
#include <memory>
#include <tuple>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// What the foreground run writes after its listening line while the
// programs of ServiceClientSessions::play() work: the refusal of the
// General user's write, then its stop.
constexpr char kRefusalAndStopLines[] =
    "RequestMapper::service refused /Quenta/v1/DataStorage/AccessData for user \"gen\" (no permission)\n"
    "RequestMapper: deleted\nmain exit 0\n";
}

// The real PyloDBService with the real server core, in a throw-away public
// folder and system root. Every start costs the program's two-second pause,
// so each test starts it once.
class TestServiceProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void foregroundServesUntilSigterm();
    void foregroundOnTakenPortFails();
    void foregroundConsoleWhilePolled_data();
    void foregroundConsoleWhilePolled();
    void serviceRunUsesSystemScope();
    void switchesPrepareNoScope_data();
    void switchesPrepareNoScope();
    void unusableDatabaseStopsTheStart_data();
    void unusableDatabaseStopsTheStart();
    void fullDiskStopsTheStart_data();
    void fullDiskStopsTheStart();

private:
    static bool writeDatabase(const QString &path);
    static bool writeOurDatabase(const QString &path, const QString &journalMode);
    static void verifyRefusedStart(ChildProcess &service, QFile &file, const QByteArray &before);
    static QString programPath() { return QStringLiteral(PYLO_SERVICE_PROGRAM); }
    static bool pointListenerAt(const QString &iniPath, quint16 port);
    static bool preparePublicScope(quint16 port);
    static void verifyLoginInfo(quint16 port, const QString &caFile);
    static QStringList entriesBelow(const QString &folder);
    // What stands where the system scope's ini would be below a switch's
    // working folder.
    enum class Ini { None, Fifo, Link };
    // A run of the program with a switch, in a folder of its own, and what
    // that folder held before the run.
    struct SwitchRun
    {
        QTemporaryDir dir;
        QStringList before;
        ChildProcess process;
    };
    void startSwitch(SwitchRun &run, const QStringList &arguments, Ini ini);
    static void placeIni(const QString &folder, Ini ini);

    // Root runs the switches as a throw-away account: its runs of -u, -t
    // and -i would change the machine's service.
    std::unique_ptr<ThrowAwayAccount> m_account;
};

void TestServiceProgram::initTestCase()
{
    QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    if (::geteuid() == 0) {
        m_account = std::make_unique<ThrowAwayAccount>();
        QVERIFY2(m_account->isValid(), qPrintable(m_account->errorText()));
    }
}

void TestServiceProgram::cleanupTestCase()
{
    m_account.reset();
    curl_global_cleanup();
}

bool TestServiceProgram::pointListenerAt(const QString &iniPath, quint16 port)
{
    const std::unique_ptr<QSettings> settings = ConfigHandler::openIni(iniPath);
    settings->setValue(QStringLiteral("listener/host"), QStringLiteral("127.0.0.1"));
    settings->setValue(QStringLiteral("listener/port"), QString::number(port));
    return ConfigHandler::syncSettings(*settings);
}

// The public scope as the program's first run makes it: the template ini
// from the program's folder and a generated key pair; then the port moved
// to a free one.
bool TestServiceProgram::preparePublicScope(quint16 port)
{
    ConfigHandler::setProgramFolder(QFileInfo(programPath()).absolutePath());
    ConfigHandler::setLocalScope(false);
    const QString iniPath = ConfigHandler::path(false);
    if (iniPath != ConfigHandler::publicFolderPath() + QStringLiteral("/pylo_public.ini"))
        return false;
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(iniPath);
    // The template, not an ini made from nothing.
    if (ini->value(QStringLiteral("Daemon/DaemonPort")).toString() != QStringLiteral("8080"))
        return false;
    return pointListenerAt(iniPath, port);
}

void TestServiceProgram::verifyLoginInfo(quint16 port, const QString &caFile)
{
    HttpsTest::ClientRequest request;
    request.target = "/Quenta/v1/DataStorage/LoginInfo";
    request.headers = {"Authorization: Basic " + QByteArray("user:secret").toBase64()};
    const HttpsTest::ClientReply reply = HttpsTest::Client(caFile).send(port, request);
    QCOMPARE(reply.result, CURLE_OK);
    QCOMPARE(reply.status, 200L);
    const ServerInfoParam info(QString::fromUtf8(reply.body));
    QCOMPARE(info.value(ServerInfoParam::e_RoleMap), defaultAccessPolicy());
}

void TestServiceProgram::foregroundServesUntilSigterm()
{
    TempEnvironment env;
    QVERIFY(env.isValid());
    const quint16 port = ChildProcess::freePort();
    QVERIFY(preparePublicScope(port));

    ChildProcess service;
    QVERIFY(service.start(programPath(), {QStringLiteral("enable_debug")}));
    QVERIFY2(service.waitForPort(port, 30000), service.output().constData());
    verifyLoginInfo(port, env.publicDir() + QStringLiteral("/ssl/my.cert"));
    if (QTest::currentTestFailed())
        return qWarning("%s", service.output().constData());
    QVERIFY(QFileInfo::exists(env.publicDir() + QStringLiteral("/data.db")));

    QCOMPARE(service.stop(), 0);
    QVERIFY(service.output().contains("main exit 0"));
}

void TestServiceProgram::foregroundOnTakenPortFails()
{
    TempEnvironment env;
    QVERIFY(env.isValid());
    const quint16 port = ChildProcess::freePort();
    QVERIFY(preparePublicScope(port));
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, port));

    ChildProcess service;
    QVERIFY(service.start(programPath(), {QStringLiteral("enable_debug")}));
    const int exitCode = service.waitForExit(30000);
    QVERIFY2(exitCode == 1, service.output().constData());
    // One line, with the reason, though debug lines are on.
    const QByteArray thePort = "port " + QByteArray::number(port);
    const QByteArrayList lines = service.output().split('\n');
    QCOMPARE(std::count_if(lines.begin(), lines.end(),
                           [&thePort](const QByteArray &line) { return line.contains(thePort); }),
             1);
    QVERIFY(service.output().contains("Cannot bind on " + thePort + ": "));
    QVERIFY(service.output().contains("main exit 1"));
}

void TestServiceProgram::foregroundConsoleWhilePolled_data()
{
    QTest::addColumn<QByteArray>("rules");
    QTest::addColumn<int>("seconds");
    // Lines that must be written, each at least as often as given.
    QTest::addColumn<QByteArrayList>("askedLines");
    QTest::addColumn<QList<int>>("askedAtLeast");
    QTest::newRow("as ./run starts it") << QByteArray() << 10 << QByteArrayList() << QList<int>();
    // Two sessions polling; a change of the General user's replaced.
    QTest::newRow("change tracking asked for")
        << QByteArrayLiteral("pylo.tracking.debug=true") << 3
        << QByteArrayList {"DataDiffHandler::getDirtyState", "redundant pre-write"}
        << QList<int> {6, 1};
    // The writes and the import.
    QTest::newRow("requests asked for")
        << QByteArrayLiteral("pylo.server.request.debug=true") << 1
        << QByteArrayList {"distinctDevListXMLver \"1.1\"", "distinctDevListXMLver \"1.0\""}
        << QList<int> {2, 1};
    // The group hidden from the General user; the memberships of missing groups.
    QTest::newRow("storage asked for")
        << QByteArrayLiteral("pylo.storage.debug=true") << 1
        << QByteArrayList {"readUserGroup user_name \"gen\" has no priviliges to read",
                           "RowWriter::insertOwnershipRow refused: no group \"Attic "}
        << QList<int> {1, ServiceClientSessions::kRefusedTies};
}

// The management programs of an administrator and of a General user: a
// login each, the reset of its change buffer, a keep-alive poll a second,
// a write, an import and reads. The console says where the service
// listens, then nothing per poll, request or row unless asked for; its stop
// writes only its own lines.
void TestServiceProgram::foregroundConsoleWhilePolled()
{
    QFETCH(QByteArray, rules);
    QFETCH(int, seconds);
    QFETCH(QByteArrayList, askedLines);
    QFETCH(QList<int>, askedAtLeast);
    TempEnvironment env;
    QVERIFY(env.isValid());
    const quint16 port = ChildProcess::freePort();
    QVERIFY(preparePublicScope(port));
    const QString dbPath = env.publicDir() + QStringLiteral("/data.db");
    QVERIFY(ServiceClientSessions::prepareDatabase(dbPath));
    const QString caFile = env.publicDir() + QStringLiteral("/ssl/my.cert");

    ChildProcess service;
    QProcessEnvironment childEnv = QProcessEnvironment::systemEnvironment();
    childEnv.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (!rules.isEmpty())
        childEnv.insert(QStringLiteral("QT_LOGGING_RULES"), QString::fromLatin1(rules));
    service.setEnvironment(childEnv);
    QVERIFY(service.start(programPath(), {QStringLiteral("enable_debug")}));
    QVERIFY2(service.waitForPort(port, 30000), service.output().constData());
    const QByteArray listens =
        "The database service listens on https://127.0.0.1:" + QByteArray::number(port) + "/\n";
    QTRY_VERIFY2_WITH_TIMEOUT(service.output().endsWith(listens), service.output().constData(),
                              10000);
    const qsizetype started = service.output().size();

    ServiceClientSessions(port, caFile).play(seconds);
    if (QTest::currentTestFailed())
        return qWarning("%s", service.output().constData());
    // Stopped first, so that every line written is read; the stop's own
    // lines count as well.
    QCOMPARE(service.stop(), 0);
    const QByteArray console = service.output().mid(started);

    if (askedLines.isEmpty())
        QCOMPARE(console, QByteArray(kRefusalAndStopLines));
    for (qsizetype asked = 0; asked < askedLines.size(); ++asked)
        QVERIFY2(console.count(askedLines.at(asked)) >= askedAtLeast.at(asked),
                 console.constData());
}

// Without a switch the program is the service: system scope below its
// working directory, nothing of the public scope touched, SIGINT stops it.
void TestServiceProgram::serviceRunUsesSystemScope()
{
    TempEnvironment env;
    QVERIFY(env.isValid());
    const QString workDir = env.root() + QStringLiteral("/work");
    QVERIFY(ConfigHandler::initSysScope(workDir));
    const QString scopeDir = workDir + QStringLiteral("/Pylo/Kestrum_DB_Server");
    const quint16 port = ChildProcess::freePort();
    QVERIFY(pointListenerAt(scopeDir + QStringLiteral("/pylo.ini"), port));

    ChildProcess service;
    service.setWorkingDirectory(workDir);
    QVERIFY(service.start(programPath(), {}));
    QVERIFY2(service.waitForPort(port, 30000), service.output().constData());
    // Each request reads settings; the system scope is prepared once.
    for (int request = 0; request < 3; ++request)
        verifyLoginInfo(port, scopeDir + QStringLiteral("/ssl/my.cert"));
    if (QTest::currentTestFailed())
        return qWarning("%s", service.output().constData());
    QVERIFY(QFileInfo::exists(scopeDir + QStringLiteral("/data.db")));
    QVERIFY2(service.output().count("ConfigHandler::initSysScope basepath") == 1,
             service.output().constData());
    QVERIFY2(service.output().contains("DB file is located at Pylo/Kestrum_DB_Server/data.db"),
             service.output().constData());
    QVERIFY(QDir(env.publicDir()).isEmpty());

    QCOMPARE(::kill(pid_t(service.pid()), SIGINT), 0);
    QCOMPARE(service.waitForExit(30000), 0);
    QVERIFY(service.output().contains("main exit 0"));
}

// Every file and folder below `folder`, relative to it, sorted.
QStringList TestServiceProgram::entriesBelow(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

void TestServiceProgram::switchesPrepareNoScope_data()
{
    QTest::addColumn<QStringList>("arguments");
    // What the run says, showing that it did what the switch asks.
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<int>("exitCode");
    // What the run makes below the test's folder: only the install makes
    // anything, the registration of its back end (the plain one in the
    // account's state folder).
    QTest::addColumn<QStringList>("made");
    const QString state = QStringLiteral("xdg/state/pylo-kestrum-db-service");
    QTest::newRow("-h") << QStringList {"-h"} << QByteArray("-h(elp)") << 0 << QStringList();
    QTest::newRow("-v") << QStringList {"-v"} << QByteArray("State: not installed") << 0
                        << QStringList();
    QTest::newRow("-t") << QStringList {"-t"} << QByteArray("is not running") << 1
                        << QStringList();
    QTest::newRow("-u") << QStringList {"-u"} << QByteArray("not installed") << 1
                        << QStringList();
    QTest::newRow("-c") << QStringList {"-c", "5"} << QByteArray("not installed") << 1
                        << QStringList();
    QTest::newRow("-p") << QStringList {"-p"} << QByteArray("cannot be paused") << 1
                        << QStringList();
    QTest::newRow("-r") << QStringList {"-r"} << QByteArray("cannot be paused") << 1
                        << QStringList();
    QTest::newRow("-i") << QStringList {"-i"} << QByteArray("is installed") << 0
                        << QStringList {
                               state,
                               state + QStringLiteral("/pylo-kestrum-db-service.registration")};
}

// The switches other than a run as the service only read the
// configuration, and nothing of it below the folder they run in: run in an
// empty folder, with a home, public folder, system root and XDG folders of
// their own, none makes a scope (no ini, no key pair) or any other file,
// none prints what the configuration's preparation says or where a
// database would be. The install makes its registration alone. A FIFO
// where the system scope's ini would be holds none of them; a link there
// to an ini that would silence the program's debug lines is not read. The
// three runs of a switch run at once.
void TestServiceProgram::switchesPrepareNoScope()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, said);
    QFETCH(int, exitCode);
    QFETCH(QStringList, made);
    const std::array<std::pair<Ini, QByteArray>, 3> inis = {
        {{Ini::None, "no ini"}, {Ini::Fifo, "a FIFO as the ini"}, {Ini::Link, "a link as the ini"}}};
    std::array<SwitchRun, 3> runs;
    for (size_t index = 0; index < inis.size(); ++index) {
        startSwitch(runs[index], arguments, inis[index].first);
        if (QTest::currentTestFailed())
            return;
    }
    for (size_t index = 0; index < inis.size(); ++index) {
        SwitchRun &run = runs[index];
        // A run held by the FIFO is ended when `run` goes.
        const int exited = run.process.waitForExit(30000);
        const QByteArray output = inis[index].second + ":\n" + run.process.output();
        QVERIFY2(output.contains("main exit "), output.constData());
        QVERIFY2(exited == exitCode, output.constData());
        QVERIFY2(output.contains(said), output.constData());
        QVERIFY2(!output.contains("ConfigHandler"), output.constData());
        QVERIFY2(!output.contains("DB file is located"), output.constData());
        QStringList expected = run.before + made;
        expected.sort();
        QCOMPARE(entriesBelow(run.dir.path()), expected);
    }
}

// Starts the program with `arguments` in a folder of its own (as the
// throw-away account when root), `ini` standing where the system scope's
// ini would be below its working folder.
void TestServiceProgram::startSwitch(SwitchRun &run, const QStringList &arguments, Ini ini)
{
    QTemporaryDir &dir = run.dir;
    QVERIFY(dir.isValid());
    const QStringList folders = {"work",       "home",     "public",    "system",    "tmp",
                                 "xdg/config", "xdg/data", "xdg/cache", "xdg/state", "xdg/runtime"};
    for (const QString &folder : folders)
        QVERIFY(QDir(dir.path()).mkpath(folder));
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("xdg/runtime")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    placeIni(dir.path(), ini);
    if (QTest::currentTestFailed())
        return;
    if (m_account)
        QVERIFY(m_account->giveTree(dir.path()));
    run.before = entriesBelow(dir.path());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QList<std::pair<const char *, const char *>> variables = {
        {"HOME", "home"},
        {"PUBLIC", "public"},
        {"SystemRoot", "system"},
        {"TMPDIR", "tmp"},
        {"XDG_CONFIG_HOME", "xdg/config"},
        {"XDG_DATA_HOME", "xdg/data"},
        {"XDG_CACHE_HOME", "xdg/cache"},
        {"XDG_STATE_HOME", "xdg/state"},
        {"XDG_RUNTIME_DIR", "xdg/runtime"}};
    for (const auto &[name, folder] : variables)
        environment.insert(QString::fromLatin1(name), dir.filePath(QString::fromLatin1(folder)));
    environment.insert(QStringLiteral("USERNAME"), QStringLiteral("pylo-test"));
    // It would rank above the rules of the linked ini.
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    run.process.setEnvironment(environment);
    run.process.setWorkingDirectory(dir.filePath(QStringLiteral("work")));
    if (m_account) {
        const uid_t uid = m_account->uid();
        const gid_t gid = m_account->gid();
        run.process.setChildSetup([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0
                || ::setresuid(uid, uid, uid) != 0)
                ::_exit(126);
        });
    }
    QVERIFY(run.process.start(programPath(), arguments));
}

// Puts in the working folder below `folder`, where the system scope's ini
// would be, what `ini` says: a FIFO, or a link to an ini beside the working
// folder whose logging rules turn the program's debug lines off.
void TestServiceProgram::placeIni(const QString &folder, Ini ini)
{
    if (ini == Ini::None)
        return;
    const QString scope = folder + QStringLiteral("/work/Pylo/Kestrum_DB_Server");
    QVERIFY(QDir().mkpath(scope));
    const QByteArray iniPath = QFile::encodeName(scope + QStringLiteral("/pylo.ini"));
    if (ini == Ini::Fifo) {
        QCOMPARE(::mkfifo(iniPath.constData(), 0600), 0);
        return;
    }
    const QString target = folder + QStringLiteral("/silent.ini");
    QFile silent(target);
    QVERIFY(silent.open(QIODevice::WriteOnly));
    QVERIFY(silent.write("[Logging]\nRules=*.debug=false\n") > 0);
    silent.close();
    QCOMPARE(::symlink(QFile::encodeName(target).constData(), iniPath.constData()), 0);
}

// A small SQLite database of a few dozen pages, none of them ours.
bool TestServiceProgram::writeDatabase(const QString &path)
{
    const QString name = QStringLiteral("unusable");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QSqlQuery query(db);
        ok = db.open() && query.exec(QStringLiteral("CREATE TABLE filler (text TEXT)"));
        for (int i = 0; ok && i < 300; ++i)
            ok = query.exec(QStringLiteral("INSERT INTO filler VALUES ('%1')")
                                .arg(QString(400, QChar('a' + i % 26))));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

void TestServiceProgram::unusableDatabaseStopsTheStart_data()
{
    // SQLite's reason, then the driver's, each readable on its own.
    const auto reason = [](int code) { return QString::fromUtf8(sqlite3_errstr(code)) + " ("; };
    const passwd *account = ::getpwuid(::getuid());
    QVERIFY(account);
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("says");
    QTest::newRow("damaged pages") << QStringLiteral("pages") << reason(SQLITE_CORRUPT);
    QTest::newRow("no database") << QStringLiteral("garbage") << reason(SQLITE_NOTADB);
    QTest::newRow("truncated") << QStringLiteral("truncated") << reason(SQLITE_CORRUPT);
    QTest::newRow("truncated, its log beside it")
        << QStringLiteral("truncated crash") << QStringLiteral("the database file is damaged: ");
    QTest::newRow("truncated, WAL mode") << QStringLiteral("truncated wal") << reason(SQLITE_CORRUPT);
    QTest::newRow("read-only")
        << QStringLiteral("read-only")
        << QStringLiteral("is read-only for the account \"%1\": make it writable for that account")
               .arg(QString::fromLocal8Bit(account->pw_name));
}

// Whatever is wrong with the database, the program says so, ends with a
// failure and leaves the file exactly as it was, with nothing made beside it.
void TestServiceProgram::unusableDatabaseStopsTheStart()
{
    QFETCH(QString, damage);
    QFETCH(QString, says);
    TempEnvironment env;
    QVERIFY(env.isValid());
    const quint16 port = ChildProcess::freePort();
    QVERIFY(preparePublicScope(port));
    const QString dbPath = env.publicDir() + QStringLiteral("/data.db");
    if (damage == QLatin1String("truncated crash"))
        QVERIFY(CrashedDatabase::leave(env.publicDir() + QStringLiteral("/live.db"), dbPath, 5));
    else if (damage == QLatin1String("truncated wal"))
        QVERIFY(writeOurDatabase(dbPath, QStringLiteral("wal")));
    else
        QVERIFY(writeDatabase(dbPath));
    QFile file(dbPath);
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (damage == QLatin1String("pages")) {
        QVERIFY(file.seek(3 * 4096));
        file.write(QByteArray(2048, '\x5a'));
    } else if (damage == QLatin1String("garbage")) {
        QVERIFY(file.resize(0));
        file.write(QByteArray(8192, '\x5a'));
    } else if (damage.startsWith(QLatin1String("truncated"))) {
        QVERIFY(file.resize(file.size() / 2));
    }
    file.close();
    if (damage == QLatin1String("read-only"))
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const QStringList filesBefore = CrashedDatabase::checksums(dbPath);

    ChildProcess service;
    QString program = programPath();
    QStringList arguments {QStringLiteral("enable_debug")};
    if (::geteuid() == 0) {
        // Root may write any file: without this capability the file's
        // permissions hold for it too.
        arguments.prepend(program);
        arguments = QStringList {QStringLiteral("--inh-caps=-dac_override"),
                                 QStringLiteral("--bounding-set=-dac_override")}
                    + arguments;
        program = QStringLiteral("setpriv");
    }
    QVERIFY(service.start(program, arguments));
    verifyRefusedStart(service, file, before);
    QVERIFY2(service.output().contains(says.toUtf8()), service.output().constData());
    QCOMPARE(CrashedDatabase::checksums(dbPath), filesBefore);
}

// The program says the database cannot be used, ends with a failure and
// leaves the file exactly as it was.
void TestServiceProgram::verifyRefusedStart(ChildProcess &service, QFile &file,
                                            const QByteArray &before)
{
    const int exitCode = service.waitForExit(30000);
    QVERIFY2(exitCode == 1, service.output().constData());
    const QByteArray output = service.output();
    QVERIFY2(output.contains("main exit 1"), output.constData());
    // The cause, said once, after the database's name.
    const QByteArray cannot = "cannot be used: ";
    const qsizetype at = output.indexOf(cannot);
    QVERIFY2(at >= 0, output.constData());
    const qsizetype causeStart = at + cannot.size();
    const QByteArray cause = output.mid(causeStart, output.indexOf('\n', causeStart) - causeStart);
    QVERIFY2(!cause.trimmed().isEmpty(), output.constData());
    QVERIFY2(output.count(cause) == 1, output.constData());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

// A database of ours as a start made it, a row in every table, in the
// given journal mode: a start has nothing to change in it.
bool TestServiceProgram::writeOurDatabase(const QString &path, const QString &journalMode)
{
    {
        LocalStorage storage(path);
        const QString owner = QString::fromLatin1(LocalStorage::kPrivateUserName);
        for (const pDataObj &record :
             {TestRecords::group(QStringLiteral("lobby"), owner),
              TestRecords::device(QStringLiteral("10.0.0.1"), owner),
              TestRecords::tieByTags(QStringLiteral("lobby"), QStringLiteral("10.0.0.1"), owner)}) {
            if (!storage.isReady() || storage.privateAction({DataSet::e_write, record}) != 0)
                return false;
        }
    }
    const QString name = QStringLiteral("journal");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QSqlQuery query(db);
        ok = db.open() && query.exec(QStringLiteral("PRAGMA journal_mode = ") + journalMode)
             && query.next() && query.value(0).toString() == journalMode;
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

void TestServiceProgram::fullDiskStopsTheStart_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<bool>("openElsewhere");
    QTest::newRow("ours") << QStringLiteral("wal") << false;
    // Its log files exist: only a write shows that the disk is full.
    QTest::newRow("ours, open in another program") << QStringLiteral("wal") << true;
    QTest::newRow("ours, older journal mode") << QStringLiteral("delete") << false;
    QTest::newRow("tables to be made") << QStringLiteral("foreign") << false;
}

// A disk with no room left: every write to a file fails (the child may
// write no byte to any file; the signal the kernel sends then is ignored,
// so each write just fails, as with a full disk). The start says the
// database cannot be used, ends with a failure and leaves the file as it
// was, whether it would have written to it or not.
void TestServiceProgram::fullDiskStopsTheStart()
{
    QFETCH(QString, database);
    QFETCH(bool, openElsewhere);
    TempEnvironment env;
    QVERIFY(env.isValid());
    const quint16 port = ChildProcess::freePort();
    QVERIFY(preparePublicScope(port));
    // The secrets an earlier start stored: the start has no need to write
    // them, nor to change the private user's credential.
    QVERIFY(!SystemSettings::credentialSalt().isEmpty());
    QVERIFY(!SystemSettings::privateUserPassword().isEmpty());
    const QString dbPath = env.publicDir() + QStringLiteral("/data.db");
    QVERIFY(database == QLatin1String("foreign") ? writeDatabase(dbPath)
                                                 : writeOurDatabase(dbPath, database));
    QFile file(dbPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    QSqlDatabase elsewhere;
    if (openElsewhere) {
        elsewhere = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("elsewhere"));
        elsewhere.setDatabaseName(dbPath);
        QSqlQuery read(elsewhere);
        QVERIFY(elsewhere.open() && read.exec(QStringLiteral("SELECT count(*) FROM PyloUser")));
        QVERIFY(QFileInfo::exists(dbPath + QStringLiteral("-shm")));
    }
    const auto closeElsewhere = qScopeGuard([&elsewhere] {
        if (!elsewhere.isValid())
            return;
        elsewhere.close();
        elsewhere = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("elsewhere"));
    });

    ChildProcess service;
    service.setChildSetup([] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit noRoom {0, 0};
        ::setrlimit(RLIMIT_FSIZE, &noRoom);
    });
    QVERIFY(service.start(programPath(), {QStringLiteral("enable_debug")}));
    verifyRefusedStart(service, file, before);
}

QTEST_GUILESS_MAIN(TestServiceProgram)
#include "tst_serviceprogram.moc"
