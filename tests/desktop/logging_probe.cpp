// Starts as the desktop programs start (their debug-output limit first),
// then writes one debug line outside any category, one in the category
// "pylo.storage" (off by default, as in the storage library) and one
// warning, and ends.

#include "desktop/ProgramStart.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcProbe, "pylo.storage", QtInfoMsg)

int main(int argc, char *argv[])
{
    ProgramStart::limitDebugOutput();
    QCoreApplication application(argc, argv);
    qDebug() << "probe: default debug";
    qCDebug(lcProbe) << "probe: storage debug";
    qWarning() << "probe: warning";
    return 0;
}
