#pragma once

#include "app/watch/ControllerStart.h"
#include "app/watch/ProcFsProcessProbe.h"
#include "tests/support/NamedSleeper.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <unistd.h>

// Service controllers that run on the machine beside a test, outside the
// view the test gives the controller watch (OwnProcessView): one of this
// account and, where root can start them, one of another account and one
// in a PID namespace of its own. A test that starts them before its checks
// shows that it passes whatever controllers run on the machine. Each runs a
// minute at most; all end when the object goes.
class MachineControllers
{
public:
    MachineControllers() = default;
    MachineControllers(const MachineControllers &) = delete;
    MachineControllers &operator=(const MachineControllers &) = delete;
    ~MachineControllers()
    {
        if (m_inNamespace.state() != QProcess::NotRunning) {
            m_inNamespace.kill();
            m_inNamespace.waitForFinished();
        }
    }

    // True once each runs and the machine's /proc shows it as a controller
    // of its account: the watch of the real program would see it.
    bool start()
    {
        if (!m_own.start() || !seenAs(::getuid()))
            return false;
        if (::geteuid() != 0)
            return true;
        m_inNamespace.start(QStringLiteral("unshare"), {QStringLiteral("--pid"), QStringLiteral("--fork"),
                                                         QStringLiteral("--kill-child"), m_own.path(),
                                                         QStringLiteral("60")});
        return m_other.startAs(NamedSleeper::kNobody) && seenAs(NamedSleeper::kNobody)
               && m_inNamespace.waitForStarted() && runsInTheNamespace();
    }

private:
    static QString name() { return QFileInfo(serviceControllerPath()).fileName(); }

    static bool seenAs(uid_t user)
    {
        return ProcFsProcessProbe(QStringLiteral("/proc"), user).probe(name(), 10000) == ProcessProbe::Running;
    }

    // The child unshare forked into the namespace runs the copy: seen in
    // the machine's /proc by its pid there.
    bool runsInTheNamespace() const
    {
        const QString unshare = QString::number(m_inNamespace.processId());
        const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(unshare);
        return QTest::qWaitFor([&] {
            QFile file(children);
            const QByteArray child = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
            return !child.isEmpty()
                   && ProcFsProcessProbe::programNameOf(QStringLiteral("/proc/") + QString::fromLatin1(child))
                          == name();
        }, 10000);
    }

    NamedSleeper m_own{name()};
    NamedSleeper m_other{name()};
    QProcess m_inNamespace;
};
