#pragma once

#include "common/StartTypeSetting.h"
#include "servicecontrol/ServiceControlFailure.h"

#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <utility>

class DBConfigWidget;
class QComboBox;
class ServiceControlHelper;
class QLabel;
class QPushButton;
class UpgradeInstallSteps;
class slideshowwidget;

// The controller's only page: the database service's state and start type,
// its start and stop buttons, and its settings with Apply. Applying writes
// the public ini and then asks for the administrator once: one elevated
// command copies the ini into the system scope where the service reads it,
// installs the service again when its start type changed, and restarts it
// when it ran.
//
// The view follows the states ServiceControlHelper reports. While the panel
// waits for a command (a query, a copy, an install; an administrator may be
// typing a password meanwhile), state reports and deferred steps wait until
// it is done and clicks are ignored, so no step of a multi-step operation
// runs inside another. A command that fails or is refused ends in a message
// naming what failed and a settled view of the service's state. The
// start-up's elevated command runs after the constructor, in the busy view
// (it may wait for another run's start). When it fails or is refused, the
// panel still shows the service's state and the public ini's settings, and
// unlocks what the state allows; each step then asks for the administrator
// again. However the start ended, another account's settings in force are
// told, with Apply on to replace them.
class Configurations : public QWidget
{
    Q_OBJECT

public:
    static const QString kServiceName;
    static const QString kServiceFile;

    explicit Configurations(QWidget *parent = nullptr);
    ~Configurations() override;

    QSize suggestedSize() const;
    void setConfigEditable(bool editable);
    bool startTypeChanged() const;
    bool hasChanges() const;
    // 0..3 schedule, 100..103 run: 100 asks the state, 101 shows the state
    // of a fresh query, 102 shows the upgrade dialog, 103 begins the
    // upgrade's install steps (UpgradeInstallSteps).
    void runDeferred(int code);
    // An upgrade install ends before its installer runs (a step failed or
    // was refused, or the installer did not start): the service goes back
    // as it was when the upgrade began (installed, and started when it ran),
    // and one box shows `what` and the state the service is left in.
    void abandonUpgrade(const QString &what);
    // The window is to close: true when that waits for an upgrade's steps
    // to end (UpgradeInstallSteps::holdClose) or for a command under way.
    bool holdClose();

    // The commands the panel runs; each is named on the panel while it runs.
    enum class Command { Query, SetUp, Apply, Start, Stop, CopySettings, Uninstall, Install };
    // The one place the panel's commands run: one at a time, each waited
    // for in a local event loop (the window and the poll go on meanwhile)
    // and its outcome returned to whoever asked. While one runs, nothing
    // else that changes the service begins, state reports wait for its end,
    // and a close waits for it.
    int runCommand(Command command, const std::function<int(ServiceControlHelper &)> &run);
    bool isCommandUnderWay() const { return m_waiting > 0; }
    bool isUpgradeUnderWay() const;

    // What the upgrade's steps ask of the panel besides its commands.
    // The service's state, asked afresh.
    int queryState();
    // The settings written and copied for the new version; true too when
    // another account's settings are in force, which stay. `failure` says
    // why not.
    bool copySettingsForUpgrade(QString &failure);
    // Installs the service program, waited; installed already with it
    // counts as done.
    bool installService(QString &failure);
    // Busy, nothing to press or edit, with `text` beside the animation.
    void showBusy(const QString &text);
    // Ends whatever operation was under way and shows the service as it is.
    void settle();
    void warn(const QString &text);
    // What to do after a failure of this cause; `retry` when trying again
    // may mend it.
    QString adviceFor(ServiceControlFailure::Cause cause, const QString &retry) const;
    // How a button is pressed again: in this window, or in the next one
    // when this one is closing.
    QString pressAgain(const QString &button) const;
    // A held close is said on the panel until the program ends.
    void sayClosing(const QString &text);
    // The New version button shows an offer.
    bool upgradeOffered() const;
    // False when the start-up's elevated command failed or was refused: the
    // service may not have the public ini's settings yet.
    bool isReady() const { return m_ready; }
    // True until the start's work (its elevated command and what follows
    // it), which begins once the constructor has returned, is done.
    bool isStartingUp() const { return m_startingUp; }

signals:
    void sig_suggestedSizeChanged(QSize size);

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_btnServiceStart_clicked();
    void on_btnServiceStop_clicked();
    void on_btnOk_clicked();
    void slot_stateChanged(int state);
    void on_cbServiceStartType_currentIndexChanged(int index);
    void slot_onConfigChanged(int key, const QString &val);
    void slot_onUpdateAvailable();
    void slot_onTerminateApp(int ms_delay);
    void on_btnSwUpgrade_clicked(bool checked);

private:
    void _setupForm();
    void _preparePublicScope();
    bool _serviceProgramFound() const;
    void _loadStartSettings();
    void _startUp();
    int _setUp();
    int _copying(Command kind, const std::function<std::pair<int, bool>(ServiceControlHelper &)> &command);
    int _copyIni();
    void _loadSettings();
    bool _writePublicIni();
    QString _notCopiedText(const QString &error) const;
    QString _nextStepAfterApply() const;
    void _endWait();
    void _quitWhenIdle();
    void _whenIdle(const std::function<void()> &step);
    void _onStateReported();
    void _runServiceCommand(int code);
    void _onCommandFailed(int code, const QString &message, int exitCode);
    QString _afterFailedStart(ServiceControlFailure::Cause cause, bool noVerdict) const;
    void _updateApply();
    void _onPolled();
    QString _currentValue(int key) const;
    QString _iniValue(int key) const;
    void _setBusy(bool busy);
    void _setStatusText(const QString &text);
    void _showCommand();
    void _showStartTypeHint();
    void _showStartingUp();
    void _showRunning();
    void _showNotInstalled();
    void _showStopped();
    void _showStartUnderWay(qint64 seconds);
    void _showStartNotice(qint64 seconds);
    void _onStartUnderWayChanged(qint64 seconds);
    // A box over the window; held until the window is shown.
    void _tell(QMessageBox::Icon icon, const QString &text);
    StartTypeSetting::Type _differingRealStartType();
    bool _storeStartType(StartTypeSetting::Type startType);
    StartTypeSetting::Type _chosenStartType() const;
    StartTypeSetting::Type _storedStartType() const;
    void _warnInvalidStartType();
    QString _otherOwnerLine() const;
    void _checkForUpgrade();
    void _onUpgradeChecked(bool available);

    bool m_ready = false;
    bool m_startingUp = true;
    // The state the view shows; -1 before the first.
    int m_shownState = -1;
    // Waited commands under way (and the start's work), the command that
    // runs, and whether a state was reported meanwhile.
    int m_waiting = 0;
    Command m_command = Command::Query;
    bool m_reportedWhileWaiting = false;
    // Closing was asked while a command was waited for.
    bool m_closeAfterWait = false;
    // What a held close says on the panel; empty when none is held.
    QString m_closingText;
    // Boxes of the panel's that are open.
    int m_boxesOpen = 0;
    // The public ini holds settings that the system scope does not hold: their
    // copy failed, or the service runs with another account's.
    bool m_copyPending = false;
    // The public ini differs from what this account last copied.
    bool m_iniChangedSinceCopy = false;
    // The account whose settings the system scope holds when it is not this
    // one, as last told; empty otherwise.
    QString m_otherOwner;
    // The system scope holds this account's settings, as last looked at.
    bool m_ownsSettings = false;
    // The service runs with another account's settings, as the start or a
    // poll found them; this account's Apply makes them its own.
    bool m_otherAccountsSettings = false;
    // The management program handed over a newer version that the update
    // server has not answered on yet.
    bool m_handOverPending = false;
    UpgradeInstallSteps *m_upgradeSteps = nullptr;
    // Warnings of the start, held until the window is on the screen, and
    // the upgrade check that follows them.
    QList<QPair<QMessageBox::Icon, QString>> m_heldBoxes;
    bool m_upgradeCheckHeld = false;
    QWidget *m_title = nullptr;
    QPushButton *m_swUpgrade = nullptr;
    QComboBox *m_startType = nullptr;
    slideshowwidget *m_progress = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_startTypeHint = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
    DBConfigWidget *m_config = nullptr;
    QPushButton *m_ok = nullptr;
};
