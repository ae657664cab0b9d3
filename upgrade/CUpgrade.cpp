/*
 * Runs the upgrade client on the GUI thread around a CUpgradeController that lives on its own
 * QThread. Calls into the controller are queued with invokeMethod, and the controller's signals
 * reach CUpgrade's slots through queued connections. checkForUpgrade and setUpgradeInfo first call
 * setup, which refuses while a job runs. showDialog builds a dialog for each run, wires it to the
 * controller both ways, runs it modally and deletes it afterwards; onUpgradeState turns the
 * controller's states into signals, dialog changes or error boxes. When an installer fails to
 * start, msgManualInstall arrives before installNotStarted, and m_notStartedMessage carries the
 * text from onManualInstall to onInstallNotStarted.
 */
#include "upgrade/CUpgrade.h"

#include "common/ConfigHandler.h"
#include "common/Messages.h"
#include "upgrade/CUpgradeController.h"
#include "upgrade/UpgradeDialog.h"
#include "upgrade/UpgradeLauncher.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QThread>

#include <utility>

namespace {
// Once the box after a failed installer start is closed, the application
// ends after this delay.
constexpr int kEndAfterManualInstallMs = 500;
}  // namespace

CUpgrade::PrepareInstallDelegate::~PrepareInstallDelegate() = default;

void CUpgrade::PrepareInstallDelegate::continueInstall()
{
    // controller stays null until setPrepareInstallDelegate sets it, so before that this does
    // nothing. The call is queued because the controller lives on the worker thread.
    if (controller)
        QMetaObject::invokeMethod(controller, "startToInstall", Qt::QueuedConnection);
}

bool CUpgrade::PrepareInstallDelegate::installerReady() const
{
    // Runs on the caller's thread; the controller's checks lock its own mutex.
    return controller && controller->installerReady();
}

CUpgrade *CUpgrade::instance()
{
    // Made once on first use and never deleted here, so the destructor does not run for this
    // instance.
    static CUpgrade *upgrade = new CUpgrade(defaultOptions());
    return upgrade;
}

CUpgrade::Options CUpgrade::defaultOptions()
{
    Options options;
    options.server = UpgradeServerSettings::fromSettings();
    options.launcher = std::make_shared<DesktopUpgradeLauncher>();
    const QString appFolder = ConfigHandler::publicAppFolderPath();
    // Without an app folder the download folder stays empty; the controller then has no path to
    // save an installer to.
    if (!appFolder.isEmpty())
        options.downloadFolder = appFolder + QStringLiteral("/Upgrade");
    return options;
}

QString CUpgrade::installerNotReadyText()
{
    return tr("The downloaded installer is missing or was changed since its checksum was checked; "
              "it was not started.");
}

CUpgrade::CUpgrade(const Options &options)
    : m_warningBox(options.warningBox ? options.warningBox : &CUpgrade::execWarningBox)
{
    m_controller = new CUpgradeController;
    m_controller->setServerSettings(options.server);
    m_controller->setSslConfiguration(options.sslConfiguration);
    m_controller->setLauncher(options.launcher);
    m_controller->setDownloadFolder(options.downloadFolder);
    m_thread = new QThread;
    // The controller has no parent, which moveToThread requires. It is moved before the thread
    // starts, and from then on every connection to it is queued.
    m_controller->moveToThread(m_thread);
    connect(m_controller, &CUpgradeController::updateState, this, &CUpgrade::onUpgradeState);
    connect(m_controller, &CUpgradeController::closeMainApp, this, &CUpgrade::sigCloseMainApp);
    connect(m_controller, &CUpgradeController::installNotStarted, this,
            &CUpgrade::onInstallNotStarted);
    connect(m_controller, &CUpgradeController::msgManualInstall, this, &CUpgrade::onManualInstall);
    m_thread->start();
}

CUpgrade::~CUpgrade()
{
    // The thread is stopped and joined before the controller is deleted. Quitting also ends a
    // blocking request's nested loop, which then aborts the reply.
    m_thread->quit();
    m_thread->wait();
    delete m_controller;
    delete m_thread;
}

int CUpgrade::checkForUpgrade(const QString &version, bool staging)
{
    // setup runs directly on this thread under the controller's mutex; -1 means a job is running,
    // and nothing is queued.
    const int result = m_controller->setup(version, CUpgradeController::currentPlatform(), staging);
    if (result == 0)
        QMetaObject::invokeMethod(m_controller, "startGetUpgradeInfo", Qt::QueuedConnection);
    return result;
}

void CUpgrade::setUpgradeInfo(const QString &version, bool staging, const QString &json)
{
    // The stored answer is taken only when setup accepts; saveVersionInfo can still refuse if a
    // job began in between.
    if (m_controller->setup(version, CUpgradeController::currentPlatform(), staging) == 0)
        m_controller->saveVersionInfo(json);
}

QString CUpgrade::upgradeInfoJson() const
{
    const std::optional<UpgradeVersionInfo> info = m_controller->versionInfo();
    return info ? info->json : QString();
}

UpgradeFailure CUpgrade::lastFailure() const { return m_controller->lastFailure(); }

void CUpgrade::showDialog(QWidget *parent)
{
    // exec runs a nested event loop, so a second call during it returns here rather than opening
    // another dialog.
    if (m_dialog)
        return;
    m_dialog = new UpgradeDialog(parent);
    // The connections to and from the worker are queued; they go away when the dialog is deleted
    // below.
    connect(m_controller, &CUpgradeController::updateProgress, m_dialog,
            &UpgradeDialog::updateProgress);
    connect(m_controller, &CUpgradeController::msgManualInstall, m_dialog, &UpgradeDialog::showMsg);
    connect(m_dialog, &UpgradeDialog::download, m_controller,
            &CUpgradeController::startToDownloadUpgrade);
    connect(m_dialog, &UpgradeDialog::install, this, &CUpgrade::onPrepareInstall);
    connect(m_dialog, &UpgradeDialog::cancel, m_controller, &CUpgradeController::abortDownload);
    // With no held answer, the dialog is shown without version data.
    if (const std::optional<UpgradeVersionInfo> info = m_controller->versionInfo())
        m_dialog->setVersionInfo(info->infoId, info->version, info->appName, info->appSize);
    if (m_dialogRunner)
        m_dialogRunner(*m_dialog);
    else
        m_dialog->exec();
    // Setting m_dialog to null after deleting tells onUpgradeState and onManualInstall that no
    // dialog is open.
    delete m_dialog;
    m_dialog = nullptr;
}

void CUpgrade::setDialogRunner(std::function<int(QDialog &)> runner)
{
    m_dialogRunner = std::move(runner);
}

void CUpgrade::setPrepareInstallDelegate(PrepareInstallDelegate *delegate)
{
    // Any earlier delegate is deleted; passing null removes the delegate, so installs start
    // directly again.
    m_delegate.reset(delegate);
    if (m_delegate)
        m_delegate->controller = m_controller;
}

void CUpgrade::onUpgradeState(int state)
{
    qDebug() << "CUpgrade::onUpgradeState" << state;
    switch (state) {
    case CUpgradeController::UpgradeAvailable:
        emit sigUpgradeAvailable();
        emit sigUpgradeChecked(true);
        break;
    case CUpgradeController::NoUpgrade:
        emit sigUpgradeChecked(false);
        break;
    case CUpgradeController::Downloaded:
        // Downloaded changes only an open dialog; with none open, the saved installer waits for
        // the next run.
        if (m_dialog)
            m_dialog->showDownloaded();
        break;
    case CUpgradeController::QueryFailed:
        emit sigUpgradeChecked(false);
        // A failed query also ends the check, then shows the same error box as a failed download.
        [[fallthrough]];
    case CUpgradeController::SaveFailed:
    case CUpgradeController::DownloadFailed:
        if (m_dialog) {
            // The box is parented to the dialog's parent. Plain text keeps the failure cause from
            // being read as rich text.
            QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), _failureText(),
                            QMessageBox::Ok, m_dialog->parentWidget());
            box.setTextFormat(Qt::PlainText);
            box.exec();
            // box.exec runs a nested loop during which the dialog may already have been closed and
            // deleted, so m_dialog is checked again.
            if (m_dialog)
                m_dialog->accept();
        }
        break;
    default:
        break;
    }
}

void CUpgrade::onPrepareInstall()
{
    if (m_delegate)
        m_delegate->prepareInstall();
    else
        QMetaObject::invokeMethod(m_controller, "startToInstall", Qt::QueuedConnection);
}

// "Fail", the cause when it is known, and what is left to do.
QString CUpgrade::_failureText() const
{
    const QString cause = m_controller->lastFailure().cause;
    // With a cause of "x", this gives the failure word, ": x.", a line break, then the retry
    // advice; an empty cause drops the ": x" part.
    return Messages::instance()->text(4)
           + (cause.isEmpty() ? QString() : QStringLiteral(": ") + cause) + QStringLiteral(".\n")
           + tr("Nothing was installed. Press New version to try again.");
}

// With a delegate, the message goes with its restore of the service. A
// handler's failure has had its box already (onManualInstall); a missing or
// changed installer gets one here, and the program goes on.
void CUpgrade::onInstallNotStarted()
{
    // Reading and clearing in one step keeps one failure's message from being reused for a later
    // missing installer.
    const QString message = std::exchange(m_notStartedMessage, QString());
    if (m_delegate) {
        m_delegate->installNotStarted(message.isEmpty() ? installerNotReadyText() : message);
        return;
    }
    // A non-empty message was already shown, by onManualInstall's box or by the dialog, so a box
    // is shown here only for a missing or changed installer.
    if (message.isEmpty())
        m_warningBox(QApplication::applicationDisplayName(),
                     installerNotReadyText() + QLatin1Char(' ')
                         + tr("Press New version to download it again."));
}

// The installer could not be started. The delegate's program stays to put
// the service back and says so with the message. Otherwise the application
// ends next: with the dialog open it shows the message itself; else a box
// tells the user where the downloaded copy is, and the end follows once it
// is closed.
void CUpgrade::onManualInstall(const QString &message)
{
    qDebug() << "CUpgrade::onManualInstall" << message;
    // Kept for onInstallNotStarted, which the controller signals right after this.
    m_notStartedMessage = message;
    if (m_delegate)
        return;
    // With the dialog open, its own connection to msgManualInstall shows the message, so no second
    // box is shown.
    if (!m_dialog)
        m_warningBox(QApplication::applicationDisplayName(), message);
    emit sigCloseMainApp(kEndAfterManualInstallMs);
}

void CUpgrade::execWarningBox(const QString &title, const QString &text)
{
    // The box has no parent and shows the text as plain text.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
