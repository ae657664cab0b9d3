/*
 * Resolves the controller against the application folder and starts it detached through the
 * process launcher, but only once it is an executable file; either failure shows the same warning.
 */
#include "app/watch/ControllerStart.h"

#include "desktop/DialogSeam.h"
#include "desktop/ProcessLauncher.h"
#include "desktop/ProgramIdentity.h"
#include "common/Messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
const char kControllerName[] = "PyloDBServiceController";
constexpr unsigned kCannotOpenFile = 62;
} // namespace

QString serviceControllerPath()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(kControllerName);
}

bool serviceControllerPresent()
{
    const QFileInfo controller(serviceControllerPath());
    // isFile rejects a folder, or a missing entry, of that name.
    return controller.isFile() && controller.isExecutable();
}

bool startServiceController(QWidget *parent)
{
    if (serviceControllerPresent()
        && ProcessLauncher::current().startDetached(serviceControllerPath(), {}))
        return true;
    // The message gets the controller's bare name as its argument, not its full path.
    DialogSeam::current().messageBox(
        parent, QMessageBox::Warning, ProgramIdentity::managementProgram().windowTitle,
        Messages::instance()->text(kCannotOpenFile).arg(QString::fromLatin1(kControllerName)),
        QMessageBox::Ok, QMessageBox::NoButton);
    return false;
}
