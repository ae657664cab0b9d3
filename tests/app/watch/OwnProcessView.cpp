#include "tests/app/watch/OwnProcessView.h"

#include "app/watch/ProcFsProcessProbe.h"
#include "app/watch/ProcessChecker.h"

#include <QCoreApplication>
#include <QFile>

namespace {
// The test program itself is in the view from the start: the probe takes a
// view without a process for a /proc it could not read.
void giveTheWatchTheView()
{
    OwnProcessView &view = OwnProcessView::instance();
    if (!view.show(QCoreApplication::applicationPid())
        || !ProcessChecker::setInstanceProbe(std::make_shared<ProcFsProcessProbe>(view.path())))
        qFatal("The controller watch could not be given the test's own view of the processes");
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(giveTheWatchTheView)

OwnProcessView &OwnProcessView::instance()
{
    static OwnProcessView view;
    return view;
}

bool OwnProcessView::show(qint64 pid)
{
    return m_folder.isValid() && pid > 0
           && QFile::link(QStringLiteral("/proc/%1").arg(pid), entry(pid));
}

void OwnProcessView::hide(qint64 pid)
{
    QFile::remove(entry(pid));
}

QString OwnProcessView::entry(qint64 pid) const
{
    return m_folder.filePath(QString::number(pid));
}
