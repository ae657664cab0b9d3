#pragma once

#include "upgrade/UpgradeFailure.h"
#include "upgrade/UpgradeServerSettings.h"
#include "upgrade/UpgradeVersionInfo.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class UpgradeDownloadFile;
class UpgradeLauncher;

// The upgrade worker: asks the update server for a newer version, downloads
// the offered installer straight to disk, checks it against the server's MD5
// checksum, keeps it and starts it. It lives on a thread of its own and runs one job at a
// time with blocking requests; the end of a version query or a download is
// reported as an upgrade state:
//   10 no offer, 11 offer, 12 version query failed,
//   13 installer saved, 14 installer matched but could not be saved,
//   15 checksum request, transfer or checksum failed (or the transfer was
//      aborted, or the installer passed the size limit).
// A failed job leaves its cause in lastFailure() before its state is sent.
class CUpgradeController : public QObject
{
    Q_OBJECT

public:
    // The platform named in the version query.
    enum Platform { PlatformWindows = 1, PlatformMac = 2, PlatformLinux = 3 };
    // The platform this program was built for.
    static Platform currentPlatform();

    enum State {
        NoUpgrade = 10,
        UpgradeAvailable = 11,
        QueryFailed = 12,
        Downloaded = 13,
        SaveFailed = 14,
        DownloadFailed = 15,
    };

    CUpgradeController();
    ~CUpgradeController() override;

    // Configuration, set by the owner before the worker's thread starts.
    void setServerSettings(const UpgradeServerSettings &settings);
    // The TLS configuration whose certificate authorities verify the server;
    // peer verification and TLS 1.2 or later are enforced on top of it.
    void setSslConfiguration(const QSslConfiguration &configuration);
    void setLauncher(std::shared_ptr<UpgradeLauncher> launcher);
    // The absolute folder the installer is saved in; made owner-only.
    void setDownloadFolder(const QString &folder);

    // The calls below may come from any thread; the held answer, the job's
    // parameters and the downloaded installer are shared under one lock.

    // -1 while a job runs; otherwise takes the version (sent in the query),
    // the platform (1 "WIN", 2 "MAC", 3 "LINUX") and the staging choice, forgets the
    // last answer and download, and returns 0.
    int setup(const QString &version, int platform, bool staging);
    // Parses a version answer into the held one (created when none is held);
    // a text that is no JSON leaves the held answer as it was. Ignored, and
    // false, while a job runs.
    bool saveVersionInfo(const QString &json);
    // A copy of the held answer; none before an answer came.
    std::optional<UpgradeVersionInfo> versionInfo() const;
    bool isBusy() const { return m_busy; }

    // Where an installer of that name is saved: the download folder and the
    // name, "download" for an empty name; empty without a download folder.
    QString downloadPath(const QString &name) const;
    // True when no job runs and the downloaded installer is on disk and
    // still matches the server's checksum.
    bool installerReady() const;
    // Why the last version query or download failed; no cause after one
    // that did not.
    UpgradeFailure lastFailure() const;

signals:
    void updateProgress(qint64 bytesReceived, qint64 bytesTotal);
    void updateState(int state);
    void msgManualInstall(QString message);
    // The installer was started: the application may end.
    void closeMainApp(int msDelay = 0);
    // The installer was not started (missing, changed, or the handler
    // refused); a refusing handler's message comes first.
    void installNotStarted();

public slots:
    void startGetUpgradeInfo();
    void startToDownloadUpgrade();
    void startToInstall();
    void abortDownload();

private slots:
    void networkError(QNetworkReply::NetworkError code);
    void sslErrors(const QList<QSslError> &errors);
    void doGetVersionInfo();
    void doDownloadUpgrade();
    void doInstall();

private:
    // Called with each piece of a body as it arrives and once more at the
    // end; false refuses the body and fails the request.
    using BodyReceiver = std::function<bool(QNetworkReply *)>;

    QUrl serverBaseUrl() const;
    QSslConfiguration _requestSslConfiguration() const;
    // One GET, waiting in a nested event loop until the reply finishes or
    // stalls past the time-out. Returns the network error code (0 for
    // success); the installer's transfer reports its progress.
    int _blockingGet(const QUrl &url, const BodyReceiver &receive, bool reportProgress);
    int _blockingGetAnswer(const QUrl &url, QByteArray &body);
    // What the failed request with this code met, for the user.
    QString _requestFailure(int code) const;
    void _setFailure(const QString &cause, bool serverAnswered);
    QUrl _requestUrl(const QString &path, const QString &query = QString()) const;
    bool _prepareDownloadFolder() const;
    // Needs m_mutex held.
    void _parseVersionInfo(const QString &json);
    bool _startJob(bool needsAnswer);
    void _endJob(int state);
    int blockGetVersionIDWithSpecificURL();
    int blockGetMD5Info(const QString &identifier, QString &serverMd5);
    int blockDoDownload(const UpgradeVersionInfo &offer, UpgradeDownloadFile &download,
                        QString &fileName);
    int _downloadState(const UpgradeVersionInfo &offer);
    QString _notStartedText(const QString &installer, const QString &failure) const;
    struct SavedInstaller
    {
        QString path;
        QString md5;
        bool busy;
    };
    // The saved installer's path and checksum, read under the lock.
    SavedInstaller _savedInstaller() const;
    static bool _fileMatches(const SavedInstaller &saved);
    QString _manualInstallCopy(const QString &installer) const;

    // Shared between the caller's thread and the worker's thread.
    mutable std::mutex m_mutex;
    // Set and cleared under m_mutex; read without it.
    std::atomic_bool m_busy{false};
    // Written by setup() only while no job runs.
    bool m_staging = false;
    QString m_currentVersion;
    int m_platform = 0;
    std::optional<UpgradeVersionInfo> m_versionInfo;
    // The installer of the last download that was saved.
    QString m_serverMd5;
    QString m_fileName;
    UpgradeFailure m_failure;

    // The worker's own.
    QNetworkReply *m_reply = nullptr;
    int m_fallbackIndex = 0;
    QString m_lastErrorText;
    // The last request got an answer, and its body was refused.
    bool m_lastAnswered = false;
    bool m_lastRefused = false;
    bool m_abortRequested = false;

    // Set before the thread starts, read-only afterwards.
    UpgradeServerSettings m_settings;
    QSslConfiguration m_sslConfiguration;
    std::shared_ptr<UpgradeLauncher> m_launcher;
    QString m_downloadFolder;
};
