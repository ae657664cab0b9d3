// PyloDBServer: the management program. One instance per user; it logs the
// power user in, then works against the database service (service mode) or
// runs the server core in this process (local mode).
#include "app/login/BackendLoginHandler.h"
#include "desktop/DialogSeam.h"
#include "app/servicelink/LoginInfo.h"
#include "desktop/ProgramIdentity.h"
#include "desktop/ProgramStart.h"
#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/servicelink/ServiceCredentials.h"
#include "app/servicelink/ServiceHandler.h"
#include "desktop/SingleInstance.h"
#include "app/login/login.h"
#include "app/pages/mainwindow.h"
#include "server/ServerHandler.h"

#include <QApplication>
#include <QDebug>

#include <memory>

namespace {
constexpr int kStartPauseMs = 2000;

// How long a restarted instance waits for the one that started it.
constexpr int kPreviousInstanceWaitMs = 10000;

// What an accepted login opens: the main window.
std::unique_ptr<QWidget> openMainWindow()
{
    auto window = std::make_unique<mainwindow>();
    window->show();
    return window;
}

// Hands the login's credentials to the service link.
void linkToService(LoginHandler &handler)
{
    const QSharedPointer<LoginUserInfo> user = handler.userInfo();
    const QSharedPointer<LoginHandler::PowerUserHandler> powerUsers = handler.powerUserHandler();
    ServiceCredentials credentials;
    if (user)
        credentials = {user->dbUserName, user->dbPassword, user->token};
    ServiceHandler::instance()->setConnection(
        credentials, powerUsers ? powerUsers->privateUserToken() : QString(), handler.loginInfo());
}

// Says why the server core did not start; the program then ends.
void reportServerStartFailure(QWidget *window)
{
    QString text = serverStartError();
    if (text.isEmpty())
        text = QObject::tr("The DB server cannot listen on port %1.\n"
                           "Another program may be using it.")
                   .arg(listenerPort());
    qWarning().noquote() << "main" << text;
    DialogSeam::current().messageBox(window, QMessageBox::Critical,
                                     ProgramIdentity::managementProgram().windowTitle, text,
                                     QMessageBox::Ok, QMessageBox::Ok);
}

// Runs the server core for the life of the event loop; 1 when it cannot start.
int runLocally(QWidget *window)
{
    if (!startHttpServer()) {
        reportServerStartFailure(window);
        return 1;
    }
    const int code = QApplication::exec();
    stopHttpServer();
    shutdownServerHandler();
    return code;
}

int runAfterLogin(BackendLoginHandler &handler)
{
    const bool serviceMode = ServiceHandler::isRemoteMode();
    if (serviceMode)
        linkToService(handler);
    else
        initServerHandler();
    const std::unique_ptr<QWidget> window = openMainWindow();
    return serviceMode ? QApplication::exec() : runLocally(window.get());
}

int run()
{
    // The REST client checks the service against the certificate the ini
    // names, from the first request on.
    if (ServiceHandler::isRemoteMode())
        ServiceCertificateTrust::install();
    BackendLoginHandler *handler = BackendLoginHandler::instance();
    login dialog(handler);
    dialog.initLoginPage();
    if (dialog.exec() != QDialog::Accepted) {
        qDebug() << "login exit";
        return 0;
    }
    qDebug() << "login success";
    return runAfterLogin(*handler);
}
} // namespace

int main(int argc, char *argv[])
{
    ProgramStart::limitDebugOutput();
    ProgramStart::pauseBeforeStart(kStartPauseMs);
    if (!ProgramStart::waitForPreviousInstance(kPreviousInstanceWaitMs))
        qWarning() << "main: the previous instance still runs";
    QApplication application(argc, argv);
    SingleInstance instance(QStringLiteral("PyloDBServer"));
    if (instance.isRunning())
        return ProgramStart::wakeRunningInstance(instance);
    QApplication::setApplicationDisplayName(ProgramIdentity::managementProgram().windowTitle);
    ProgramStart::applyLook();
    const int code = run();
    qDebug() << "main exit" << code;
    return code;
}
