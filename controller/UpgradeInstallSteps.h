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
// and it is uninstalled; the installer follows once it
// is gone. Each step is a command of the panel's, and the steps go on as the
// panel's state reports come in. When a step fails or is refused, or the
// installer does not start, the service is put back as it was when the
// upgrade began, and one box names what failed and the state it is left in.
// Until then nothing else decides what becomes of the service: Apply is
// off, and closing the window waits for the steps' end.
class UpgradeInstallSteps : public QObject
{
    Q_OBJECT

public:
    // What the steps still have to do when the next state report arrives.
    enum PendingAction {
        None = 0,
        AfterStop = 1,  // when stopped: write, uninstall; when gone: installer
        AfterUninstall = 2  // when gone: installer
    };

    explicit UpgradeInstallSteps(Configurations &panel);

    // The upgrade client's hook that starts the installer; owned by the
    // upgrade client.
    void setDelegate(__Configurations::_PrepareInstallDelegate *delegate);
    int pendingAction() const { return m_pending; }
    // Between the first step and the installer's start or the restore.
    bool isUnderWay() const { return m_stateBefore >= 0; }

    // Stops a running service, or writes, copies and uninstalls a stopped
    // one, or starts the installer when nothing is installed. Refused while
    // another run's start is under way.
    void begin();
    // The service was reported stopped: true when the steps take it on.
    bool takeStopped();
    // The service was reported gone: the installer follows when the steps
    // wait for that.
    void takeNotInstalled();
    // A step's command failed with `message`.
    void stepFailed(int command, const QString &message);
    // Puts the service back and shows one box with `what` and the state it
    // is left in.
    void abandon(const QString &what);
    // The panel settled: nothing is waited for any more.
    void forget();
    // The window is to close: true when that has to wait until the steps
    // have ended (the installer started, or the service is back), after
    // which the program ends.
    bool holdClose();

private:
    void _writeThenUninstall();
    void _continue();
    void _showStartingInstaller();
    QString _restoreServiceState();
    QString _startAgain(bool reinstalled);
    QString _retryAdvice() const;
    static QString _stepText(int command);
    static QString _refusedStep(const QString &message);

    Configurations &m_panel;
    __Configurations::_PrepareInstallDelegate *m_delegate = nullptr;
    int m_pending = None;
    // The service's state when the steps began; -1 outside them.
    int m_stateBefore = -1;
    bool m_restoring = false;
    bool m_closeAsked = false;
};
