/*
 * Runs SystemdServiceBackend against shell scripts that act as systemctl and useradd. Each script
 * appends its arguments to "<tool>.calls", prints the prepared "show" file for a show command, and
 * fails when a "<tool>.fail-<command>" marker exists. The tests change m_definition and m_tools,
 * build a backend from them, and then check the generated unit text and its escaping. They also
 * check the refusal of unsafe input and tools, the exact systemctl and useradd command lines for
 * install, start, stop and uninstall, and the mapping of show output to state and start type.
 */
#include "service/SystemdServiceBackend.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// SystemdServiceBackend against stand-ins for systemctl and useradd: shell
// scripts that record their arguments, print a prepared `show` answer and
// fail on request.
class TestSystemdBackend : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void unitText();
    void unitTextQuotesPaths();
    void unitTextRefusesUnsafeInput_data();
    void unitTextRefusesUnsafeInput();
    void installByStartType_data();
    void installByStartType();
    void installCreatesMissingAccount();
    void installTwiceRefused();
    void installNeedsWritableUnitFolder();
    void installRefusesAnUnsafeTool_data();
    void installRefusesAnUnsafeTool();
    void stateFromShow_data();
    void stateFromShow();
    void startTypeFromShow();
    void startAndStop();
    void failingSystemctlReported();
    void uninstall();

private:
    // Builds a new backend from the current m_definition and m_tools, so a test must change those
    // before it calls this.
    SystemdServiceBackend backend() const;
    QString writeScript(const QString &name);
    // One entry per invocation, with all of that invocation's arguments joined by spaces; a tool
    // that was never run gives an empty list.
    QStringList calls(const QString &tool) const;
    // Overwrites the answer that the systemctl script prints for show; an empty array leaves an
    // empty file, so show prints nothing.
    void setShow(const QByteArray &text);

    // Recreated in init before every test function, so call logs, markers and unit files never
    // carry over between tests.
    std::unique_ptr<QTemporaryDir> m_dir;
    SystemdServiceBackend::Tools m_tools;
    ServiceDefinition m_definition;
};

// Qt Test runs this before each test function, so every test starts from the same tools and
// definition.
void TestSystemdBackend::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_tools.systemctl = writeScript(QStringLiteral("systemctl"));
    m_tools.useradd = writeScript(QStringLiteral("useradd"));
    m_tools.unitFolder = m_dir->filePath(QStringLiteral("units"));
    // The control socket path and the Environment line are derived from this folder (see
    // unitText).
    m_tools.runtimeFolder = QStringLiteral("/run");
    // A tool for the unit to run as root that only root can change.
    m_tools.servicectl = QStringLiteral("/usr/bin/true");
    QVERIFY(QDir().mkpath(m_tools.unitFolder));
    // The working directory lies inside the temporary folder, so an install can create it without
    // touching the real system.
    m_definition = ServiceDefinition::database(QStringLiteral("/opt/pylo/PyloDBService"),
                                               m_dir->filePath(QStringLiteral("System32")));
    // An account that exists, so that only the account test sees useradd.
    m_definition.account = QStringLiteral("root");
}

// %1 is the temporary folder and %2 the tool name. The failure marker is keyed by the first
// argument: "systemctl.fail-start" makes "systemctl start …" print "start refused" to stderr and
// exit 1.
QString TestSystemdBackend::writeScript(const QString &name)
{
    const QString path = m_dir->filePath(name);
    const QString base = m_dir->path();
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral("#!/bin/sh\n"
                                "echo \"$*\" >> '%1/%2.calls'\n"
                                "if [ -f '%1/%2.fail-'\"$1\" ]; then echo \"$1 refused\" >&2; exit 1; fi\n"
                                "if [ \"$1\" = show ] && [ -f '%1/show' ]; then cat '%1/show'; fi\n"
                                "exit 0\n")
                     .arg(base, name)
                     .toUtf8());
    script.close();
    // The owner-only execute bit is needed so that the backend can run the script.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList TestSystemdBackend::calls(const QString &tool) const
{
    QFile file(m_dir->filePath(tool + QStringLiteral(".calls")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty entry after the final newline.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestSystemdBackend::setShow(const QByteArray &text)
{
    QFile file(m_dir->filePath(QStringLiteral("show")));
    file.open(QIODevice::WriteOnly);
    file.write(text);
}

SystemdServiceBackend TestSystemdBackend::backend() const
{
    return SystemdServiceBackend(m_definition, m_tools);
}

// With servicectl empty, the expected ExecStartPre uses pylo-servicectl from the program's own
// folder, /opt/pylo.
void TestSystemdBackend::unitText()
{
    m_tools.servicectl.clear();
    m_definition.account = QStringLiteral("pylo-kestrum");
    m_definition.workingDirectory = QStringLiteral("/var/lib/pylo/System32");
    SystemdServiceBackend service = backend();
    QCOMPARE(service.unitName(), QStringLiteral("pylo-kestrum-db-service.service"));
    const QStringList lines = service.unitText().split(QLatin1Char('\n'));
    const QStringList expected = {
        "Description=Service to core of Kestrum DB, centralize Kestrum data over the network.",
        "User=pylo-kestrum",
        "Group=pylo-kestrum",
        "WorkingDirectory=/var/lib/pylo/System32",
        "ExecStartPre=+\"/opt/pylo/pylo-servicectl\" \"Pylo Kestrum DB Service\" -prepare",
        "ExecStart=\"/opt/pylo/PyloDBService\"",
        "Environment=\"PYLO_SERVICE_CONTROL=/run/pylo-kestrum-db-service/control\"",
        "RuntimeDirectory=pylo-kestrum-db-service",
        "RuntimeDirectoryMode=0700",
        "KillSignal=SIGTERM",
        "WantedBy=multi-user.target",
    };
    // Each line is matched whole; QVERIFY2 prints the line that is missing.
    for (const QString &line : expected)
        QVERIFY2(lines.contains(line), qPrintable(line));
    QCOMPARE(lines.first(), QStringLiteral("[Unit]"));
    // Section order matters: [Unit] comes first, User follows [Service], and [Install] comes after
    // ExecStart.
    QVERIFY(lines.indexOf("[Service]") < lines.indexOf("User=pylo-kestrum"));
    QVERIFY(lines.indexOf("[Install]") > lines.indexOf("ExecStart=\"/opt/pylo/PyloDBService\""));
    // Worked example: runtime folder "/run", plus the unit name without ".service", plus
    // "/control" gives the path that the Environment line also carries.
    QCOMPARE(service.controlSocketPath(), QStringLiteral("/run/pylo-kestrum-db-service/control"));
}

// systemd escaping: inside the quoted ExecStart, `"` becomes `\"`, `\` becomes `\\`, `%` becomes
// `%%` and `$` becomes `$$`. The unquoted WorkingDirectory only doubles `%`, so "/srv/50% off"
// becomes "/srv/50%% off".
void TestSystemdBackend::unitTextQuotesPaths()
{
    m_definition.programPath = QStringLiteral("/opt/my dir/a\"b%c$d\\e");
    m_definition.workingDirectory = QStringLiteral("/srv/50% off");
    const QStringList lines = backend().unitText().split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("ExecStart=\"/opt/my dir/a\\\"b%%c$$d\\\\e\"")));
    QVERIFY(lines.contains(QStringLiteral("WorkingDirectory=/srv/50%% off")));
}

// Each row has one defect: a relative path, an empty account, or a line break that would add a
// directive such as User=root to the unit.
void TestSystemdBackend::unitTextRefusesUnsafeInput_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("account");
    QTest::newRow("relative program") << "PyloDBService" << "/var/lib/pylo" << "pylo";
    QTest::newRow("line break in program") << "/opt/x\nUser=root" << "/var/lib/pylo" << "pylo";
    QTest::newRow("relative folder") << "/opt/x" << "System32" << "pylo";
    QTest::newRow("line break in folder") << "/opt/x" << "/var/lib\nUser=root" << "pylo";
    QTest::newRow("account with line break") << "/opt/x" << "/var/lib/pylo" << "pylo\nUser=root";
    QTest::newRow("empty account") << "/opt/x" << "/var/lib/pylo" << "";
}

// Bad input must stop everything before any side effect: no unit text, no file, and no systemctl
// call.
void TestSystemdBackend::unitTextRefusesUnsafeInput()
{
    QFETCH(QString, program);
    QFETCH(QString, folder);
    QFETCH(QString, account);
    m_definition.programPath = program;
    m_definition.workingDirectory = folder;
    m_definition.account = account;
    SystemdServiceBackend service = backend();
    QVERIFY(service.unitText().isEmpty());
    QVERIFY(!service.errorText().isEmpty());
    QVERIFY(!service.install(ServiceStartType::Auto));
    QVERIFY(!QFileInfo::exists(service.unitFilePath()));
    QVERIFY(calls(QStringLiteral("systemctl")).isEmpty());
}

// Auto installs call enable and Manual installs call disable, each after daemon-reload.
void TestSystemdBackend::installByStartType_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QString>("command");
    QTest::newRow("Auto") << true << "enable pylo-kestrum-db-service.service";
    QTest::newRow("Manual") << false << "disable pylo-kestrum-db-service.service";
}

// The account is root from init, which exists, so useradd must not run. The unit file must match
// unitText byte for byte, and the working directory must have been created.
void TestSystemdBackend::installByStartType()
{
    QFETCH(bool, automatic);
    QFETCH(QString, command);
    SystemdServiceBackend service = backend();
    QVERIFY2(service.install(automatic ? ServiceStartType::Auto : ServiceStartType::Manual),
             qPrintable(service.errorText()));
    QCOMPARE(calls(QStringLiteral("systemctl")), QStringList({"daemon-reload", command}));
    QFile unit(service.unitFilePath());
    QVERIFY(unit.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(unit.readAll()), service.unitText());
    QVERIFY(QFileInfo(m_definition.workingDirectory).isDir());
    QVERIFY(calls(QStringLiteral("useradd")).isEmpty());
}

// An account that does not exist is created as a system account with a nologin shell and no home
// folder.
void TestSystemdBackend::installCreatesMissingAccount()
{
    m_definition.account = QStringLiteral("pylo-no-such-account");
    SystemdServiceBackend service = backend();
    QVERIFY2(service.install(ServiceStartType::Auto), qPrintable(service.errorText()));
    // A home that does not exist, not the working folder of this install.
    QCOMPARE(calls(QStringLiteral("useradd")),
             QStringList({"--system --no-create-home --home-dir /nonexistent --shell "
                          "/usr/sbin/nologin pylo-no-such-account"}));
}

// The first install wrote the unit file, so the second is refused with an error.
void TestSystemdBackend::installTwiceRefused()
{
    SystemdServiceBackend service = backend();
    QVERIFY(service.install(ServiceStartType::Auto));
    QVERIFY(!service.install(ServiceStartType::Auto));
    QVERIFY(service.errorText().contains(QStringLiteral("already installed")));
}

// A unit folder that does not exist fails canInstall, and the error names the folder; install then
// runs no systemctl command.
void TestSystemdBackend::installNeedsWritableUnitFolder()
{
    m_tools.unitFolder = m_dir->filePath(QStringLiteral("no/such/folder"));
    SystemdServiceBackend service = backend();
    QVERIFY(!service.canInstall());
    QVERIFY(service.errorText().contains(m_tools.unitFolder));
    QVERIFY(!service.install(ServiceStartType::Auto));
    QVERIFY(calls(QStringLiteral("systemctl")).isEmpty());
}

void TestSystemdBackend::installRefusesAnUnsafeTool_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("problem");
    QTest::newRow("missing") << "missing/pylo-servicectl"
                             << "does not exist";
    QTest::newRow("not root's") << "nobodys/pylo-servicectl"
                                << "must belong to root";
    QTest::newRow("in a folder others can write") << "open/pylo-servicectl"
                                                  << "must not be writable by group or others";
}

// The unit runs its tool as root before every start: the install takes
// only one that, with every folder on its way, nobody but root can change.
void TestSystemdBackend::installRefusesAnUnsafeTool()
{
    // chown to another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0)
        QSKIP("Only root installs a unit");
    QFETCH(QString, tool);
    QFETCH(QString, problem);
    // The "missing" folder is never created, so that row's tool does not exist; the other two rows
    // get a copy of /usr/bin/true.
    for (const QString &folder : {QStringLiteral("nobodys"), QStringLiteral("open")}) {
        const QString path = m_dir->filePath(folder);
        QVERIFY(QDir().mkpath(path));
        QVERIFY(QFile::copy(QStringLiteral("/usr/bin/true"),
                            path + QStringLiteral("/pylo-servicectl")));
    }
    // This copy is handed to a non-zero uid, so it no longer belongs to root.
    QCOMPARE(::chown(QFile::encodeName(m_dir->filePath(QStringLiteral("nobodys/pylo-servicectl")))
                         .constData(),
                     65534, 65534),
             0);
    // The file itself stays root's, but its folder becomes writable by everyone, which the install
    // must also catch.
    QCOMPARE(::chmod(QFile::encodeName(m_dir->filePath(QStringLiteral("open"))).constData(), 0777),
             0);
    m_tools.servicectl = m_dir->filePath(tool);
    SystemdServiceBackend service = backend();
    QVERIFY(!service.install(ServiceStartType::Auto));
    // The error must name both the problem and the refused tool path.
    QVERIFY2(service.errorText().contains(problem)
                 && service.errorText().contains(m_tools.servicectl),
             qPrintable(service.errorText()));
    QVERIFY(!QFileInfo::exists(service.unitFilePath()));
    QVERIFY(calls(QStringLiteral("systemctl")).isEmpty());
}

// A missing or empty show answer means NotInstalled; "inactive" and "failed" both mean Stopped.
// The "activating" row puts ActiveState first, so line order must not matter.
void TestSystemdBackend::stateFromShow_data()
{
    QTest::addColumn<QByteArray>("show");
    QTest::addColumn<int>("state");
    QTest::newRow("unknown unit") << QByteArray("LoadState=not-found\nActiveState=inactive\n")
                                  << int(ServiceState::NotInstalled);
    QTest::newRow("no answer") << QByteArray() << int(ServiceState::NotInstalled);
    QTest::newRow("active") << QByteArray("LoadState=loaded\nActiveState=active\n")
                            << int(ServiceState::Running);
    QTest::newRow("inactive") << QByteArray("LoadState=loaded\nActiveState=inactive\n")
                              << int(ServiceState::Stopped);
    QTest::newRow("failed") << QByteArray("LoadState=loaded\nActiveState=failed\n")
                            << int(ServiceState::Stopped);
    QTest::newRow("activating") << QByteArray("ActiveState=activating\nLoadState=loaded\n")
                                << int(ServiceState::StartPending);
    QTest::newRow("deactivating") << QByteArray("LoadState=loaded\nActiveState=deactivating\n")
                                  << int(ServiceState::StopPending);
}

// state() costs exactly one show call, asking for these four properties.
void TestSystemdBackend::stateFromShow()
{
    QFETCH(QByteArray, show);
    QFETCH(int, state);
    setShow(show);
    SystemdServiceBackend service = backend();
    QCOMPARE(int(service.state()), state);
    QCOMPARE(calls(QStringLiteral("systemctl")),
             QStringList({"show --property=LoadState,ActiveState,UnitFileState,"
                          "InactiveExitTimestampMonotonic pylo-kestrum-db-service.service"}));
}

// The same backend reads the show file again after it changes, so startType() is not cached.
void TestSystemdBackend::startTypeFromShow()
{
    SystemdServiceBackend service = backend();
    setShow("LoadState=loaded\nUnitFileState=enabled\n");
    QCOMPARE(service.startType(), ServiceStartType::Auto);
    setShow("LoadState=loaded\nUnitFileState=disabled\n");
    QCOMPARE(service.startType(), ServiceStartType::Manual);
}

void TestSystemdBackend::startAndStop()
{
    SystemdServiceBackend service = backend();
    QVERIFY(service.start());
    QVERIFY(service.stop());
    QCOMPARE(calls(QStringLiteral("systemctl")),
             QStringList({"start pylo-kestrum-db-service.service",
                          "stop pylo-kestrum-db-service.service"}));
}

// A refused start carries the tool's stderr into errorText; a systemctl path that does not exist
// gives "Cannot run".
void TestSystemdBackend::failingSystemctlReported()
{
    QFile(m_dir->filePath(QStringLiteral("systemctl.fail-start"))).open(QIODevice::WriteOnly);
    SystemdServiceBackend service = backend();
    QVERIFY(!service.start());
    QVERIFY(service.errorText().contains(QStringLiteral("start refused")));
    m_tools.systemctl = m_dir->filePath(QStringLiteral("missing-systemctl"));
    SystemdServiceBackend missing = backend();
    QVERIFY(!missing.stop());
    QVERIFY(missing.errorText().contains(QStringLiteral("Cannot run")));
}

// The install's calls are deleted first, and mid(1) then skips uninstall's first call. Because
// show reports the unit as active, uninstall stops it before disable and daemon-reload. Once show
// reports not-found, a second uninstall is refused.
void TestSystemdBackend::uninstall()
{
    SystemdServiceBackend service = backend();
    QVERIFY(service.install(ServiceStartType::Auto));
    QFile::remove(m_dir->filePath(QStringLiteral("systemctl.calls")));
    setShow("LoadState=loaded\nActiveState=active\n");
    QVERIFY2(service.uninstall(), qPrintable(service.errorText()));
    QVERIFY(!QFileInfo::exists(service.unitFilePath()));
    const QStringList made = calls(QStringLiteral("systemctl"));
    QCOMPARE(made.mid(1), QStringList({"stop pylo-kestrum-db-service.service",
                                       "disable pylo-kestrum-db-service.service",
                                       "daemon-reload"}));
    setShow("LoadState=not-found\n");
    QVERIFY(!service.uninstall());
    QVERIFY(service.errorText().contains(QStringLiteral("not installed")));
}

QTEST_GUILESS_MAIN(TestSystemdBackend)
#include "tst_systemdbackend.moc"
