#pragma once

#include <QObject>
#include <QString>

class Configurations;
namespace __Configurations {
class _PrepareInstallDelegate;
}

// The upgrade's install steps on the panel, before the installer starts:
// the service is stopped when it runs, its settings are written and copied
// for the new version (unless another account's are in force, which stay),
// and it is uninstalled; the installer follows once it is gone. Each step
// is a command run through the panel's one place for commands and waited
// for there, so each outcome comes back to the step that asked, and
// nothing else that changes the service begins meanwhile. When a step fails
// or is refused, or the installer does not start, the service is put back
// as it was when the upgrade began, and one box names what failed and the
// state it is left in. Until then nothing else decides what becomes of the
// service: the panel's buttons and Apply are off, and closing the window
// waits for the steps' end.
class UpgradeInstallSteps : public QObject
{
    Q_OBJECT

public:
    explicit UpgradeInstallSteps(Configurations &panel);

    // The upgrade client's hook that starts the installer; owned by the
    // upgrade client.
    void setDelegate(__Configurations::_PrepareInstallDelegate *delegate);
    // Between the first step and the installer's start or the restore.
    bool isUnderWay() const { return m_stateBefore >= 0; }

    // Runs the steps: stops a running service, writes, copies and
    // uninstalls it, and starts the installer. Refused, with a box that
    // says why, while a command of the panel, another upgrade or another
    // run's start is under way.
    void begin();
    // Puts the service back and shows one box with `what` and the state it
    // is left in.
    void abandon(const QString &what);
    // The installer has started: the steps are over.
    void forget();
    // The window is to close: true when that has to wait until the steps
    // have ended (the installer started, or the service is back), after
    // which the program ends.
    bool holdClose();

private:
    QString _refusal() const;
    bool _stop();
    bool _uninstall();
    void _continue();
    void _showStartingInstaller();
    QString _restoreServiceState();
    QString _startAgain(bool reinstalled);
    QString _retryAdvice() const;
    static QString _refusedStep(const QString &message);

    Configurations &m_panel;
    __Configurations::_PrepareInstallDelegate *m_delegate = nullptr;
    // The service's state when the steps began; -1 outside them.
    int m_stateBefore = -1;
    bool m_restoring = false;
    bool m_closeAsked = false;
};
