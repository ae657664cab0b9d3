#include "upgrade/CUpgradeController.h"

#include "common/ConfigHandler.h"
#include "common/Md5.h"
#include "upgrade/UpgradeFileName.h"
#include "upgrade/UpgradeLauncher.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Version and checksum answers are a few bytes; anything far larger is not
// an answer of the update server.
constexpr qint64 kMaxAnswerBytes = 1024 * 1024;
constexpr int kMd5HexLength = 32;

constexpr QFileDevice::Permissions kOwnerFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Reply bodies are read as text up to their first zero byte.
QString answerText(const QByteArray &body)
{
    const int zero = body.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? body : body.left(zero));
}

QString platformText(int platform)
{
    switch (platform) {
    case 1:
        return QStringLiteral("WIN");
    case 2:
        return QStringLiteral("MAC");
    default:
        return QString();
    }
}

QString md5Hex(const QByteArray &data)
{
    char hex[kMd5HexSize];
    return QString::fromLatin1(md5HexOfBuffer(data.constData(), std::size_t(data.size()), hex));
}

// An empty text when the file cannot be read.
QString md5HexOfFileAt(const QString &path)
{
    char hex[kMd5HexSize];
    const char *digest = md5HexOfFile(QFile::encodeName(path).constData(), hex);
    return digest ? QString::fromLatin1(digest) : QString();
}

} // namespace

CUpgradeController::CUpgradeController()
    : m_sslConfiguration(QSslConfiguration::defaultConfiguration())
{
}

CUpgradeController::~CUpgradeController() = default;

void CUpgradeController::setServerSettings(const UpgradeServerSettings &settings)
{
    m_settings = settings;
}

void CUpgradeController::setSslConfiguration(const QSslConfiguration &configuration)
{
    m_sslConfiguration = configuration;
}

void CUpgradeController::setLauncher(std::shared_ptr<UpgradeLauncher> launcher)
{
    m_launcher = std::move(launcher);
}

void CUpgradeController::setDownloadFolder(const QString &folder)
{
    m_downloadFolder = folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
}

int CUpgradeController::setup(const QString &version, int platform, bool staging)
{
    if (m_busy)
        return -1;
    m_currentVersion = version;
    m_platform = platform;
    m_staging = staging;
    m_serverMd5.clear();
    m_fileName.clear();
    m_fileData.clear();
    m_versionInfo.reset();
    return 0;
}

void CUpgradeController::saveVersionInfo(const QString &json)
{
    if (!m_versionInfo)
        m_versionInfo = std::make_unique<UpgradeVersionInfo>();
    if (!m_versionInfo->parse(json))
        return;
    qDebug() << "CUpgradeController::saveVersionInfo Info_id:" << m_versionInfo->infoId;
    qDebug() << "CUpgradeController::saveVersionInfo Version:" << m_versionInfo->version;
    qDebug() << "CUpgradeController::saveVersionInfo AppName:" << m_versionInfo->appName;
    qDebug() << "CUpgradeController::saveVersionInfo AppSize:" << m_versionInfo->appSize;
}

QString CUpgradeController::downloadPath(const QString &name) const
{
    if (m_downloadFolder.isEmpty())
        return QString();
    const QString base = UpgradeFileName::baseName(name);
    return m_downloadFolder + QLatin1Char('/') + (base.isEmpty() ? QStringLiteral("download") : base);
}

bool CUpgradeController::installerReady() const
{
    const QString path = downloadPath(m_fileName);
    if (m_serverMd5.isEmpty() || path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    const QString fileMd5 = md5HexOfFileAt(path);
    return !fileMd5.isEmpty() && fileMd5.compare(m_serverMd5, Qt::CaseInsensitive) == 0;
}

void CUpgradeController::startGetUpgradeInfo()
{
    bool idle = false;
    if (!m_busy.compare_exchange_strong(idle, true))
        return;
    QTimer::singleShot(0, this, &CUpgradeController::doGetVersionInfo);
}

void CUpgradeController::startToDownloadUpgrade()
{
    bool idle = false;
    if (!m_versionInfo || !m_busy.compare_exchange_strong(idle, true))
        return;
    m_serverMd5.clear();
    m_fileName.clear();
    m_fileData.clear();
    QTimer::singleShot(0, this, &CUpgradeController::doDownloadUpgrade);
}

void CUpgradeController::startToInstall()
{
    const QString path = downloadPath(m_fileName);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QTimer::singleShot(0, this, &CUpgradeController::doInstall);
}

void CUpgradeController::abortDownload()
{
    if (m_reply && m_reply->isRunning())
        m_reply->abort();
}

bool CUpgradeController::saveToFile(const QString &path, const QByteArray &data)
{
    if (path.isEmpty() || !_prepareDownloadFolder()) {
        qDebug() << "CUpgradeController::saveToFile Can't open file path:" << path;
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "CUpgradeController::saveToFile Can't open file path:" << path;
        return false;
    }
    if (file.write(data) != data.size())
        file.cancelWriting();
    if (!file.commit()) {
        qDebug() << "CUpgradeController::saveToFile write failed:" << path << file.errorString();
        return false;
    }
    QFile::setPermissions(path, kOwnerFile);
    return true;
}

void CUpgradeController::networkError(QNetworkReply::NetworkError code)
{
    qDebug() << "CUpgradeController::networkError network error code:" << code;
}

void CUpgradeController::sslErrors(const QList<QSslError> &errors)
{
    // Deliberately not ignored: any TLS error fails the request.
    Q_UNUSED(errors);
}

void CUpgradeController::doGetVersionInfo()
{
    int code = blockGetVersionIDWithSpecificURL();
    if (code != 0 && m_fallbackIndex == 0) {
        qDebug() << "CUpgradeController::doGetVersionInfo CN Try URL Error: " << code;
        m_fallbackIndex = 1;
        code = blockGetVersionIDWithSpecificURL();
    }
    if (code != 0) {
        qDebug() << "CUpgradeController::doGetVersionInfo CN Try IP Error: " << code;
        m_fallbackIndex = 0;
        m_busy = false;
        emit updateState(QueryFailed);
        return;
    }
    qDebug() << "CUpgradeController Connected.";
    m_busy = false;
    emit updateState(m_versionInfo && m_versionInfo->infoId != 0 ? UpgradeAvailable : NoUpgrade);
}

void CUpgradeController::doDownloadUpgrade()
{
    const int state = _downloadState();
    m_busy = false;
    emit updateState(state);
}

int CUpgradeController::_downloadState()
{
    const QString identifier = QString::number(m_versionInfo->infoId);
    if (blockGetMD5Info(identifier) != 0 || blockDoDownload(identifier) != 0)
        return DownloadFailed;
    const QString fileMd5 = md5Hex(m_fileData);
    qDebug() << "CUpgradeController::doDownloadUpgrade real file MD5" << fileMd5;
    qDebug() << "CUpgradeController::doDownloadUpgrade server file MD5" << m_serverMd5;
    const bool match = fileMd5.compare(m_serverMd5, Qt::CaseInsensitive) == 0;
    if (!match) {
        qDebug() << "CUpgradeController::doDownloadUpgrade MD5 mismatch";
        m_fileData.clear();
        return DownloadFailed;
    }
    qDebug() << "CUpgradeController::doDownloadUpgrade MD5 check success";
    const bool saved = saveToFile(downloadPath(m_fileName), m_fileData);
    // The saved file is what gets started; it is checked again from disk.
    m_fileData.clear();
    return saved ? Downloaded : SaveFailed;
}

void CUpgradeController::doInstall()
{
    const QString path = downloadPath(m_fileName);
    qDebug() << "CUpgradeController::doInstall download path:" << m_downloadFolder << "file:"
             << m_fileName;
    if (!installerReady()) {
        qDebug() << "CUpgradeController::doInstall installer missing or changed, not started";
        emit installNotStarted();
        return;
    }
    const bool started = m_launcher && m_launcher->openLocalFile(path);
    qDebug() << "CUpgradeController::doInstall start installer through the desktop handler"
             << started;
    if (started) {
        emit closeMainApp(0);
        return;
    }
    const QString copy = _manualInstallCopy();
    emit msgManualInstall(
        tr("You need to be an administrator of this computer to upgrade PyloVKT software.")
        + QLatin1Char(' ') + copy);
    emit installNotStarted();
    emit closeMainApp(500);
}

QString CUpgradeController::_manualInstallCopy() const
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString target = desktop + QLatin1Char('/') + QFileInfo(downloadPath(m_fileName)).fileName();
    // An existing file at the target is kept.
    QFile::copy(downloadPath(m_fileName), target);
    return QDir::toNativeSeparators(target);
}

QUrl CUpgradeController::serverBaseUrl() const
{
    return m_settings.base(m_staging, m_fallbackIndex != 0);
}

QSslConfiguration CUpgradeController::_requestSslConfiguration() const
{
    QSslConfiguration configuration = m_sslConfiguration;
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    return configuration;
}

QUrl CUpgradeController::_requestUrl(const QString &path, const QString &query) const
{
    const QUrl base = serverBaseUrl();
    if (!base.isValid())
        return QUrl();
    QUrl url = base;
    url.setPath(path, QUrl::StrictMode);
    if (!query.isNull())
        url.setQuery(query, QUrl::StrictMode);
    return url;
}

int CUpgradeController::_blockingGet(const QUrl &url, QByteArray &body,
                                     QByteArray *contentDisposition)
{
    body.clear();
    m_lastErrorText.clear();
    if (!url.isValid()) {
        m_lastErrorText = QStringLiteral("no valid https base address");
        return QNetworkReply::ProtocolUnknownError;
    }
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setSslConfiguration(_requestSslConfiguration());
    // A fallback address must still present the update host's certificate.
    const QString verifyName = m_settings.verifyName(m_staging);
    if (!verifyName.isEmpty())
        request.setPeerVerifyName(verifyName);
    request.setTransferTimeout(m_settings.requestTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);

    QEventLoop loop;
    QNetworkReply *reply = manager.get(request);
    connect(reply, &QNetworkReply::errorOccurred, this, &CUpgradeController::networkError);
    connect(reply, &QNetworkReply::sslErrors, this, &CUpgradeController::sslErrors);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (contentDisposition) {
        m_reply = reply;
        connect(reply, &QNetworkReply::downloadProgress, this, &CUpgradeController::updateProgress);
    } else {
        connect(
            reply, &QNetworkReply::downloadProgress, reply,
            [reply](qint64 received, qint64) {
                if (received > kMaxAnswerBytes)
                    reply->abort();
            },
            Qt::QueuedConnection);
    }
    if (!reply->isFinished())
        loop.exec();
    // The loop also ends when the worker's thread is told to quit.
    if (!reply->isFinished())
        reply->abort();
    m_reply = nullptr;

    const int code = reply->error();
    if (code != QNetworkReply::NoError) {
        m_lastErrorText = reply->errorString();
        return code;
    }
    body = reply->readAll();
    if (contentDisposition)
        *contentDisposition = reply->rawHeader("Content-Disposition");
    return code;
}

int CUpgradeController::blockGetVersionIDWithSpecificURL()
{
    const QString path = QStringLiteral("/api/application/update/16/")
        + QString::fromLatin1(QUrl::toPercentEncoding(m_currentVersion));
    const QUrl url = _requestUrl(path, QStringLiteral("param=") + platformText(m_platform));
    qDebug() << "CUpgradeController::blockGetVersionIDWithSpecificURL: " << url;
    QByteArray body;
    const int code = _blockingGet(url, body, nullptr);
    if (code != 0) {
        qDebug() << "CUpgradeController::blockGetVersionIDWithSpecificURL failure:"
                 << m_lastErrorText << code;
    } else {
        qDebug() << "CUpgradeController::blockGetVersionIDWithSpecificURL OK!";
        saveVersionInfo(answerText(body));
    }
    qDebug() << "CUpgradeController::blockGetVersionIDWithSpecificURL: leave";
    return code;
}

int CUpgradeController::blockGetMD5Info(const QString &identifier)
{
    const QUrl url = _requestUrl(QStringLiteral("/api/download/md5/") + identifier);
    qDebug() << "CUpgradeController::blockGetMD5Info: " << url;
    QByteArray body;
    int code = _blockingGet(url, body, nullptr);
    if (code != 0) {
        qDebug() << "CUpgradeController::blockGetMD5Info failure:" << m_lastErrorText << code;
    } else {
        const QString text = answerText(body);
        qDebug() << "CUpgradeController::blockGetMD5Info raw info" << text;
        const QString digest = text.section(QLatin1Char(' '), 0, 0);
        if (digest.size() == kMd5HexLength) {
            m_serverMd5 = digest;
            qDebug() << "CUpgradeController::blockGetMD5Info OK!";
        } else {
            code = QNetworkReply::UnknownContentError;
        }
    }
    qDebug() << "CUpgradeController::blockGetMD5Info: leave";
    return code;
}

int CUpgradeController::blockDoDownload(const QString &identifier)
{
    const QUrl url = _requestUrl(QStringLiteral("/api/download/file/") + identifier);
    qDebug() << "CUpgradeController::blockDoDownload: " << url;
    QByteArray disposition;
    const int code = _blockingGet(url, m_fileData, &disposition);
    if (code != 0) {
        qDebug() << "CUpgradeController::blockDoDownload failure:" << m_lastErrorText << code;
    } else {
        qDebug() << "CUpgradeController::blockDoDownload success";
        m_fileName = UpgradeFileName::baseName(UpgradeFileName::fromContentDisposition(disposition));
        if (m_fileName.isEmpty())
            m_fileName = UpgradeFileName::baseName(m_versionInfo->appName);
    }
    qDebug() << "CUpgradeController::blockDoDownload: leave";
    return code;
}

bool CUpgradeController::_prepareDownloadFolder() const
{
    if (!ConfigHandler::makeOwnerOnlyPath(m_downloadFolder)
        || !QFile::setPermissions(m_downloadFolder, kOwnerFolder))
        return false;
#ifdef Q_OS_UNIX
    // A folder that someone else made in a shared place is not ours to use.
    if (QFileInfo(m_downloadFolder).ownerId() != ::geteuid())
        return false;
#endif
    return true;
}
