/*
 * Runs the service control tool through the fixture's servicectl(), which takes a command line and
 * returns the tool's exit code, optionally with its output. Tests compare that code with the
 * ServiceControlExitCode values. Commands come in three groups: install with a program and an
 * account (-i); actions named after the service (-q, -s, -t, -u, -qt); and copies from a public
 * folder into the system scope (-copy-ini, -copy-db, -setup, -apply). Tests build their state
 * through the tool itself, so order matters within a test: a service is installed before it is
 * started, and the public ini is written before anything is copied. Results are checked in the
 * files the tool leaves behind: the state folder's registration, pid, running and log files, and
 * the system-scope ini, keys and database at paths from ConfigHandler.
 */
#include "common/ConfigHandler.h"
#include "service/ServiceProcess.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "tests/service/ServiceCtlFixture.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/SqliteFile.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace Exit = ServiceControlExitCode;

namespace {
// A public ini with the secrets a copy into the system scope needs.
bool writePublicIni(const QString &folder, int port)
{
    // publicIni() builds the ini text for the given port; a failed write returns false to the
    // caller's QVERIFY.
    return ServiceTestSupport::writeFile(folder + QStringLiteral("/pylo_public.ini"),
                                         ServiceTestSupport::publicIni(port));
}
}

// The tool's commands but the controller's Apply: install, start, stop and
// uninstall, the start type, the copies into the system scope, and command
// lines and programs that are refused.
class TestServiceCtl : public ServiceCtlFixture
{
    Q_OBJECT

private slots:
    void lifecycle();
    void installTwice();
    void setup_data();
    void setup();
    void copiesALiveDatabase();
    void startTypeComesFromTheSystemScopeIni_data();
    void startTypeComesFromTheSystemScopeIni();
    void startTypeThatIsNeitherChangesNothing_data();
    void startTypeThatIsNeitherChangesNothing();
    void startTypeRefusalQuotesAnExcerpt_data();
    void startTypeRefusalQuotesAnExcerpt();
    void commandsOnAServiceNotInstalled_data();
    void commandsOnAServiceNotInstalled();
    void badCommandLines_data();
    void badCommandLines();
    void unsafeProgramsAreNotRegistered_data();
    void unsafeProgramsAreNotRegistered();
    void stateIsReadableByAll();
    void copiesIntoTheSystemScope();
    void copiesBelongToTheServicesAccount_data();
    void copiesBelongToTheServicesAccount();
    void systemScopeSaltStaysWithItsDatabase_data();
    void systemScopeSaltStaysWithItsDatabase();
    void copiesReadOnlyTheCallersOwnFiles_data();
    void copiesReadOnlyTheCallersOwnFiles();
    void helpPrintsTheUsage();
};

void TestServiceCtl::lifecycle()
{
    // Each test installs its own copy of the idle program, so permission changes to it affect only
    // that test.
    const QString program = copyOfIdleProgram(QStringLiteral("service"));
    // -q answers through the exit code alone, with one code per state.
    QCOMPARE(servicectl({serviceName, QStringLiteral("-q")}), Exit::stateNotInstalled);
    QByteArray output;
    // -i takes the program and localSystem as the account; badCommandLines shows that other
    // account names are refused.
    QCOMPARE(servicectl({QStringLiteral("-i"), program, localSystem}, &output), Exit::done);
    QCOMPARE(servicectl({serviceName, QStringLiteral("-q")}), Exit::stateStopped);
    QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}, &output), Exit::done);
    QCOMPARE(servicectl({serviceName, QStringLiteral("-q")}), Exit::stateRunning);
    // Starting twice is a failure, not a second instance.
    QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}), Exit::failed);
    // -t stops the instance, and -u then removes the registration.
    QCOMPARE(servicectl({serviceName, QStringLiteral("-t")}), Exit::done);
    QCOMPARE(servicectl({serviceName, QStringLiteral("-q")}), Exit::stateStopped);
    QCOMPARE(servicectl({serviceName, QStringLiteral("-u")}), Exit::done);
    QCOMPARE(servicectl({serviceName, QStringLiteral("-q")}), Exit::stateNotInstalled);
}

// A service installed with the same program counts as installed; one
// installed with another program is left alone.
void TestServiceCtl::installTwice()
{
    const QString program = copyOfIdleProgram(QStringLiteral("service"));
    const QString link = m_env->root() + QStringLiteral("/link");
    // The first install goes through a symbolic link to the same program.
    QVERIFY(QFile::link(program, link));
    QCOMPARE(servicectl({QStringLiteral("-i"), link, localSystem}), Exit::done);
    QByteArray output;
    // Given the program's real path, the tool recognises the program already registered and
    // succeeds, saying so.
    QCOMPARE(servicectl({QStringLiteral("-i"), program, localSystem}, &output), Exit::done);
    QVERIFY2(output.contains("is installed with"), output.constData());
    const QString other = copyOfIdleProgram(QStringLiteral("other"));
    // A different program is refused and leaves the registration as it was.
    QCOMPARE(servicectl({QStringLiteral("-i"), other, localSystem}, &output), Exit::failed);
    QVERIFY2(output.contains("installed with another program"), output.constData());
    const QSettings registration(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.registration"),
                                 QSettings::IniFormat);
    // The registration stores the canonical path, which is why the link and the real path count as
    // one program.
    QCOMPARE(registration.value(QStringLiteral("Program")).toString(), QFileInfo(program).canonicalFilePath());
}

// The controller's start in one command: the copies, then the install
// unless the service is installed with the program already.
void TestServiceCtl::setup_data()
{
    // Each row sets up one setup case. The columns say whether the public ini holds the secrets,
    // whether a public database exists and which program to pass. They also give the exit code
    // expected, whether the service is installed afterwards, and a text the output must contain.
    QTest::addColumn<bool>("secrets");
    QTest::addColumn<bool>("database");
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QByteArray>("message");
    // An empty message matches any output, since every array contains the empty one.
    QTest::newRow("fresh") << true << false << "service" << Exit::done << true << QByteArray();
    QTest::newRow("with a database") << true << true << "service" << Exit::done << true << QByteArray();
    // An empty program leaves the program and account off the command line, so setup only copies.
    QTest::newRow("copies only") << true << true << "" << Exit::done << false << QByteArray();
    // The copies succeed but the install cannot, so setup reports itself incomplete rather than
    // failed.
    QTest::newRow("program cannot run") << true << false << "not executable" << Exit::setupIncomplete << false
                                        << QByteArray("could not be installed");
    // Without the secrets the tool refuses before copying anything, and it names the missing key.
    QTest::newRow("ini without secrets") << false << true << "service" << Exit::failed << false
                                         << QByteArray("System/PrivateUserPassword");
}

void TestServiceCtl::setup()
{
    QFETCH(bool, secrets);
    QFETCH(bool, database);
    QFETCH(QString, program);
    QFETCH(int, expected);
    QFETCH(bool, installed);
    QFETCH(QByteArray, message);
    if (secrets)
        QVERIFY(writePublicIni(m_env->publicDir(), 8124));
    else
        QSettings(m_env->publicDir() + QStringLiteral("/pylo_public.ini"), QSettings::IniFormat)
            .setValue(QStringLiteral("listener/port"), 8124);
    // When the row has no secrets, the branch above sets only listener/port in the public ini.
    if (database) {
        SqliteFile db(m_env->publicDir() + QStringLiteral("/data.db"));
        QVERIFY(db.exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES('public');"));
    }
    QStringList arguments{QStringLiteral("-setup"), m_env->publicDir()};
    if (!program.isEmpty()) {
        const QString path = copyOfIdleProgram(QStringLiteral("service"));
        // The "not executable" row keeps only owner read and write on the copy, so the install
        // step must fail.
        if (program == QLatin1String("not executable"))
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        arguments << path << localSystem;
    }
    QByteArray output;
    QCOMPARE(servicectl(arguments, &output), expected);
    QVERIFY2(output.contains(message), output.constData());
    QCOMPARE(servicectl({serviceName, QStringLiteral("-q")}), installed ? Exit::stateStopped : Exit::stateNotInstalled);
    const QString scope = QFileInfo(ConfigHandler::systemScopeIniPath()).path();
    // A failed exit means nothing was copied. Every other outcome copied the ini, the keys and any
    // database, even when the install failed.
    const bool copied = expected != Exit::failed;
    // An absent key reads as 0, which is what a failed run must show.
    QCOMPARE(QSettings(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat).value(QStringLiteral("listener/port")).toInt(),
             copied ? 8124 : 0);
    QCOMPARE(QFile::exists(scope + QStringLiteral("/ssl/my.key")), copied);
    // A database copied from the public one holds its single row; otherwise the check expects "<no
    // table>".
    QCOMPARE(SqliteFile(scope + QStringLiteral("/data.db")).values(),
             copied && database ? QStringList{QStringLiteral("public")} : QStringList{QStringLiteral("<no table>")});
    // Running the same setup again finds the service installed with this program and succeeds.
    if (installed) {
        // A second start finds the service installed with its program.
        QCOMPARE(servicectl(arguments, &output), Exit::done);
    }
}

// The management program holds the database open with committed rows still
// in its write-ahead log and a write under way: the copy holds the
// committed rows and is a sound database.
void TestServiceCtl::copiesALiveDatabase()
{
    // The writer stays open for the whole test, like a program that keeps the database in use.
    SqliteFile writer(m_env->publicDir() + QStringLiteral("/data.db"));
    // WAL mode with automatic checkpoints off keeps the two committed rows only in the -wal file,
    // so copying data.db alone would lose them.
    QVERIFY(writer.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                        "CREATE TABLE t(v TEXT); INSERT INTO t VALUES('a'); INSERT INTO t VALUES('b');"));
    // BEGIN IMMEDIATE holds the write lock with an uncommitted row while the copy runs; the copy
    // must finish without that row.
    QVERIFY(writer.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES('uncommitted');"));
    QCOMPARE(servicectl({QStringLiteral("-copy-db"), m_env->publicDir()}), Exit::done);
    // Committed only after the copy, so "uncommitted" must not appear in it.
    QVERIFY(writer.exec("COMMIT;"));
    const QString copy = QFileInfo(ConfigHandler::systemScopeIniPath()).path() + QStringLiteral("/data.db");
    // The copy grants no read right to group or others.
    QCOMPARE(QFileInfo(copy).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    SqliteFile copied(copy);
    QCOMPARE(copied.values(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // SQLite's integrity check must pass on the copy.
    QCOMPARE(copied.integrity(), QStringLiteral("ok"));
}

// Auto or Manual in any letter case; no value leaves the manual default;
// anything else is refused and named, never taken for either.
void TestServiceCtl::startTypeComesFromTheSystemScopeIni_data()
{
    // setting is the start type placed in the system-scope ini, install is the expected exit of
    // -i, and expected is the exit of -qt afterwards.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("install");
    QTest::addColumn<int>("expected");
    // How the refusal shows the setting.
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("Auto") << QStringLiteral("Auto") << Exit::done << Exit::startAutomatic
                          << QByteArray();
    QTest::newRow("Manual") << QStringLiteral("Manual") << Exit::done << Exit::startManual
                            << QByteArray();
    // A null QString stands for no value at all, which falls back to Manual.
    QTest::newRow("empty") << QString() << Exit::done << Exit::startManual << QByteArray();
    QTest::newRow("other case") << QStringLiteral("auto") << Exit::done << Exit::startAutomatic
                                << QByteArray();
    // Surrounding spaces are dropped before the value is compared.
    QTest::newRow("padded") << QStringLiteral(" Manual ") << Exit::done << Exit::startManual
                            << QByteArray();
    // "Automatic" is neither word, so the install fails and -qt then reports the service not
    // installed; the refusal shows the value as given.
    QTest::newRow("neither") << QStringLiteral("Automatic") << Exit::failed << Exit::notInstalled
                             << QByteArray("Automatic");
    // The service's account owns the ini: what it writes there sets no
    // window title, clears no screen and forges no line on root's terminal.
    QTest::newRow("escape sequences")
        << QStringLiteral("\x1b]2;owned\x07\x1b[2J\x1b[HThe service is installed.\x1b[8m\u202e\"")
        << Exit::failed << Exit::notInstalled
        << QByteArray("\\x1b]2;owned\\x07\\x1b[2J\\x1b[HThe service is installed.\\x1b[8m"
                      "\\u202e\\\"");
}

void TestServiceCtl::startTypeComesFromTheSystemScopeIni()
{
    QFETCH(QString, setting);
    QFETCH(int, install);
    QFETCH(int, expected);
    QFETCH(QByteArray, shown);
    // The setting goes into the system-scope ini before any install.
    setSystemStartType(setting);
    // Before any install, -qt reports the service not installed whatever the setting.
    QCOMPARE(servicectl({serviceName, QStringLiteral("-qt")}), Exit::notInstalled);
    QByteArray output;
    QCOMPARE(servicectl({QStringLiteral("-i"), copyOfIdleProgram(QStringLiteral("service")), localSystem}, &output),
             install);
    // Only refused rows check the message, which names the ini by its path and quotes the value in
    // escaped form.
    if (install != Exit::done)
        QVERIFY2(output.contains("install failed: DaemonStartType in " + QFile::encodeName(ConfigHandler::systemScopeIniPath())
                                 + " is \"" + shown + "\", which is neither Auto nor Manual"),
                 output.constData());
    // holdsRawControl checks the output for raw control characters. The failure message
    // percent-encodes the output, keeping space, colon, semicolon, slash and quote, so printing it
    // does not replay them.
    QVERIFY2(!ServiceTestSupport::holdsRawControl(output), output.toPercentEncoding(" :;/\"").constData());
    // After a refused install the start type is still reported as not installed.
    QCOMPARE(servicectl({serviceName, QStringLiteral("-qt")}), expected);
}

// -setup and -apply copy the settings, but install nothing and leave the
// service alone when the copied start type is neither.
void TestServiceCtl::startTypeThatIsNeitherChangesNothing_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("state");
    // setup starts with nothing installed and must leave it so; apply starts with a running
    // instance and must leave it running.
    QTest::newRow("setup") << "-setup" << Exit::setupIncomplete << Exit::stateNotInstalled;
    QTest::newRow("apply") << "-apply" << Exit::applyIncomplete << Exit::stateRunning;
}

void TestServiceCtl::startTypeThatIsNeitherChangesNothing()
{
    QFETCH(QString, option);
    QFETCH(int, expected);
    QFETCH(int, state);
    const QString program = copyOfIdleProgram(QStringLiteral("service"));
    QStringList arguments{option, m_env->publicDir()};
    // For -setup the program and account go on its command line; for -apply the service is
    // installed and started first.
    if (option == QLatin1String("-setup")) {
        arguments << program << localSystem;
    } else {
        QCOMPARE(servicectl({QStringLiteral("-i"), program, localSystem}), Exit::done);
        QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}), Exit::done);
    }
    // Taken before the refused run, so the instance can be shown to be the same process
    // afterwards.
    const pid_t instance = servicePid();
    // DaemonStartType=1 in the public ini is copied into the system scope, where the tool reads it
    // and refuses.
    QVERIFY(ServiceTestSupport::writeFile(m_env->publicDir() + QStringLiteral("/pylo_public.ini"),
                                          ServiceTestSupport::publicIni(8124, "[Daemon]\nDaemonStartType=1\n")));
    QByteArray output;
    // Each command reports itself incomplete rather than failed, because the copies went through.
    QCOMPARE(servicectl(arguments, &output), expected);
    QVERIFY2(output.contains("DaemonStartType in " + QFile::encodeName(ConfigHandler::systemScopeIniPath())
                             + " is \"1\", which is neither Auto nor Manual"),
             output.constData());
    // The service is left as it was: not installed for setup, the same running pid for apply.
    QCOMPARE(servicectl({serviceName, QStringLiteral("-q")}), state);
    QCOMPARE(servicePid(), instance);
    // The listener port was copied despite the refusal.
    QCOMPARE(QSettings(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat).value(QStringLiteral("listener/port")).toInt(),
             8124);
}

// The refusal quotes the start of the value's first line: neither a huge
// value nor the lines that an unclosed quote takes into it, a password
// among them, reach root's terminal.
void TestServiceCtl::startTypeRefusalQuotesAnExcerpt_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("shown");
    // The value is 900,000 characters plus its closing newline; the refusal may show only 80 of
    // them, an ellipsis and the total.
    const QByteArray huge = QByteArray(900000, 'x') + "\n";
    QTest::newRow("-i, 900,000 characters") << "-i" << huge << QByteArray(80, 'x') + "\u2026 (900000 characters in all)";
    // The opening quote is never closed, so the value read can run on into the following lines, a
    // password among them.
    const QByteArray unclosed = "\"Manual\n[Private]\nPrivateUserPassword=Cccccccccccccccccccccc3\n";
    // The excerpt stops at the first line. The count is the byte length less the closing newline,
    // as in the row above, where 900,001 bytes give 900000.
    const QByteArray cut = "Manual\u2026 (" + QByteArray::number(unclosed.size() - 1) + " characters in all)";
    QTest::newRow("-i, unclosed quote") << "-i" << unclosed << cut;
    QTest::newRow("-setup, unclosed quote") << "-setup" << unclosed << cut;
}

void TestServiceCtl::startTypeRefusalQuotesAnExcerpt()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, shown);
    // The value follows the key directly, under a [Daemon] section.
    const QByteArray daemon = "[Daemon]\nDaemonStartType=" + value;
    QStringList arguments{option};
    if (option == QLatin1String("-setup")) {
        // -setup reads the value from the public ini, which it copies into the system scope.
        arguments << m_env->publicDir();
        QVERIFY(ServiceTestSupport::writeFile(m_env->publicDir() + QStringLiteral("/pylo_public.ini"),
                                              ServiceTestSupport::publicIni(8124, daemon)));
    } else {
        // -i reads the system-scope ini itself, so the test makes its folder and writes only the
        // [Daemon] section there.
        QVERIFY(QDir().mkpath(QFileInfo(ConfigHandler::systemScopeIniPath()).path()));
        QVERIFY(ServiceTestSupport::writeFile(ConfigHandler::systemScopeIniPath(), daemon));
    }
    arguments << copyOfIdleProgram(QStringLiteral("service")) << localSystem;
    QByteArray output;
    // -i and -setup refuse with different codes, so the check rules out only success.
    QVERIFY(servicectl(arguments, &output) != Exit::done);
    // On failure only the first 2000 bytes are printed, since the output could carry the huge
    // value.
    QVERIFY2(output.contains(" is \"" + shown + "\", which is neither Auto nor Manual"), output.left(2000).constData());
    // Neither the password's characters nor its section name may appear in the output.
    QVERIFY2(!output.contains("Cccc") && !output.contains("Private"), output.constData());
    // The whole output stays under 2000 bytes, whatever the size of the value.
    QVERIFY2(output.size() < 2000, output.left(2000).constData());
    // A refused start type installs nothing with either option.
    QCOMPARE(servicectl({serviceName, QStringLiteral("-q")}), Exit::stateNotInstalled);
}

void TestServiceCtl::commandsOnAServiceNotInstalled_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("start") << QStringLiteral("-s");
    QTest::newRow("stop") << QStringLiteral("-t");
    QTest::newRow("uninstall") << QStringLiteral("-u");
    QTest::newRow("start type") << QStringLiteral("-qt");
}

void TestServiceCtl::commandsOnAServiceNotInstalled()
{
    QFETCH(QString, option);
    // Each action on a service that was never installed exits with notInstalled rather than a
    // usage error.
    QCOMPARE(servicectl({serviceName, option}), Exit::notInstalled);
}

void TestServiceCtl::badCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("expected");
    // Every row except pause and resume is a usage error. The causes are missing or extra
    // arguments, another service's name, an account other than localSystem, a relative folder, or
    // more than one folder.
    QTest::newRow("nothing") << QStringList() << Exit::usage;
    QTest::newRow("unknown option") << QStringList{serviceName, QStringLiteral("-x")} << Exit::usage;
    QTest::newRow("two options") << QStringList{serviceName, QStringLiteral("-q"), QStringLiteral("-s")}
                                 << Exit::usage;
    QTest::newRow("option only") << QStringList{QStringLiteral("-q")} << Exit::usage;
    // Only the tool's own service name is accepted.
    QTest::newRow("other service") << QStringList{QStringLiteral("sshd"), QStringLiteral("-q")} << Exit::usage;
    // Pause and resume are well formed but refused.
    QTest::newRow("pause") << QStringList{serviceName, QStringLiteral("-p")} << Exit::refused;
    QTest::newRow("resume") << QStringList{serviceName, QStringLiteral("-r")} << Exit::refused;
    QTest::newRow("install without account") << QStringList{QStringLiteral("-i"), QStringLiteral("/bin/true")}
                                             << Exit::usage;
    QTest::newRow("install other account")
        << QStringList{QStringLiteral("-i"), QStringLiteral("/bin/true"), QStringLiteral("root")} << Exit::usage;
    QTest::newRow("copy without folder") << QStringList{QStringLiteral("-copy-ini")} << Exit::usage;
    QTest::newRow("copy relative folder") << QStringList{QStringLiteral("-copy-ini"), QStringLiteral("public")}
                                          << Exit::usage;
    QTest::newRow("apply without folder") << QStringList{QStringLiteral("-apply")} << Exit::usage;
    QTest::newRow("apply relative folder") << QStringList{QStringLiteral("-apply"), QStringLiteral("public")}
                                           << Exit::usage;
    QTest::newRow("apply two folders") << QStringList{QStringLiteral("-apply"), QStringLiteral("/tmp"),
                                                      QStringLiteral("/tmp")}
                                       << Exit::usage;
    QTest::newRow("setup without folder") << QStringList{QStringLiteral("-setup")} << Exit::usage;
    QTest::newRow("setup relative folder") << QStringList{QStringLiteral("-setup"), QStringLiteral("public")}
                                           << Exit::usage;
    QTest::newRow("setup program without account")
        << QStringList{QStringLiteral("-setup"), QStringLiteral("/tmp"), QStringLiteral("/bin/true")} << Exit::usage;
    QTest::newRow("setup other account") << QStringList{QStringLiteral("-setup"), QStringLiteral("/tmp"),
                                                        QStringLiteral("/bin/true"), QStringLiteral("root")}
                                         << Exit::usage;
}

void TestServiceCtl::badCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, expected);
    QCOMPARE(servicectl(arguments), expected);
}

void TestServiceCtl::unsafeProgramsAreNotRegistered_data()
{
    // Each kind makes the given path one the tool must not register: relative, writable by group
    // or others, a link to such a program, a folder, missing, or not executable.
    QTest::addColumn<QString>("kind");
    QTest::newRow("relative") << QStringLiteral("relative");
    QTest::newRow("group-writable") << QStringLiteral("group-writable");
    QTest::newRow("writable by others") << QStringLiteral("other-writable");
    QTest::newRow("link to a group-writable program") << QStringLiteral("link");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("not executable") << QStringLiteral("not executable");
}

void TestServiceCtl::unsafeProgramsAreNotRegistered()
{
    QFETCH(QString, kind);
    const QString program = copyOfIdleProgram(QStringLiteral("service"));
    QString given = program;
    if (kind == QLatin1String("relative")) {
        // The path relative to the current folder is checked to be relative indeed.
        given = QDir::current().relativeFilePath(program);
        QVERIFY(!QDir::isAbsolutePath(given));
    } else if (kind == QLatin1String("group-writable")) {
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::WriteGroup));
    } else if (kind == QLatin1String("other-writable")) {
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::WriteOther));
    } else if (kind == QLatin1String("link")) {
        // Taken for the program it leads to, which is refused.
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::WriteGroup));
        // The link is a fresh path; the tool follows it to the group-writable program.
        given = m_env->root() + QStringLiteral("/link");
        QVERIFY(QFile::link(program, given));
    } else if (kind == QLatin1String("folder")) {
        given = m_env->root();
    } else if (kind == QLatin1String("missing")) {
        given = m_env->root() + QStringLiteral("/none");
    } else {
        // The remaining kind, "not executable", keeps only owner read and write.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner));
    }
    QByteArray output;
    // Every kind fails the same way, with "install failed" in the output.
    QCOMPARE(servicectl({QStringLiteral("-i"), given, localSystem}, &output), Exit::failed);
    QVERIFY2(output.contains("install failed"), output.constData());
    QCOMPARE(servicectl({serviceName, QStringLiteral("-q")}), Exit::stateNotInstalled);
    // A refused program leaves no registration file behind.
    QVERIFY(!QFile::exists(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.registration")));
}

void TestServiceCtl::stateIsReadableByAll()
{
    QCOMPARE(servicectl({QStringLiteral("-i"), copyOfIdleProgram(QStringLiteral("service")), localSystem}),
             Exit::done);
    QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}), Exit::done);
    // Tests only the read bit for others.
    const auto readableByOthers = [](const QString &path) {
        return QFile::permissions(path).testFlag(QFile::ReadOther);
    };
    // Others must be able to both read and search the state folder.
    QVERIFY(readableByOthers(m_stateFolder));
    QVERIFY(QFile::permissions(m_stateFolder).testFlag(QFile::ExeOther));
    QVERIFY(readableByOthers(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.registration")));
    // The running instance's pid is published for all; the pid file whose
    // lock tells it, and what the service writes, stay owner-only.
    const QString running = m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.running");
    // Others can read the running file but not write it.
    QVERIFY(readableByOthers(running));
    QVERIFY(!QFile::permissions(running).testFlag(QFile::WriteOther));
    // The pid with the start time that tells its process from any other
    // that takes the pid later.
    const pid_t pid = servicePid();
    // It holds the pid and its start time, separated by one space, so a later process that reuses
    // the pid is not taken for the instance.
    QCOMPARE(ServiceTestSupport::readFile(running).trimmed(),
             QByteArray::number(pid) + ' ' + QByteArray::number(ServiceProcess::startTime(pid)));
    // The pid and log files carry no group or other rights at all.
    for (const QString &name : {QStringLiteral("pid"), QStringLiteral("log")})
        QCOMPARE(
            QFile::permissions(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.") + name)
                & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
            QFile::Permissions());
    QCOMPARE(servicectl({serviceName, QStringLiteral("-t")}), Exit::done);
    // Stopping removes the running file.
    QVERIFY(!QFile::exists(running));
}

void TestServiceCtl::copiesIntoTheSystemScope()
{
    QVERIFY(writePublicIni(m_env->publicDir(), 8123));
    // The public ini's port reaches the system-scope copy.
    QCOMPARE(servicectl({QStringLiteral("-copy-ini"), m_env->publicDir()}), Exit::done);
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("listener/port")).toInt(), 8123);

    const QString systemDb = QFileInfo(ConfigHandler::systemScopeIniPath()).path() + QStringLiteral("/data.db");
    // With no public data.db, -copy-db fails and creates nothing.
    QCOMPARE(servicectl({QStringLiteral("-copy-db"), m_env->publicDir()}), Exit::failed);
    QVERIFY(!QFile::exists(systemDb));
    // An empty file is enough for the copy to go ahead.
    QFile db(m_env->publicDir() + QStringLiteral("/data.db"));
    QVERIFY(db.open(QIODevice::WriteOnly));
    db.close();
    QCOMPARE(servicectl({QStringLiteral("-copy-db"), m_env->publicDir()}), Exit::done);
    QVERIFY(QFile::exists(systemDb));
    // Once there, the system scope's database is never replaced.
    QCOMPARE(servicectl({QStringLiteral("-copy-db"), m_env->publicDir()}), Exit::done);
}

void TestServiceCtl::copiesBelongToTheServicesAccount_data()
{
    QTest::addColumn<bool>("accountExists");
    QTest::newRow("the service's account exists") << true;
    QTest::newRow("no account yet") << false;
}

// Everything root writes into the service's folder is the account's from
// the moment it appears there, with its mode as root made it; before the
// account exists root keeps it, for the first start to hand over.
void TestServiceCtl::copiesBelongToTheServicesAccount()
{
    QFETCH(bool, accountExists);
    // m_account is set only on root runs.
    if (!m_account)
        QSKIP("Only root runs the service under an account of its own");
    // A name with no account behind it, so the expected owner below becomes uid 0, root.
    const QByteArray account = accountExists ? m_account->name().toLocal8Bit() : QByteArray("pylo-test-none");
    // Points the tool at the account to hand files to; the guard restores the fixture's account
    // for the tests that follow.
    qputenv("PYLO_SERVICECTL_ACCOUNT", account);
    const auto restore =
        qScopeGuard([this] { qputenv("PYLO_SERVICECTL_ACCOUNT", m_account->name().toLocal8Bit()); });
    QVERIFY(writePublicIni(m_env->publicDir(), 8123));
    SqliteFile writer(m_env->publicDir() + QStringLiteral("/data.db"));
    // WAL with automatic checkpoints off leaves a -wal file, which the list below expects in the
    // system scope too.
    QVERIFY(writer.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                        "CREATE TABLE t(v TEXT); INSERT INTO t VALUES('a');"));
    QByteArray output;
    QVERIFY2(servicectl({QStringLiteral("-setup"), m_env->publicDir()}, &output) == Exit::done, output.constData());

    const uid_t owner = accountExists ? m_account->uid() : 0;
    const QString base = m_env->systemRoot() + QStringLiteral("/System32");
    const QString scope = base + QStringLiteral("/Pylo/Kestrum_DB_Server/");
    // Every folder and file the setup writes, from the System32 base down, with the mode each must
    // have.
    const QList<QPair<QString, mode_t>> written {
        {base, 0700}, {base + QStringLiteral("/Pylo"), 0700}, {scope, 0700},
        {scope + QStringLiteral("pylo.ini"), 0600}, {scope + QStringLiteral("ssl"), 0700},
        {scope + QStringLiteral("ssl/my.cert"), 0644}, {scope + QStringLiteral("ssl/my.key"), 0600},
        {scope + QStringLiteral("data.db"), 0600}, {scope + QStringLiteral("data.db-wal"), 0600}};
    for (const auto &[path, mode] : written) {
        struct stat status;
        // lstat examines a link itself rather than its target.
        QVERIFY2(::lstat(QFile::encodeName(path).constData(), &status) == 0, qPrintable(path));
        // Masking with 07777 keeps the permission and special bits and drops the file type; the
        // failure message prints the mode in octal.
        QVERIFY2(status.st_uid == owner && (status.st_mode & 07777) == mode,
                 qPrintable(QStringLiteral("%1: owner %2, mode %3")
                                .arg(path)
                                .arg(status.st_uid)
                                .arg(status.st_mode & 07777, 0, 8)));
    }
}

// The system scope's credentials were stored under its own salt while it
// holds a database: a later copy of the public ini keeps that salt. Without
// a database there is nothing salted yet, and the public salt is taken (a
// public database copied later matches it).
void TestServiceCtl::systemScopeSaltStaysWithItsDatabase_data()
{
    QTest::addColumn<bool>("database");
    QTest::addColumn<QString>("saltAfter");
    // The public ini carries the salt "abcdefghi", which the second row expects to be taken.
    QTest::newRow("system scope holds a database") << true << QStringLiteral("Service01");
    QTest::newRow("system scope holds no database") << false << QStringLiteral("abcdefghi");
}

void TestServiceCtl::systemScopeSaltStaysWithItsDatabase()
{
    QFETCH(bool, database);
    QFETCH(QString, saltAfter);
    QVERIFY(writePublicIni(m_env->publicDir(), 8123));
    QCOMPARE(servicectl({QStringLiteral("-copy-ini"), m_env->publicDir()}), Exit::done);
    const QString systemIni = ConfigHandler::systemScopeIniPath();
    QSettings(systemIni, QSettings::IniFormat)
        .setValue(QStringLiteral("System/CredentialSalt"), QStringLiteral("Service01"));
    if (database) {
        // Opening write-only creates an empty data.db, which is enough to count as a database.
        QFile db(QFileInfo(systemIni).path() + QStringLiteral("/data.db"));
        QVERIFY(db.open(QIODevice::WriteOnly));
    }
    // A second public ini with another port, so the later copy can be seen to have happened.
    QVERIFY(writePublicIni(m_env->publicDir(), 8125));

    QCOMPARE(servicectl({QStringLiteral("-copy-ini"), m_env->publicDir()}), Exit::done);
    const QSettings copy(systemIni, QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("listener/port")).toInt(), 8125);
    // The salt is kept when a database is there, and replaced by the public salt when none is.
    QCOMPARE(copy.value(QStringLiteral("System/CredentialSalt")).toString(), saltAfter);
    // The copy never changes the public ini.
    QCOMPARE(QSettings(m_env->publicDir() + QStringLiteral("/pylo_public.ini"), QSettings::IniFormat)
                 .value(QStringLiteral("System/CredentialSalt"))
                 .toString(),
             QStringLiteral("abcdefghi"));
}

void TestServiceCtl::copiesReadOnlyTheCallersOwnFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("ini is a link") << QStringLiteral("link");
    QTest::newRow("folder is a link") << QStringLiteral("folder link");
    QTest::newRow("no ini") << QStringLiteral("missing");
}

void TestServiceCtl::copiesReadOnlyTheCallersOwnFiles()
{
    QFETCH(QString, kind);
    // A secret ini outside the public folder, which a link could lead the copy to.
    const QString secret = m_env->root() + QStringLiteral("/secret.ini");
    {
        // The scope ends the QSettings object so the file is written before it is linked or
        // copied.
        QSettings ini(secret, QSettings::IniFormat);
        ini.setValue(QStringLiteral("secret"), QStringLiteral("not for the system scope"));
    }
    QString folder = m_env->publicDir();
    if (kind == QLatin1String("link")) {
        // The public ini is a link to the secret.
        QVERIFY(QFile::link(secret, folder + QStringLiteral("/pylo_public.ini")));
    } else if (kind == QLatin1String("folder link")) {
        // A real file inside the public folder, but the folder is then given through a link.
        QVERIFY(QFile::copy(secret, folder + QStringLiteral("/pylo_public.ini")));
        const QString link = m_env->root() + QStringLiteral("/linked");
        QVERIFY(QFile::link(folder, link));
        folder = link;
    }
    QByteArray output;
    // The "missing" kind leaves the folder with no ini at all; all three kinds fail with "copy
    // failed".
    QCOMPARE(servicectl({QStringLiteral("-copy-ini"), folder}, &output), Exit::failed);
    QVERIFY2(output.contains("copy failed"), output.constData());
    // Nothing lands in the system scope.
    QVERIFY(!QFile::exists(ConfigHandler::systemScopeIniPath()));
}

void TestServiceCtl::helpPrintsTheUsage()
{
    QByteArray output;
    // -h succeeds and its usage text lists these options.
    QCOMPARE(servicectl({QStringLiteral("-h")}, &output), Exit::done);
    QVERIFY(output.contains("-qt"));
    QVERIFY(output.contains("-copy-ini"));
    QVERIFY(output.contains("-setup"));
    QVERIFY(output.contains("-apply"));
}

QTEST_GUILESS_MAIN(TestServiceCtl)
#include "tst_servicectl.moc"
