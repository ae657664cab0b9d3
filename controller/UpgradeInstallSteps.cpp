#include "controller/UpgradeInstallSteps.h"

#include "controller/Configurations.h"
#include "controller/ServiceControlHelper.h"
#include "controller/_PrepareInstallDelegate.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "servicecontrol/ServiceControlFailure.h"
#include "upgrade/CUpgrade.h"

#include <QCoreApplication>
#include <QDebug>

#include <utility>

UpgradeInstallSteps::UpgradeInstallSteps(Configurations &panel) : QObject(&panel), m_panel(panel) {}

void UpgradeInstallSteps::setDelegate(__Configurations::_PrepareInstallDelegate *delegate)
{
    m_delegate = delegate;
}

// Each step waits for its command; the next one begins only once it has
// ended well.
void UpgradeInstallSteps::begin()
{
    if (const QString refusal = _refusal(); !refusal.isEmpty()) {
        m_panel.warn(refusal);
        return;
    }
    m_stateBefore = m_panel.queryState();
    // Another run's start leaves the state stopped while it works: what the
    // service is to be put back as is known only once it has ended.
    if (m_stateBefore == ServiceControlExitCode::stateStopped
        && ServiceControlHelper::instance()->startUnderWay() >= 0) {
        m_stateBefore = -1;
        abandon(tr("A start of the service is under way, so the upgrade was not begun: try it again once that "
                   "start has ended."));
        return;
    }
    m_panel.showBusy(QString());
    if (m_stateBefore == ServiceControlExitCode::stateRunning && !_stop())
        return;
    if (m_stateBefore != ServiceControlExitCode::stateNotInstalled) {
        QString failure;
        if (!m_panel.copySettingsForUpgrade(failure)) {
            abandon(tr("The settings could not be copied for the service: %1").arg(_refusedStep(failure)));
            return;
        }
        if (!_uninstall())
            return;
    }
    _continue();
}

// Why the steps may not begin now; empty when they may.
QString UpgradeInstallSteps::_refusal() const
{
    if (isUnderWay())
        return tr("The upgrade is under way already.");
    if (m_panel.isCommandUnderWay())
        return tr("A command of the panel is under way, so the upgrade was not begun: try it again once "
                  "it has ended.");
    return QString();
}

// A service found stopped already is where the step takes it.
bool UpgradeInstallSteps::_stop()
{
    const int code = m_panel.runCommand(Configurations::Command::Stop, [](ServiceControlHelper &control) {
        return control.execAndWait(ServiceCommand::Stop);
    });
    const QString message = ServiceControlHelper::instance()->errorText();
    if (code == 0 || ServiceControlFailure::classify(code, message) == ServiceControlFailure::AlreadyDone)
        return true;
    abandon(tr("The service could not be stopped for the upgrade: %1").arg(_refusedStep(message)));
    return false;
}

bool UpgradeInstallSteps::_uninstall()
{
    const int code = m_panel.runCommand(Configurations::Command::Uninstall, [](ServiceControlHelper &control) {
        return control.execAndWait(ServiceCommand::Uninstall);
    });
    if (code == 0 || code == ServiceControlExitCode::notInstalled)
        return true;
    abandon(tr("The service could not be uninstalled for the upgrade: %1")
                .arg(_refusedStep(ServiceControlHelper::instance()->errorText())));
    return false;
}

void UpgradeInstallSteps::forget()
{
    m_stateBefore = -1;
}

void UpgradeInstallSteps::_continue()
{
    if (!m_delegate)
        return;
    // Checked again now that the service is gone: an installer that went
    // missing meanwhile would leave no service at all.
    if (m_delegate->installerReady()) {
        m_delegate->continueInstall();
        _showStartingInstaller();
        return;
    }
    qDebug() << "UpgradeInstallSteps::_continue the installer is no longer ready";
    abandon(CUpgrade::installerNotReadyText());
}

// The upgrade client waits for the desktop's handler to take the installer,
// up to its bound: the panel says so, with Apply off and a close held for
// the verdict, until the installer has started (the controller ends) or not
// (the service is put back).
void UpgradeInstallSteps::_showStartingInstaller()
{
    if (m_closeAsked)
        m_panel.sayClosing(tr("Starting the installer; the controller closes once it has started or the "
                              "service is back"));
    else
        m_panel.showBusy(tr("Starting the installer"));
}

bool UpgradeInstallSteps::holdClose()
{
    if (!isUnderWay() && !m_restoring)
        return false;
    m_closeAsked = true;
    if (isUnderWay() && !m_panel.isCommandUnderWay())
        _showStartingInstaller();
    else
        m_panel.sayClosing(tr("The upgrade's steps are under way; the controller closes once they are over"));
    return true;
}

void UpgradeInstallSteps::abandon(const QString &what)
{
    m_restoring = true;
    const QString left = _restoreServiceState();
    m_restoring = false;
    m_panel.warn(QStringLiteral("%1\n%2").arg(what, left));
    // A close asked for meanwhile has waited for this.
    if (std::exchange(m_closeAsked, false))
        QCoreApplication::quit();
}

// The state the service is left in, with what to press next. Before the
// first step (an installer found missing or changed at the Install click)
// nothing was touched.
QString UpgradeInstallSteps::_restoreServiceState()
{
    const int earlier = std::exchange(m_stateBefore, -1);
    if (earlier < 0) {
        m_panel.settle();
        return tr("The service was left as it was.") + _retryAdvice();
    }
    qDebug() << "UpgradeInstallSteps::restoreServiceState back to state" << earlier;
    int state = m_panel.queryState();
    const bool reinstall = earlier != ServiceControlExitCode::stateNotInstalled
                           && state == ServiceControlExitCode::stateNotInstalled;
    QString failure;
    if (reinstall && !m_panel.installService(failure)) {
        m_panel.settle();
        return tr("The service could not be installed again: %1\nStart the controller again to "
                  "install the service.")
            .arg(failure);
    }
    if (reinstall)
        state = ServiceControlExitCode::stateStopped;
    QString left;
    if (earlier == ServiceControlExitCode::stateRunning && state != earlier) {
        left = _startAgain(reinstall);
    } else {
        m_panel.settle();
        if (earlier == ServiceControlExitCode::stateRunning)
            left = tr("The service runs as it did before the upgrade.");
        else if (earlier == ServiceControlExitCode::stateStopped)
            left = reinstall ? tr(
                       "The service is installed again and stopped, as it was before the upgrade.")
                             : tr("The service is stopped, as it was before the upgrade.");
        else
            left = tr("The service was not installed before the upgrade and is left so.");
    }
    return left + _retryAdvice();
}

// Waited for, so that the one box says how the start ended.
QString UpgradeInstallSteps::_startAgain(bool reinstalled)
{
    ServiceControlHelper *control = ServiceControlHelper::instance();
    const int started = m_panel.runCommand(Configurations::Command::Start, [](ServiceControlHelper &helper) {
        return helper.execAndWait(ServiceCommand::Start);
    });
    const QString failure = _refusedStep(control->errorText());
    m_panel.queryState();
    m_panel.settle();
    if (started == 0)
        return reinstalled ? tr("The service is installed again and runs, as it did before the upgrade.")
                           : tr("The service runs again, as it did before the upgrade.");
    const QString text =
        reinstalled ? tr("The upgrade had stopped and uninstalled the service; it is installed again, "
                         "but starting it again failed too: %1")
                    : tr("The upgrade had stopped the service, and starting it again failed too: %1");
    // ▶ is off while a start is under way.
    const QString retry = control->startUnderWay() >= 0
                              ? tr("A start of the service is under way; once it has ended, press \u25B6 if the "
                                   "service does not run.")
                              : m_closeAsked ? tr("Open the controller again and press \u25B6 to start it.")
                                             : tr("Press \u25B6 to start it.");
    return text.arg(failure) + QLatin1Char('\n')
           + m_panel.adviceFor(ServiceControlFailure::classify(started, failure), retry);
}

// The offer stays with the New version button, which opens the upgrade
// dialog again; not when the program ends next.
QString UpgradeInstallSteps::_retryAdvice() const
{
    return !m_panel.upgradeOffered() || m_closeAsked
               ? QString()
               : QLatin1Char(' ') + tr("Press New version to try the upgrade again.");
}

// A refused command's text says that it changed nothing, which is true of
// that command alone: the box says what the upgrade's steps changed.
QString UpgradeInstallSteps::_refusedStep(const QString &message)
{
    const QString refused = ServiceControlHelper::refusalText();
    return message.startsWith(refused) ? refused + QLatin1Char('.') : message;
}
