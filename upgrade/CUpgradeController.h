#pragma once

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
#include <memory>

class UpgradeLauncher;

// The upgrade worker: asks the update server for a newer version, downloads
// the offered installer, checks it against the server's MD5 checksum, saves
// it and starts it. It lives on a thread of its own and runs one job at a
// time with blocking requests; the end of a version query or a download is
// reported as an upgrade state:
//   10 no offer, 11 offer, 12 version query failed,
//   13 installer saved, 14 installer matched but could not be saved,
//   15 checksum request, transfer or checksum failed (or the transfer was aborted).
class CUpgradeController : public QObject
{
    Q_OBJECT

public:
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

    // Configuration, set by the owner before the first job.
    void setServerSettings(const UpgradeServerSettings &settings);
    // The TLS configuration whose certificate authorities verify the server;
    // peer verification and TLS 1.2 or later are enforced on top of it.
    void setSslConfiguration(const QSslConfiguration &configuration);
    void setLauncher(std::shared_ptr<UpgradeLauncher> launcher);
    // The absolute folder the installer is saved in; made owner-only.
    void setDownloadFolder(const QString &folder);

    // Called from the owner's thread while no job runs. -1 while busy;
    // otherwise takes the version (sent in the query), the platform (1 "WIN",
    // 2 "MAC") and the staging choice, forgets the last answer and download,
    // and returns 0.
    int setup(const QString &version, int platform, bool staging);
    // Parses a version answer into the held one (created when none is held);
    // a text that is no JSON leaves the held answer as it was.
    void saveVersionInfo(const QString &json);
    const UpgradeVersionInfo *versionInfo() const { return m_versionInfo.get(); }
    bool isBusy() const { return m_busy; }

    // Where an installer of that name is saved: the download folder and the
    // name, "download" for an empty name; empty without a download folder.
    QString downloadPath(const QString &name) const;
    // True when the downloaded installer is on disk and still matches the
    // server's checksum.
    bool installerReady() const;

signals:
    void updateProgress(qint64 bytesReceived, qint64 bytesTotal);
    void updateState(int state);
    void msgManualInstall(QString message);
    void closeMainApp(int msDelay = 0);
    // The installer was not started (missing, changed, or the handler refused).
    void installNotStarted();

public slots:
    void startGetUpgradeInfo();
    void startToDownloadUpgrade();
    void startToInstall();
    void abortDownload();

private slots:
    bool saveToFile(const QString &path, const QByteArray &data);
    void networkError(QNetworkReply::NetworkError code);
    void sslErrors(const QList<QSslError> &errors);
    void doGetVersionInfo();
    void doDownloadUpgrade();
    void doInstall();

private:
    QUrl serverBaseUrl() const;
    QSslConfiguration _requestSslConfiguration() const;
    // One GET, waiting in a nested event loop until the reply finishes or
    // stalls past the time-out. Returns the network error code (0 for
    // success), the body and, for the installer, its Content-Disposition.
    int _blockingGet(const QUrl &url, QByteArray &body, QByteArray *contentDisposition);
    QUrl _requestUrl(const QString &path, const QString &query = QString()) const;
    bool _prepareDownloadFolder() const;
    int blockGetVersionIDWithSpecificURL();
    int blockGetMD5Info(const QString &identifier);
    int blockDoDownload(const QString &identifier);
    int _downloadState();
    QString _manualInstallCopy() const;

    QNetworkReply *m_reply = nullptr;
    QString m_serverMd5;
    bool m_staging = false;
    int m_fallbackIndex = 0;
    QString m_currentVersion;
    int m_platform = 0;
    QString m_fileName;
    QByteArray m_fileData;
    std::atomic_bool m_busy{false};
    std::unique_ptr<UpgradeVersionInfo> m_versionInfo;

    UpgradeServerSettings m_settings;
    QSslConfiguration m_sslConfiguration;
    std::shared_ptr<UpgradeLauncher> m_launcher;
    QString m_downloadFolder;
    QString m_lastErrorText;
};
