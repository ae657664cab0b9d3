#include "service/SystemdServiceBackend.h"

#include "service/ServiceAccount.h"
#include "servicecontrol/ServiceProgramPath.h"
#include "service/SystemTool.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// More than any unit file install writes.
constexpr qint64 unitFileMaxSize = 64 * 1024;

// Root's, and writable by nobody else.
bool isRootsAlone(const struct stat &status)
{
    return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The text of the file `name` in `folder` when nobody but root can have
// written it: a regular file of root's, not reached through a link, in a
// folder of root's, neither writable by anybody else. Empty otherwise.
QByteArray rootsFileText(const QString &folder, const QString &name)
{
    const int folderFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return QByteArray();
    struct stat status;
    const int fd = ::fstat(folderFd, &status) == 0 && isRootsAlone(status)
                       ? ::openat(folderFd, QFile::encodeName(name).constData(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                       : -1;
    ::close(folderFd);
    if (fd < 0)
        return QByteArray();
    QByteArray text;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && isRootsAlone(status)
        && status.st_size <= unitFileMaxSize) {
        text.resize(qsizetype(status.st_size));
        const ssize_t size = ::read(fd, text.data(), size_t(text.size()));
        text.resize(size < 0 ? 0 : qsizetype(size));
    }
    ::close(fd);
    return text;
}

// A path may go into a unit file when it is absolute and has no control
// characters (a line break would start a new setting).
bool isUnitSafePath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// systemd expands "%" specifiers in most settings.
QString escapeSpecifiers(QString text)
{
    return text.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// One word of a command line in a unit file: double-quoted, with
// backslashes, quotes and "$" (variable expansion) escaped.
QString quoteCommandWord(const QString &word)
{
    QString quoted = escapeSpecifiers(word);
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    quoted.replace(QLatin1Char('$'), QStringLiteral("$$"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The text escapeSpecifiers made, as it was.
QString unescapeSpecifiers(QString text)
{
    return text.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// The word quoteCommandWord made, as it was.
QString unquoteCommandWord(const QString &quoted)
{
    if (quoted.size() < 2 || !quoted.startsWith(QLatin1Char('"')) || !quoted.endsWith(QLatin1Char('"')))
        return QString();
    QString word;
    const QString inner = quoted.mid(1, quoted.size() - 2);
    for (int i = 0; i < inner.size(); ++i) {
        const QChar c = inner.at(i);
        const bool hasNext = i + 1 < inner.size();
        const bool doubled = (c == QLatin1Char('%') || c == QLatin1Char('$')) && hasNext && inner.at(i + 1) == c;
        if ((c == QLatin1Char('\\') && hasNext) || doubled)
            ++i;
        word += inner.at(i);
    }
    return word;
}

QByteArray propertyValue(const QByteArray &show, const QByteArray &name)
{
    for (const QByteArray &line : show.split('\n')) {
        if (line.startsWith(name + '='))
            return line.mid(name.size() + 1).trimmed();
    }
    return QByteArray();
}
}

SystemdServiceBackend::SystemdServiceBackend(const ServiceDefinition &definition)
    : SystemdServiceBackend(definition, Tools())
{
}

SystemdServiceBackend::SystemdServiceBackend(const ServiceDefinition &definition,
                                             const Tools &tools)
    : m_definition(definition), m_tools(tools)
{
}

QString SystemdServiceBackend::unitName() const
{
    return m_definition.identifier() + QStringLiteral(".service");
}

QString SystemdServiceBackend::unitFilePath() const
{
    return m_tools.unitFolder + QLatin1Char('/') + unitName();
}

QString SystemdServiceBackend::controlSocketPath() const
{
    return m_tools.runtimeFolder + QLatin1Char('/') + m_definition.identifier()
           + QStringLiteral("/control");
}

// The value of `key` in the unit file; empty when the unit has none, when
// there is no unit, or when anybody but root may have written it: root
// acts on what it reads there.
QString SystemdServiceBackend::_unitSetting(const QString &key)
{
    const QString prefix = key + QLatin1Char('=');
    const QByteArray text = rootsFileText(m_tools.unitFolder, unitName());
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QString();
}

QString SystemdServiceBackend::registeredProgram()
{
    return unquoteCommandWord(_unitSetting(QStringLiteral("ExecStart")));
}

QString SystemdServiceBackend::_servicectl() const
{
    return m_tools.servicectl.isEmpty()
               ? QFileInfo(m_definition.programPath).path() + QStringLiteral("/pylo-servicectl")
               : m_tools.servicectl;
}

QString SystemdServiceBackend::unitText() { return _unitText(_servicectl()); }

QString SystemdServiceBackend::_unitText(const QString &servicectl)
{
    const ServiceDefinition &d = m_definition;
    if (!isUnitSafePath(d.programPath) || !isUnitSafePath(d.workingDirectory)
        || !isUnitSafePath(servicectl)) {
        fail(QStringLiteral("The program and working folder must be absolute paths without "
                            "control characters"));
        return QString();
    }
    static const QRegularExpression accountPattern(QStringLiteral("\\A[a-z_][a-z0-9_-]{0,31}\\z"));
    if (!accountPattern.match(d.account).hasMatch()) {
        fail(QStringLiteral("\"%1\" is not a valid account name").arg(d.account));
        return QString();
    }
    const QString identifier = d.identifier();
    QStringList lines;
    lines << QStringLiteral("[Unit]")
          << QStringLiteral("Description=") + escapeSpecifiers(d.description)
          << QStringLiteral("After=network.target")
          << QString()
          << QStringLiteral("[Service]")
          << QStringLiteral("Type=simple")
          << QStringLiteral("User=") + d.account
          << QStringLiteral("Group=") + d.account
          << QStringLiteral("WorkingDirectory=") + escapeSpecifiers(d.workingDirectory)
          // Files the administrator puts there as root (ini, database, key)
          // must stay readable and writable for the service's account; root's
          // tool gives them without following the account's links.
          << QStringLiteral("ExecStartPre=+") + quoteCommandWord(servicectl) + QLatin1Char(' ')
                 + quoteCommandWord(d.name) + QStringLiteral(" -prepare")
          << QStringLiteral("ExecStart=") + quoteCommandWord(d.programPath)
          << QStringLiteral("Environment=\"") + QString::fromLatin1(serviceControlVariable)
                 + QLatin1Char('=') + escapeSpecifiers(controlSocketPath()) + QLatin1Char('"')
          << QStringLiteral("RuntimeDirectory=") + identifier
          << QStringLiteral("RuntimeDirectoryMode=0700")
          << QStringLiteral("UMask=0077")
          << QStringLiteral("NoNewPrivileges=yes")
          << QStringLiteral("PrivateTmp=yes")
          << QStringLiteral("KillSignal=SIGTERM")
          << QStringLiteral("TimeoutStopSec=30")
          << QString()
          << QStringLiteral("[Install]")
          << QStringLiteral("WantedBy=multi-user.target");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The unit's own folder and account, whatever the caller's environment
// (its SystemRoot) would make of the definition's.
bool SystemdServiceBackend::prepareStart()
{
    clearError();
    const QString folder = unescapeSpecifiers(_unitSetting(QStringLiteral("WorkingDirectory")));
    const QString account = _unitSetting(QStringLiteral("User"));
    if (folder.isEmpty() || account.isEmpty())
        return fail(QStringLiteral("The unit %1 is missing, names no working folder or account, or "
                                   "may have been changed by others than root; install the service "
                                   "again")
                        .arg(unitFilePath()));
    return giveWorkingFolder(account, folder);
}

bool SystemdServiceBackend::canInstall()
{
    clearError();
    if (::geteuid() != 0)
        return fail(QStringLiteral("Installing the service as a systemd unit needs root rights; "
                                   "run the install as root"));
    const QFileInfo folder(m_tools.unitFolder);
    if (!folder.isDir() || ::access(QFile::encodeName(m_tools.unitFolder).constData(), W_OK) != 0)
        return fail(QStringLiteral("Installing the service needs write access to %1")
                        .arg(m_tools.unitFolder));
    return true;
}

bool SystemdServiceBackend::install(ServiceStartType startType)
{
    if (!canInstall())
        return false;
    if (QFileInfo::exists(unitFilePath()))
        return fail(QStringLiteral("The service \"%1\" is already installed").arg(m_definition.name));
    // The unit runs it as root before every start: as the service program,
    // nobody but root may be able to change it.
    ServiceProgramPath toolCheck(m_tools.callerOwnedToolAllowed, ::getuid());
    toolCheck.setSubject(QStringLiteral("tool"));
    const QString servicectl = toolCheck.resolve(_servicectl());
    if (servicectl.isEmpty())
        return fail(QStringLiteral("The unit would run %1 as root before every start, which "
                                   "cannot be taken: %2")
                        .arg(_servicectl(), toolCheck.problem()));
    const QString text = _unitText(servicectl);
    if (text.isEmpty())
        return false;
    if (!_ensureAccount())
        return false;
    if (!QDir().mkpath(m_definition.workingDirectory))
        return fail(QStringLiteral("Cannot create %1").arg(m_definition.workingDirectory));
    QSaveFile unit(unitFilePath());
    if (!unit.open(QIODevice::WriteOnly) || unit.write(text.toUtf8()) < 0 || !unit.commit())
        return fail(QStringLiteral("Cannot write %1").arg(unitFilePath()));
    QFile::setPermissions(unitFilePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                              | QFile::ReadOther);
    if (!_systemctl({QStringLiteral("daemon-reload")}))
        return false;
    const QString enable = startType == ServiceStartType::Auto ? QStringLiteral("enable")
                                                               : QStringLiteral("disable");
    return _systemctl({enable, unitName()});
}

bool SystemdServiceBackend::uninstall()
{
    clearError();
    if (state() == ServiceState::NotInstalled)
        return fail(QStringLiteral("The service \"%1\" is not installed").arg(m_definition.name));
    if (!_systemctl({QStringLiteral("stop"), unitName()})
        || !_systemctl({QStringLiteral("disable"), unitName()}))
        return false;
    if (QFileInfo::exists(unitFilePath()) && !QFile::remove(unitFilePath()))
        return fail(QStringLiteral("Cannot remove %1").arg(unitFilePath()));
    return _systemctl({QStringLiteral("daemon-reload")});
}

bool SystemdServiceBackend::start()
{
    clearError();
    return _systemctl({QStringLiteral("start"), unitName()});
}

bool SystemdServiceBackend::stop()
{
    clearError();
    return _systemctl({QStringLiteral("stop"), unitName()});
}

ServiceState SystemdServiceBackend::state()
{
    clearError();
    const QByteArray show = _show();
    const QByteArray load = propertyValue(show, "LoadState");
    if (load.isEmpty() || load == "not-found")
        return ServiceState::NotInstalled;
    const QByteArray active = propertyValue(show, "ActiveState");
    if (active == "active" || active == "reloading")
        return ServiceState::Running;
    if (active == "activating")
        return ServiceState::StartPending;
    if (active == "deactivating")
        return ServiceState::StopPending;
    return ServiceState::Stopped;
}

ServiceStartType SystemdServiceBackend::startType()
{
    clearError();
    return propertyValue(_show(), "UnitFileState") == "enabled" ? ServiceStartType::Auto
                                                                 : ServiceStartType::Manual;
}

// An activating unit is a start under way, since it left the inactive (or
// failed) state; systemd's monotonic time is CLOCK_MONOTONIC in µs. A
// systemctl that gives no such time makes it 0 s.
qint64 SystemdServiceBackend::startUnderWaySeconds()
{
    const QByteArray show = _show();
    if (propertyValue(show, "ActiveState") != "activating")
        return -1;
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 nowUs = qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    const qint64 sinceUs = propertyValue(show, "InactiveExitTimestampMonotonic").toLongLong();
    return sinceUs > 0 && sinceUs <= nowUs ? (nowUs - sinceUs) / 1000000 : 0;
}

QByteArray SystemdServiceBackend::_show()
{
    QByteArray output;
    _systemctl({QStringLiteral("show"),
                QStringLiteral("--property=LoadState,ActiveState,UnitFileState,InactiveExitTimestampMonotonic"),
                unitName()},
               &output);
    return output;
}

bool SystemdServiceBackend::_ensureAccount()
{
    QString error;
    return ServiceAccount::ensure(m_definition, m_tools.useradd, error) || fail(error);
}

bool SystemdServiceBackend::_systemctl(const QStringList &arguments, QByteArray *output)
{
    QString error;
    return SystemTool::run(m_tools.systemctl, arguments, output, error) || fail(error);
}
