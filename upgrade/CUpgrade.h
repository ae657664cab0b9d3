#pragma once

#include "upgrade/UpgradeFailure.h"
#include "upgrade/UpgradeServerSettings.h"

#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <functional>
#include <memory>

class CUpgradeController;
class QDialog;
class QThread;
class QWidget;
class UpgradeDialog;
class UpgradeLauncher;

// The upgrade client of a process: asks the update server for a newer
// version, runs the upgrade dialog and hands the installer start over. It
// owns the worker and the worker's thread, and turns the worker's upgrade
// states into reactions of the user interface.
class CUpgrade : public QObject
{
    Q_OBJECT

public:
    // The install hook of the controller program: prepareInstall() stops or
    // removes the service and then calls continueInstall().
    class PrepareInstallDelegate
    {
    public:
        virtual ~PrepareInstallDelegate();
        virtual void prepareInstall() = 0;
        // The installer was not started after all; put the service back
        // and tell the user `message`, which names the downloaded copy.
        virtual void installNotStarted(const QString &message) { Q_UNUSED(message); }

        // Queues the installer start.
        void continueInstall();
        // True when the downloaded installer is present and unchanged; ask
        // before stopping or removing anything.
        bool installerReady() const;

    private:
        friend class CUpgrade;
        CUpgradeController *controller = nullptr;
    };

    struct Options
    {
        UpgradeServerSettings server;
        // Trusted authorities for the update server; verification is always on.
        QSslConfiguration sslConfiguration = QSslConfiguration::defaultConfiguration();
        std::shared_ptr<UpgradeLauncher> launcher;
        // Absolute, owner-only folder of the downloaded installer.
        QString downloadFolder;
        // Shows a modal warning box with the title and text and returns once
        // it is closed; unset: a QMessageBox.
        std::function<void(const QString &title, const QString &text)> warningBox;
    };

    // The process's upgrade client, made on first use from the main thread
    // with the settings of the current scope.
    static CUpgrade *instance();
    static Options defaultOptions();
    // Said when the downloaded installer is gone or changed at its start.
    static QString installerNotReadyText();

    explicit CUpgrade(const Options &options);
    ~CUpgrade() override;

    // Starts a version query; -1 (and nothing queued) while a job runs.
    int checkForUpgrade(const QString &version, bool staging);
    // Takes a stored version answer as if the server had just given it;
    // ignored while a job runs.
    void setUpgradeInfo(const QString &version, bool staging, const QString &json);
    // The held answer's text, empty when none is held.
    QString upgradeInfoJson() const;
    // Why the last version query or download failed.
    UpgradeFailure lastFailure() const;
    // Runs the upgrade dialog modally; returns at once when one is open.
    void showDialog(QWidget *parent);
    // What runs the dialog modally and returns its result; unset: exec().
    void setDialogRunner(std::function<int(QDialog &)> runner);
    // Takes ownership.
    void setPrepareInstallDelegate(PrepareInstallDelegate *delegate);

signals:
    void sigUpgradeAvailable();
    // A version query has ended: with an offer, without one, or failed.
    void sigUpgradeChecked(bool available);
    void sigCloseMainApp(int msDelay);

private slots:
    void onUpgradeState(int state);
    void onPrepareInstall();
    void onInstallNotStarted();
    void onManualInstall(const QString &message);

private:
    static void execWarningBox(const QString &title, const QString &text);
    QString _failureText() const;

    UpgradeDialog *m_dialog = nullptr;
    std::function<int(QDialog &)> m_dialogRunner;
    std::function<void(const QString &, const QString &)> m_warningBox;
    CUpgradeController *m_controller = nullptr;
    QThread *m_thread = nullptr;
    std::unique_ptr<PrepareInstallDelegate> m_delegate;
    // Why the installer did not start, when its handler failed: what the
    // delegate tells the user, or what the box told already.
    QString m_notStartedMessage;
};
