#include "tests/support/NamedSleeper.h"

#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <unistd.h>

namespace {
const QFile::Permissions kReadAndRun = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                       | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                       | QFile::ExeOther;
}

NamedSleeper::NamedSleeper(const QString &programName)
{
    const QString path = m_dir.filePath(programName);
    if (m_dir.isValid() && QFile::setPermissions(m_dir.path(), kReadAndRun)
        && QFile::copy(QStringLiteral("/bin/sleep"), path)
        && QFile::setPermissions(path, kReadAndRun))
        m_path = QFileInfo(path).canonicalFilePath();
}

NamedSleeper::~NamedSleeper() { stop(); }

bool NamedSleeper::start()
{
    m_process.start(m_path, {QStringLiteral("60")});
    return m_process.waitForStarted() && runsTheCopy();
}

bool NamedSleeper::startAs(uid_t user)
{
    // Between fork and exec: async-signal-safe calls only. A child that
    // cannot change its account ends before it runs the copy.
    m_process.setChildProcessModifier([user] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(user)) != 0 || ::setuid(user) != 0)
            ::_exit(127);
    });
    const bool started = start();
    m_process.setChildProcessModifier({});
    return started;
}

void NamedSleeper::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished();
}

// The start is reported once exec replaced the child, or once the child
// ended without it: only the first runs the copy.
bool NamedSleeper::runsTheCopy()
{
    const QString exe = QStringLiteral("/proc/%1/exe").arg(m_process.processId());
    return QFile::symLinkTarget(exe) == m_path;
}
