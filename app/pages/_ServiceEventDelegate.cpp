/*
 * Reacts to service-link events by showing one critical box and then restarting the program.
 * onEvent filters the events and sets a flag so that only the first one counts, then schedules
 * action for a later pass of the event loop. action shows the text chosen for the event and calls
 * restartProgram.
 */
#include "app/pages/_ServiceEventDelegate.h"

#include "desktop/DialogSeam.h"
#include "desktop/ProcessLauncher.h"
#include "desktop/ProgramIdentity.h"
#include "common/Messages.h"
#include "common/SingleShotCallback.h"

#include <QDebug>

namespace _mainwindow {

namespace {
constexpr unsigned kInvalidAccess = 102;
constexpr unsigned kRestartAndLogin = 103;
}

void MainDataEventDelegate::_ServiceEventDelegate::onEvent(ServiceHandler *, int event)
{
    qDebug() << "MainDataEventDelegate::_ServiceEventDelegate::onEvent" << event;
    // Other event codes are ignored, and once m_restarting is set nothing here clears it.
    if ((event != kServiceDown && event != kAuthenticationChanged) || m_restarting)
        return;
    m_restarting = true;
    // this goes as untyped data and is cast back in action.
    SingleShotCallback::schedule(0, &_ServiceEventDelegate::action, this, event);
}

QString MainDataEventDelegate::_ServiceEventDelegate::text(int event)
{
    // A service that went away says nothing about the user's access.
    if (event == kServiceDown)
        return QObject::tr("The DB Service has stopped. The program will restart and wait for you "
                           "to log in once the service is back.");
    const Messages *messages = Messages::instance();
    // A changed login joins two stored messages with a comma.
    return messages->text(kInvalidAccess) + QStringLiteral(", ") + messages->text(kRestartAndLogin);
}

void MainDataEventDelegate::_ServiceEventDelegate::action(void *data, int event)
{
    auto *self = static_cast<_ServiceEventDelegate *>(data);
    DialogSeam::current().messageBox(self->m_window, QMessageBox::Critical,
                                     ProgramIdentity::managementProgram().windowTitle, text(event),
                                     QMessageBox::Ok, QMessageBox::NoButton);
    qDebug() << "_ServiceEventDelegate::action";
    restartProgram();
}

}
