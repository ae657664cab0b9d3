#include "app/startup/ManagerStartup.h"

#include "app/login/BackendLoginHandler.h"
#include "app/login/login.h"
#include "app/pages/mainwindow.h"
#include "app/servicelink/LoginInfo.h"
#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/servicelink/ServiceCredentials.h"
#include "app/servicelink/ServiceHandler.h"
#include "desktop/DialogSeam.h"
#include "desktop/ProgramIdentity.h"
#include "server/ServerHandler.h"
#include "storage/LocalStorage.h"

#include <QApplication>
#include <QDebug>

ManagerStartup::ManagerStartup() = default;

ManagerStartup::~ManagerStartup() { close(); }

bool ManagerStartup::runLogin()
{
    // The REST client checks the service against the certificate the ini
    // names, from the first request on.
    if (ServiceHandler::isRemoteMode())
        ServiceCertificateTrust::install();
    m_login = std::make_unique<login>(BackendLoginHandler::instance());
    m_login->initLoginPage();
    if (DialogSeam::current().exec(*m_login) != QDialog::Accepted) {
        qDebug() << "login exit";
        return false;
    }
    qDebug() << "login success";
    return true;
}

// Local mode: a database that cannot be used is said before the login, on
// the error output and in a box that says what to do, and the program
// ends: its login could only offer to create a power user in it. True
// when it was said. A file this account may not write is not damaged: the
// problem says to whom to make it writable.
bool ManagerStartup::reportUnusableDatabase()
{
    const QString problem = databaseProblem();
    if (problem.isEmpty())
        return false;
    const QString whatToDo =
        LocalStorage::instance()->isNotWritable()
            ? QObject::tr(
                "The program ends and leaves the file as it is; once it is writable, start "
                "the program again.")
            : QObject::tr(
                "The program ends and leaves the file as it is. When the file is damaged, "
                "move it aside (the next start then makes a new, empty database) or put "
                "back a copy that works; then start the program again.");
    const QString text = problem + QStringLiteral("\n\n") + whatToDo;
    qCritical().noquote() << "main" << text;
    DialogSeam::current().messageBox(nullptr, QMessageBox::Critical,
                                     ProgramIdentity::managementProgram().windowTitle, text,
                                     QMessageBox::Ok, QMessageBox::Ok);
    return true;
}

// Hands the login's credentials to the service link.
void ManagerStartup::linkToService()
{
    BackendLoginHandler *handler = BackendLoginHandler::instance();
    const QSharedPointer<LoginUserInfo> user = handler->userInfo();
    const QSharedPointer<LoginHandler::PowerUserHandler> powerUsers = handler->powerUserHandler();
    ServiceCredentials credentials;
    if (user)
        credentials = {user->dbUserName, user->dbPassword, user->token};
    ServiceHandler::instance()->setConnection(
        credentials, powerUsers ? powerUsers->privateUserToken() : QString(), handler->loginInfo());
}

bool ManagerStartup::openMainWindow()
{
    const bool serviceMode = ServiceHandler::isRemoteMode();
    if (serviceMode)
        linkToService();
    else
        initServerHandler();
    m_window = std::make_unique<mainwindow>();
    m_window->show();
    if (serviceMode)
        return true;
    if (!startHttpServer()) {
        reportServerStartFailure();
        m_window.reset();
        return false;
    }
    m_serverRunning = true;
    return true;
}

// Says why the server core did not start; the program then ends.
void ManagerStartup::reportServerStartFailure()
{
    QString text = serverStartError();
    if (text.isEmpty())
        text = QObject::tr("The DB server cannot listen on port %1.\n"
                           "Another program may be using it.")
                   .arg(listenerPort());
    qWarning().noquote() << "main" << text;
    DialogSeam::current().messageBox(m_window.get(), QMessageBox::Critical,
                                     ProgramIdentity::managementProgram().windowTitle, text,
                                     QMessageBox::Ok, QMessageBox::Ok);
}

void ManagerStartup::close()
{
    if (m_serverRunning) {
        stopHttpServer();
        shutdownServerHandler();
        m_serverRunning = false;
    }
    if (m_window)
        ServiceHandler::instance()->disconnect();
    m_window.reset();
}

int ManagerStartup::run()
{
    if (!ServiceHandler::isRemoteMode() && reportUnusableDatabase())
        return kUnusableDatabaseExitCode;
    if (!runLogin())
        return 0;
    if (!openMainWindow())
        return 1;
    const int code = QApplication::exec();
    close();
    return code;
}
