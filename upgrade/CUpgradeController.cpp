/*
 * Runs the upgrade work on its own thread: version queries, checksum and installer downloads, and
 * the installer start. Each start slot claims the busy flag under m_mutex and schedules its
 * do-method with a zero timer. Each do-method makes blocking GETs through _blockingGet, which
 * spins a nested event loop, and ends through _endJob, which clears busy and emits updateState.
 * State read from other threads (held answer, failure, saved name, checksum, busy) is guarded by
 * m_mutex; the reply, fallback index and per-request results are used only on the worker thread. A
 * download must match the server's MD5 before it is committed to an owner-only folder, and it is
 * hashed again from disk before it is started.
 */
#include "upgrade/CUpgradeController.h"

#include "common/ConfigHandler.h"
#include "common/Md5.h"
#include "upgrade/UpgradeDownloadFile.h"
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
// An MD5 digest is 128 bits, which is 32 hex digits.
constexpr int kMd5HexLength = 32;
// Numbered names tried for the desktop copy of the installer.
constexpr int kMaxCopyNames = 100;

// Read, write and search for the owner only; group and others get nothing.
constexpr QFileDevice::Permissions kOwnerFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Reply bodies are read as text up to their first zero byte.
QString answerText(const QByteArray &body)
{
    // For a body "abc", a zero byte, then "xyz", the text is "abc"; a body with no zero byte is
    // taken whole.
    const int zero = body.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? body : body.left(zero));
}

QString platformText(int platform)
{
    switch (platform) {
    case CUpgradeController::PlatformWindows:
        return QStringLiteral("WIN");
    case CUpgradeController::PlatformMac:
        return QStringLiteral("MAC");
    case CUpgradeController::PlatformLinux:
        return QStringLiteral("LINUX");
    default:
        return QString();
    }
}

// "name.ext", "name (2).ext", "name (3).ext", ...
QString numberedName(const QFileInfo &file, int number)
{
    // Number 1 keeps the name as it is. For "a.tar.gz", number 2 gives "a.tar (2).gz", since only
    // the last suffix is split off; a name without a suffix gives "name (2)".
    if (number == 1)
        return file.fileName();
    const QString stem = file.completeBaseName() + QStringLiteral(" (%1)").arg(number);
    return file.suffix().isEmpty() ? stem : stem + QLatin1Char('.') + file.suffix();
}

// An empty text when the file cannot be read.
QString md5HexOfFileAt(const QString &path)
{
    char hex[kMd5HexSize];
    const char *digest = md5HexOfFile(QFile::encodeName(path).constData(), hex);
    // A null digest from the hashing call gives the empty text.
    return digest ? QString::fromLatin1(digest) : QString();
}

} // namespace

CUpgradeController::Platform CUpgradeController::currentPlatform()
{
#if defined(Q_OS_WIN)
    return PlatformWindows;
#elif defined(Q_OS_MACOS)
    return PlatformMac;
#else
    return PlatformLinux;
#endif
}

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
    // An empty folder is kept empty, because QDir("") would resolve to the current directory.
    m_downloadFolder = folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
}

int CUpgradeController::setup(const QString &version, int platform, bool staging)
{
    // Refused while busy, so the query inputs never change under a running job. Clearing the
    // checksum and file name means an earlier download can no longer pass installerReady.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_busy)
        return -1;
    m_currentVersion = version;
    m_platform = platform;
    m_staging = staging;
    m_serverMd5.clear();
    m_fileName.clear();
    m_versionInfo.reset();
    return 0;
}

bool CUpgradeController::saveVersionInfo(const QString &json)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_busy)
        return false;
    _parseVersionInfo(json);
    return true;
}

void CUpgradeController::_parseVersionInfo(const QString &json)
{
    // The caller holds m_mutex. The info object is made before parsing, so even an answer that
    // fails to parse leaves one held, and _startJob does not refuse a download for lack of one.
    if (!m_versionInfo)
        m_versionInfo.emplace();
    if (!m_versionInfo->parse(json))
        return;
    qDebug() << "CUpgradeController::saveVersionInfo Info_id:" << m_versionInfo->infoId;
    qDebug() << "CUpgradeController::saveVersionInfo Version:" << m_versionInfo->version;
    qDebug() << "CUpgradeController::saveVersionInfo AppName:" << m_versionInfo->appName;
    qDebug() << "CUpgradeController::saveVersionInfo AppSize:" << m_versionInfo->appSize;
}

std::optional<UpgradeVersionInfo> CUpgradeController::versionInfo() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_versionInfo;
}

QString CUpgradeController::downloadPath(const QString &name) const
{
    // An empty result means the installer has nowhere to be saved.
    if (m_downloadFolder.isEmpty())
        return QString();
    const QString base = UpgradeFileName::baseName(name);
    // A name that reduces to no base name is saved as "download".
    return m_downloadFolder + QLatin1Char('/') + (base.isEmpty() ? QStringLiteral("download") : base);
}

CUpgradeController::SavedInstaller CUpgradeController::_savedInstaller() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A snapshot taken under the lock, so the slow hashing that follows runs without holding it.
    return {downloadPath(m_fileName), m_serverMd5, m_busy};
}

bool CUpgradeController::installerReady() const
{
    const SavedInstaller saved = _savedInstaller();
    // While a job runs, nothing counts as ready.
    return !saved.busy && _fileMatches(saved);
}

bool CUpgradeController::_fileMatches(const SavedInstaller &saved)
{
    // An empty checksum, an empty path or a missing file fails before any hashing; the checksum
    // compare ignores letter case.
    if (saved.md5.isEmpty() || saved.path.isEmpty() || !QFileInfo(saved.path).isFile())
        return false;
    const QString fileMd5 = md5HexOfFileAt(saved.path);
    return !fileMd5.isEmpty() && fileMd5.compare(saved.md5, Qt::CaseInsensitive) == 0;
}

UpgradeFailure CUpgradeController::lastFailure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

void CUpgradeController::_setFailure(const QString &cause, bool serverAnswered)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failure = {cause, serverAnswered};
}

bool CUpgradeController::_startJob(bool needsAnswer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A download needs a held answer to know which file to fetch. Claiming the job also clears the
    // last failure.
    if (m_busy || (needsAnswer && !m_versionInfo))
        return false;
    m_busy = true;
    m_failure = {};
    return true;
}

void CUpgradeController::_endJob(int state)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // busy is cleared before the state is emitted, so a receiver reacting to the state can
        // start a new job.
        m_busy = false;
    }
    emit updateState(state);
}

void CUpgradeController::startGetUpgradeInfo()
{
    // The zero timer lets this slot return, and the job then runs from the worker's event loop.
    if (_startJob(false))
        QTimer::singleShot(0, this, &CUpgradeController::doGetVersionInfo);
}

void CUpgradeController::startToDownloadUpgrade()
{
    if (!_startJob(true))
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before downloading, so a download that fails leaves no installer that can be
        // started.
        m_serverMd5.clear();
        m_fileName.clear();
    }
    QTimer::singleShot(0, this, &CUpgradeController::doDownloadUpgrade);
}

// An installer that is missing by now is reported as not started, as one
// that was changed is.
void CUpgradeController::startToInstall()
{
    // Not guarded by busy; doInstall checks the saved file itself.
    QTimer::singleShot(0, this, &CUpgradeController::doInstall);
}

void CUpgradeController::abortDownload()
{
    // Reached through a queued cancel while _blockingGet's nested loop runs. m_reply is set only
    // for the installer download, so a cancel during a version or checksum request does nothing.
    // The flag makes _requestFailure report a cancellation rather than an abort.
    if (m_reply && m_reply->isRunning()) {
        m_abortRequested = true;
        m_reply->abort();
    }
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

// The main address first, then the fallback address. When both fail, the
// main address's cause comes first: the fallback is only a way around it.
void CUpgradeController::doGetVersionInfo()
{
    // m_fallbackIndex chooses the base for every request. After a success through the fallback it
    // stays 1, so the checksum and file requests that follow use the same address.
    int code = blockGetVersionIDWithSpecificURL();
    QString mainFailure;
    bool mainAnswered = false;
    // The fallback is tried only when the failed attempt was at the main address.
    if (code != 0 && m_fallbackIndex == 0) {
        qDebug() << "CUpgradeController::doGetVersionInfo CN Try URL Error: " << code;
        mainFailure = _requestFailure(code);
        mainAnswered = m_lastAnswered;
        m_fallbackIndex = 1;
        code = blockGetVersionIDWithSpecificURL();
    }
    if (code != 0) {
        qDebug() << "CUpgradeController::doGetVersionInfo CN Try IP Error: " << code;
        m_fallbackIndex = 0;
        const QString failure = _requestFailure(code);
        // With both failing, the cause reads as "<main cause>; at its fallback address, <fallback
        // cause>"; it counts as answered if either address answered.
        _setFailure(mainFailure.isEmpty()
                        ? failure
                        : tr("%1; at its fallback address, %2").arg(mainFailure, failure),
                    mainAnswered || m_lastAnswered);
        _endJob(QueryFailed);
        return;
    }
    qDebug() << "CUpgradeController Connected.";
    const std::optional<UpgradeVersionInfo> info = versionInfo();
    // An answer whose infoId is 0 offers no upgrade.
    _endJob(info && info->infoId != 0 ? UpgradeAvailable : NoUpgrade);
}

void CUpgradeController::doDownloadUpgrade()
{
    m_abortRequested = false;
    // The held answer stays as it is while the job runs.
    _endJob(_downloadState(*versionInfo()));
}

int CUpgradeController::_downloadState(const UpgradeVersionInfo &offer)
{
    const QString identifier = QString::number(offer.infoId);
    QString serverMd5;
    // UnknownContentError without a refused body comes from blockGetMD5Info: the answer had no
    // 32-digit first field.
    if (const int code = blockGetMD5Info(identifier, serverMd5); code != 0) {
        _setFailure(code == QNetworkReply::UnknownContentError && !m_lastRefused
                        ? tr("the update server's checksum answer holds no checksum")
                        : _requestFailure(code),
                    m_lastAnswered);
        return DownloadFailed;
    }
    // The size limit goes to the download file; overLimit tells a refusal for size apart from
    // other failures.
    UpgradeDownloadFile download(m_settings.maxInstallerBytes);
    QString fileName;
    if (const int code = blockDoDownload(offer, download, fileName); code != 0) {
        _setFailure(download.overLimit()
                        ? tr("the installer is larger than UpdateMaxInstallerSize (%1 bytes)")
                              .arg(m_settings.maxInstallerBytes)
                        : _requestFailure(code),
                    m_lastAnswered);
        return DownloadFailed;
    }
    // The digest is that of the bytes appended during the transfer.
    const QString fileMd5 = download.md5Hex();
    qDebug() << "CUpgradeController::doDownloadUpgrade real file MD5" << fileMd5;
    qDebug() << "CUpgradeController::doDownloadUpgrade server file MD5" << serverMd5;
    if (fileMd5.compare(serverMd5, Qt::CaseInsensitive) != 0) {
        qDebug() << "CUpgradeController::doDownloadUpgrade MD5 mismatch";
        _setFailure(tr("the downloaded file does not match the update server's checksum"), true);
        return DownloadFailed;
    }
    qDebug() << "CUpgradeController::doDownloadUpgrade MD5 check success";
    // The file is committed only after the checksum matches.
    if (!download.commit()) {
        _setFailure(tr("the installer could not be saved in\n%1")
                        .arg(QDir::toNativeSeparators(m_downloadFolder)),
                    true);
        return SaveFailed;
    }
    // The saved file is what gets started; it is checked again from disk.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileName = fileName;
    m_serverMd5 = serverMd5;
    return Downloaded;
}

void CUpgradeController::doInstall()
{
    const SavedInstaller saved = _savedInstaller();
    const QString &path = saved.path;
    qDebug() << "CUpgradeController::doInstall download path:" << path;
    // The file is hashed again from disk, so a file removed or changed since the download is not
    // started.
    if (!_fileMatches(saved)) {
        qDebug() << "CUpgradeController::doInstall installer missing or changed, not started";
        emit installNotStarted();
        return;
    }
    // The failure stays at this text when no launcher is set.
    QString failure = QStringLiteral("no handler for the installer is set");
    const bool started = m_launcher && m_launcher->openLocalFile(path, failure);
    qDebug() << "CUpgradeController::doInstall start installer through the desktop handler"
             << started << (started ? QString() : failure);
    if (started) {
        // The application is asked to end with no delay.
        emit closeMainApp(0);
        return;
    }
    // msgManualInstall is emitted before installNotStarted; CUpgrade relies on this order to pass
    // the message between its slots.
    emit msgManualInstall(_notStartedText(_manualInstallCopy(path), failure));
    emit installNotStarted();
}

// The copy's path stands on a line of its own.
QString CUpgradeController::_notStartedText(const QString &installer, const QString &failure) const
{
    return tr("You need to be an administrator of this computer to upgrade PyloVKT software.")
           + QLatin1Char(' ') + tr("The installer was not started: %1.").arg(failure)
           + QLatin1Char('\n') + tr("Install it from the downloaded copy:") + QLatin1Char('\n')
           + installer;
}

// A copy on the desktop under a name not taken there yet; when the desktop
// takes no copy, the saved installer itself is named.
QString CUpgradeController::_manualInstallCopy(const QString &installer) const
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QFileInfo source(installer);
    // Stops at the first copy that succeeds. It gives up after 100 names, or when a copy fails
    // although the target does not exist, since another name would fail the same way. With
    // "setup.exe" and "setup (2).exe" taken, the copy is "setup (3).exe".
    for (int number = 1; !desktop.isEmpty() && number <= kMaxCopyNames; ++number) {
        const QString target = desktop + QLatin1Char('/') + numberedName(source, number);
        // QFile::copy never replaces an existing file.
        if (QFile::copy(installer, target))
            return QDir::toNativeSeparators(target);
        if (!QFileInfo::exists(target))
            break;
    }
    qDebug() << "CUpgradeController::_manualInstallCopy no copy on the desktop" << desktop;
    return QDir::toNativeSeparators(installer);
}

QUrl CUpgradeController::serverBaseUrl() const
{
    // The fallback address is used only while m_fallbackIndex is non-zero.
    return m_settings.base(m_staging, m_fallbackIndex != 0);
}

QSslConfiguration CUpgradeController::_requestSslConfiguration() const
{
    QSslConfiguration configuration = m_sslConfiguration;
    // Peer verification and TLS 1.2 or later are set whatever the configuration passed in says.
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
    // The request path replaces any path in the base address.
    url.setPath(path, QUrl::StrictMode);
    // A null query adds none; the version query passes "param=" with the platform text, such as
    // "param=WIN".
    if (!query.isNull())
        url.setQuery(query, QUrl::StrictMode);
    return url;
}

int CUpgradeController::_blockingGet(const QUrl &url, const BodyReceiver &receive,
                                     bool reportProgress)
{
    // These per-request results are reset, so nothing from an earlier request leaks into this
    // one's failure text.
    m_lastErrorText.clear();
    m_lastAnswered = false;
    m_lastRefused = false;
    if (!url.isValid()) {
        // An invalid base sends nothing and reports ProtocolUnknownError.
        m_lastErrorText = QStringLiteral("no valid https base address");
        return QNetworkReply::ProtocolUnknownError;
    }
    // A manager per request; its replies are its children and go with it when this method returns.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setSslConfiguration(_requestSslConfiguration());
    // A fallback address must still present the update host's certificate.
    const QString verifyName = m_settings.verifyName(m_staging);
    if (!verifyName.isEmpty())
        request.setPeerVerifyName(verifyName);
    // When the transfer stalls longer than this, Qt aborts the request, which gives
    // OperationCanceledError.
    request.setTransferTimeout(m_settings.requestTimeoutMs);
    // Redirects are followed only to the same origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);

    QEventLoop loop;
    QNetworkReply *reply = manager.get(request);
    bool refused = false;
    connect(reply, &QNetworkReply::errorOccurred, this, &CUpgradeController::networkError);
    connect(reply, &QNetworkReply::sslErrors, this, &CUpgradeController::sslErrors);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Each chunk goes to the receiver; when it returns false the body is refused, and every later
    // chunk is ignored.
    connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (refused || receive(reply))
            return;
        refused = true;
        // Not from inside the reply's own signal.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    if (reportProgress) {
        m_reply = reply;
        connect(reply, &QNetworkReply::downloadProgress, this, &CUpgradeController::updateProgress);
    }
    // A reply that has already finished needs no loop.
    if (!reply->isFinished())
        loop.exec();
    // The loop also ends when the worker's thread is told to quit.
    if (!reply->isFinished())
        reply->abort();
    m_reply = nullptr;

    // Bytes left after the last readyRead are handed to the receiver here, and only for a reply
    // without error.
    if (reply->error() == QNetworkReply::NoError && !refused && !receive(reply))
        refused = true;
    // An HTTP status means the server answered, even with an error status.
    m_lastAnswered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    m_lastRefused = refused;
    if (refused) {
        m_lastErrorText = QStringLiteral("body refused");
        return QNetworkReply::UnknownContentError;
    }
    const int code = reply->error();
    if (code != QNetworkReply::NoError)
        m_lastErrorText = reply->errorString();
    return code;
}

int CUpgradeController::_blockingGetAnswer(const QUrl &url, QByteArray &body)
{
    body.clear();
    return _blockingGet(
        url,
        [&body](QNetworkReply *reply) {
            body += reply->readAll();
            // The limit covers the whole body, not a single chunk: the 1 MiB is counted across
            // every readyRead.
            return body.size() <= kMaxAnswerBytes;
        },
        false);
}

QString CUpgradeController::_requestFailure(int code) const
{
    // The order matters: a cancel and a time-out both end in an abort, so the cancel flag is
    // checked first; a refused body also ends in an abort.
    if (m_abortRequested)
        return tr("the download was cancelled");
    if (m_lastRefused)
        return tr("the update server's answer was too large");
    // The transfer time-out aborts the request.
    if (code == QNetworkReply::OperationCanceledError)
        return tr("the update server did not answer for %1 ms (UpdateRequestTimeout)")
            .arg(m_settings.requestTimeoutMs);
    if (!m_lastAnswered)
        return tr("the update server could not be reached: %1").arg(m_lastErrorText);
    if (code == QNetworkReply::RemoteHostClosedError)
        return tr("the update server closed the connection before the transfer was complete");
    return tr("the update server answered with an error: %1").arg(m_lastErrorText);
}

int CUpgradeController::blockGetVersionIDWithSpecificURL()
{
    // The version is percent-encoded, so characters such as '/' stay inside one path segment.
    const QString path = QStringLiteral("/api/application/update/16/")
        + QString::fromLatin1(QUrl::toPercentEncoding(m_currentVersion));
    const QUrl url = _requestUrl(path, QStringLiteral("param=") + platformText(m_platform));
    qDebug() << "CUpgradeController::blockGetVersionIDWithSpecificURL: " << url;
    QByteArray body;
    const int code = _blockingGetAnswer(url, body);
    if (code != 0) {
        qDebug() << "CUpgradeController::blockGetVersionIDWithSpecificURL failure:"
                 << m_lastErrorText << code;
    } else {
        qDebug() << "CUpgradeController::blockGetVersionIDWithSpecificURL OK!";
        // The held answer is read from other threads, so it is parsed under the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        _parseVersionInfo(answerText(body));
    }
    qDebug() << "CUpgradeController::blockGetVersionIDWithSpecificURL: leave";
    return code;
}

int CUpgradeController::blockGetMD5Info(const QString &identifier, QString &serverMd5)
{
    const QUrl url = _requestUrl(QStringLiteral("/api/download/md5/") + identifier);
    qDebug() << "CUpgradeController::blockGetMD5Info: " << url;
    QByteArray body;
    int code = _blockingGetAnswer(url, body);
    if (code != 0) {
        qDebug() << "CUpgradeController::blockGetMD5Info failure:" << m_lastErrorText << code;
    } else {
        const QString text = answerText(body);
        qDebug() << "CUpgradeController::blockGetMD5Info raw info" << text;
        // Takes the first space-separated field of the answer; an answer of "<32 hex digits> name"
        // gives the digest, and any other length gives UnknownContentError.
        const QString digest = text.section(QLatin1Char(' '), 0, 0);
        if (digest.size() == kMd5HexLength) {
            serverMd5 = digest;
            qDebug() << "CUpgradeController::blockGetMD5Info OK!";
        } else {
            code = QNetworkReply::UnknownContentError;
        }
    }
    qDebug() << "CUpgradeController::blockGetMD5Info: leave";
    return code;
}

int CUpgradeController::blockDoDownload(const UpgradeVersionInfo &offer,
                                        UpgradeDownloadFile &download, QString &fileName)
{
    const QUrl url = _requestUrl(QStringLiteral("/api/download/file/")
                                 + QString::number(offer.infoId));
    qDebug() << "CUpgradeController::blockDoDownload: " << url;
    // The file is opened on the first chunk, once the headers are there. The header's file name is
    // preferred, and the offered app name is used when the header gives none.
    const auto receive = [&](QNetworkReply *reply) {
        // The name is known with the headers, before the first byte is kept.
        if (!download.isOpen()) {
            fileName = UpgradeFileName::baseName(
                UpgradeFileName::fromContentDisposition(reply->rawHeader("Content-Disposition")));
            if (fileName.isEmpty())
                fileName = UpgradeFileName::baseName(offer.appName);
            // When the folder cannot be prepared, the file is opened with an empty path.
            download.open(_prepareDownloadFolder() ? downloadPath(fileName) : QString());
        }
        return download.append(reply->readAll());
    };
    const int code = _blockingGet(url, receive, true);
    if (code != 0)
        qDebug() << "CUpgradeController::blockDoDownload failure:" << m_lastErrorText << code;
    else
        qDebug() << "CUpgradeController::blockDoDownload success" << download.size() << "bytes";
    qDebug() << "CUpgradeController::blockDoDownload: leave";
    return code;
}

bool CUpgradeController::_prepareDownloadFolder() const
{
    // The folder is made owner-only, then its permissions are set again in case it already existed
    // with others.
    if (!ConfigHandler::makeOwnerOnlyPath(m_downloadFolder)
        || !QFile::setPermissions(m_downloadFolder, kOwnerFolder))
        return false;
#ifdef Q_OS_UNIX
    // A folder that someone else made in a shared place is not ours to use.
    if (QFileInfo(m_downloadFolder).ownerId() != ::geteuid())
        return false;
#endif
    // The folder exists, is limited to the owner, and on Unix is owned by this process's effective
    // user.
    return true;
}
