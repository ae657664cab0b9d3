#include "server/ServerHandler.h"

#include "server/AccessPolicy.h"
#include "server/tracking/DataDiffHandler.h"
#include "server/HelperEventHandler.h"
#include "server/HelperEventHandlerMap.h"
#include "http/HttpListener.h"
#include "http/HttpListenerSettings.h"
#include "server/api/RequestLog.h"
#include "server/api/RequestMapper.h"
#include "server/StorageAccessHelper.h"
#include "server/StorageSessions.h"

#include "common/ConfigHandler.h"
#include "model/StatusCodes.h"
#include "storage/LocalStorage.h"

#include <atomic>
#include <memory>
#include <vector>

namespace {
constexpr int kMainHandlerId = 0;
constexpr qint64 kOldUnitLimit = 16000;
constexpr qint64 kOldUnitFactor = 8;

bool g_initialised = false;
std::unique_ptr<RequestMapper> g_mapper;
std::unique_ptr<HttpListener> g_listener;
std::atomic<DataDiffHandler *> g_diffHandler{nullptr};
QString g_startError;

// Request limits up to 16000 are taken as an old, smaller unit and scaled
// once. A missing, non-numeric or non-positive value is left alone: the
// listener then applies its default.
void upgradeMaxRequestSize()
{
    ConfigHandler *config = ConfigHandler::instance();
    bool ok = false;
    const qint64 size = config->value(ConfigHandlerKey::maxRequestSize).trimmed().toLongLong(&ok);
    if (ok && size > 0 && size <= kOldUnitLimit)
        config->setValue(ConfigHandlerKey::maxRequestSize, QString::number(size * kOldUnitFactor));
}

bool isKnownKind(int kind)
{
    return (kind >= 0 && kind <= 4) || kind == 255;
}

// The write admissions of the storage sessions open on this thread, the
// innermost last (0 for a session that took none). A thread's sessions
// nest, so a release belongs to its latest open session; the session id
// alone names the thread, not the session.
thread_local std::vector<quint64> t_openAdmissions;

quint64 takeLatestAdmission()
{
    if (t_openAdmissions.empty())
        return 0;
    const quint64 admission = t_openAdmissions.back();
    t_openAdmissions.pop_back();
    return admission;
}
}

void initServerHandler()
{
    if (g_initialised)
        return;
    ConfigHandler *config = ConfigHandler::instance();
    if (config->value(ConfigHandlerKey::RoleMap).isEmpty())
        config->setValue(ConfigHandlerKey::RoleMap, defaultAccessPolicy());
    if (!HelperEventHandlerMap::value(kMainHandlerId))
        HelperEventHandlerMap::insert(kMainHandlerId,
                                      HelperEventHandlerPtr(new HelperEventHandler(kMainHandlerId)));
    DataDiffHandler *diffHandler = DataDiffHandler::instance();
    diffHandler->setExpireInterval(
        config->value(ConfigHandlerKey::DaemonClientSessionExpireInterval).toInt());
    g_diffHandler.store(diffHandler);
    setSessionAquireCallback({&__ServerHandler::sessionAquireCallback, nullptr});
    setSessionReleasedCallback({&__ServerHandler::sessionReleasedCallback, nullptr});
    g_initialised = true;
}

bool serverHandlerInitialised() { return g_initialised; }

bool startHttpServer()
{
    if (!g_initialised || isListening())
        return false;
    if (DataDiffHandler *diffHandler = serverDiffHandler())
        diffHandler->start();
    upgradeMaxRequestSize();
    const auto settings = ConfigHandler::instance()->openSettings(ConfigHandlerKey::Listener);
    g_startError.clear();
    // The mapper brings up the process's storage engine.
    g_mapper = std::make_unique<RequestMapper>();
    if (const QString problem = databaseProblem(); !problem.isEmpty()) {
        g_startError = problem;
        qCritical().noquote() << g_startError;
        stopHttpServer();
        return false;
    }
    g_listener = std::make_unique<HttpListener>(HttpListenerSettings::fromSettings(*settings),
                                                g_mapper.get());
    if (isListening())
        return true;
    stopHttpServer();
    return false;
}

QString serverStartError() { return g_startError; }

QString databaseProblem()
{
    const LocalStorage *storage = LocalStorage::instance();
    if (storage->isReady())
        return QString();
    return QStringLiteral("The database \"%1\" cannot be used: %2").arg(storage->path(), storage->startError());
}

void stopHttpServer()
{
    // The listener first: its destruction waits for the requests that
    // still use the mapper.
    g_listener.reset();
    g_mapper.reset();
}

bool isListening() { return g_mapper && g_listener && g_listener->isListening(); }

int listenerPort()
{
    bool ok = false;
    const int port = ConfigHandler::instance()->value(ConfigHandlerKey::port).toInt(&ok);
    return ok ? port : 0;
}

QString listenerUrl() { return isListening() ? g_listener->url() : QString(); }

void shutdownServerHandler()
{
    if (!g_initialised)
        return;
    // No request may be served while the change tracking goes away.
    stopHttpServer();
    g_diffHandler.store(nullptr);
    DataDiffHandler::destroyInstance();
    HelperEventHandlerMap::remove(kMainHandlerId);
    g_initialised = false;
}

DataDiffHandler *serverDiffHandler() { return g_diffHandler.load(); }

namespace __ServerHandler {

int sessionAquireCallback(void *, StorageAccessEventHdlr *, const StorageAccessOpt &opt,
                          const UserCredentialPair &credentials, const QString &token,
                          const QString &customData, const QString &sessionId)
{
    if (!isKnownKind(opt.kind))
        return StorageStatus::Failed;
    quint64 admission = 0;
    if (opt.kind == StorageAccessHelper::OptAuthAndWrite().kind
        && StorageAccessHelper::SessionCustomData(customData).checkDirtnessRequested()) {
        if (DataDiffHandler *diffHandler = serverDiffHandler()) {
            bool busy = false;
            if (diffHandler->aquireStateSetOtherUserDirty(credentials.userName, token, true, busy,
                                                          &admission))
                return busy ? StorageStatus::Busy : StorageStatus::Conflict;
        }
    }
    t_openAdmissions.push_back(admission);
    qCDebug(lcRequest) << "__ServerHandler::sessionAquireCallback success" << sessionId;
    return 0;
}

void sessionReleasedCallback(void *, const QString &sessionId)
{
    qCDebug(lcRequest) << "__ServerHandler::sessionReleasedCallback" << sessionId;
    // Gives back the write admission of this very session, when it took one
    // and ended without its End record.
    const quint64 admission = takeLatestAdmission();
    if (DataDiffHandler *diffHandler = serverDiffHandler())
        diffHandler->releaseAdmission(admission);
}

}
