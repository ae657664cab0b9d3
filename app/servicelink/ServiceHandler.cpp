/*
 * Keeps the service-mode link. setConnection stores the login's credentials, tokens and server
 * description. requestInit reads that description, trusts the configured certificate and sets up
 * the diff-data poller, then asks it to reset. A successful reset answer builds the remote storage
 * access and marks the link ready; a failed one reports the service down. Every later poller
 * answer comes through _callback. Keep-alives can raise ServiceData or drop readiness with
 * ServiceDown or ServiceAuthenticationChanged. Outside remote mode most calls do nothing or return
 * a failure or neutral value.
 */
#include "app/servicelink/ServiceHandler.h"

#include "app/servicelink/DaemonSettings.h"
#include "app/servicelink/InternalRemoteStorageAccess.h"
#include "app/servicelink/LoginInfo.h"
#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/servicelink/ServiceCredentials.h"

#include "common/CallbackPair.h"
#include "model/StatusCodes.h"
#include "model/SystemInfo.h"
#include "restclient/DiffDataPollHandler.h"

#include <QDebug>
#include <QList>

#include <memory>

namespace {
// Each keep-alive asks for the status (count and dirty flag).
constexpr int kStatusPollMode = 1;
}

// The link's state. Credentials and tokens are secrets: never logged.
class ServiceHandlerPriv
{
public:
    explicit ServiceHandlerPriv(ServiceHandler *owner) : owner(owner) {}
    ~ServiceHandlerPriv() { qDeleteAll(delegates); }

    ServiceHandler *owner;
    QString userName;
    QString password;
    QString token;
    QString privateUserToken;
    QString serverDescription;
    std::unique_ptr<__ServiceHandler::InternalRemoteStorageAccess> access;
    bool ready = false;
    // Keep-alives in a row that got no answer while the link was ready.
    int keepAliveFailures = 0;
    ServiceHandler::InitCallback initCallback;
    ServiceHandler::DiffDataCallback diffDataCallback;
    QList<ServiceHandler::EventDelegate *> delegates;
};

ServiceHandler *ServiceHandler::instance()
{
    // Allocated once and never deleted, so its delegates live for the whole process.
    static ServiceHandler *handler = new ServiceHandler;
    return handler;
}

ServiceHandler::ServiceHandler() : d(new ServiceHandlerPriv(this)) {}

ServiceHandler::~ServiceHandler()
{
    delete d;
}

bool ServiceHandler::isRemoteMode()
{
    // Read from the daemon settings on each call.
    return DaemonSettings::instance().enabled;
}

QString ServiceHandler::daemonHost()
{
    return isRemoteMode() ? DaemonSettings::instance().host : QString();
}

int ServiceHandler::daemonPort()
{
    return isRemoteMode() ? DaemonSettings::instance().port : 0;
}

void ServiceHandler::setConnection(const ServiceCredentials &credentials,
                                   const QString &privateUserToken,
                                   const QSharedPointer<LoginInfo> &loginInfo)
{
    d->userName = credentials.user;
    d->password = credentials.password;
    d->token = credentials.token;
    d->privateUserToken = privateUserToken;
    d->serverDescription = loginInfo ? loginInfo->serverDescription : QString();
    // An access built earlier gets the new token here; one built later takes it in
    // _createStorageAccess.
    if (d->access)
        d->access->setPrivateUserToken(privateUserToken);
}

int ServiceHandler::requestInit(const InitCallback &callback)
{
    // Outside remote mode nothing is started and NoStatus comes back.
    if (!isRemoteMode())
        return StorageStatus::NoStatus;
    // The description comes from setConnection's login info; without it there is no data encoding
    // to give the poller.
    if (d->serverDescription.isEmpty()) {
        qDebug() << "ServiceHandler::requestInit SystemInfo not found!!!";
        return StorageStatus::Failed;
    }
    qDebug() << "sys_info_data" << d->serverDescription;
    const SystemInfo info(d->serverDescription);
    qDebug() << "ServiceHandler::requestInit SystemInfo"
             << "\nVersion" << info.value(SystemInfo::e_Version)
             << "\nProtocol" << info.value(SystemInfo::e_Protocol)
             << "\nApi" << info.value(SystemInfo::e_Api)
             << "\nMaxReqSize" << info.value(SystemInfo::e_MaxReqSize)
             << "\nMaxFileSize" << info.value(SystemInfo::e_MaxFileSize)
             << "\nDataEncoding" << info.value(SystemInfo::e_DataEncoding);
    // Stored before the poller is touched: _onResetAnswered reads it when the reset is answered.
    d->initCallback = callback;
    // The result is ignored; without a certificate file the transport keeps its previous CA
    // setting.
    ServiceCertificateTrust::install();
    DiffDataPollHandler *poll = DiffDataPollHandler::instance();
    poll->setHost(daemonHost());
    poll->setEncoding(info.value(SystemInfo::e_DataEncoding));
    poll->setAuthentication(d->userName, d->password);
    poll->setToken(d->token);
    poll->setResultCallback({&ServiceHandler::_callback, this});
    poll->setMode(kStatusPollMode);
    poll->setPollInterval(DaemonSettings::instance().keepAliveInterval);
    // The answer arrives later as ResetDone; Success here only means the reset was requested.
    poll->resetDiffData();
    return StorageStatus::Success;
}

void ServiceHandler::disconnect()
{
    if (!isRemoteMode())
        return;
    // The access object is kept; a later successful reset reuses it.
    DiffDataPollHandler::instance()->stopPolling();
    d->ready = false;
    d->keepAliveFailures = 0;
}

bool ServiceHandler::isReady() const
{
    // Needs remote mode, a successful reset not lost since, and a built access.
    return isRemoteMode() && d->ready && d->access;
}

RemoteStorageAccess *ServiceHandler::remoteStorageAccess() const
{
    return isReady() ? d->access.get() : nullptr;
}

int ServiceHandler::requestDiffData(const DiffDataCallback &callback)
{
    if (!isRemoteMode())
        return StorageStatus::Failed;
    // A second request before the first answer overwrites the callback, so only the later caller
    // hears.
    d->diffDataCallback = callback;
    DiffDataPollHandler::instance()->getDiffData();
    return StorageStatus::Success;
}

int ServiceHandler::serviceDataCount() const
{
    // -1 outside remote mode; otherwise the poller's last count.
    return isRemoteMode() ? DiffDataPollHandler::instance()->count() : -1;
}

void ServiceHandler::addEventDelegate(EventDelegate *delegate)
{
    // Null is ignored; the list owns its delegates and deletes them with the link's state.
    if (delegate)
        d->delegates.append(delegate);
}

void ServiceHandler::_callback(void *owner, DiffDataPollHandler *handler, int kind, int error)
{
    auto *self = static_cast<ServiceHandler *>(owner);
    qDebug() << "ServiceHandler::_callback event:" << kind << "error:" << error;
    switch (kind) {
    case DiffDataPollHandler::ResetDone:
        self->_onResetAnswered(handler, error);
        break;
    case DiffDataPollHandler::DataFetched:
        self->_onDiffDataAnswered(handler, error);
        break;
    case DiffDataPollHandler::CountPolled:
    // Both keep-alive answers share one handler, which tells them apart by kind.
    case DiffDataPollHandler::StatusPolled:
        self->_onKeepAliveAnswered(handler, kind, error);
        break;
    default:
        break;
    }
}

void ServiceHandler::_onResetAnswered(DiffDataPollHandler *handler, int error)
{
    // A failed reset raises ServiceDown and leaves readiness as it was.
    if (error < 0) {
        _raise(ServiceDown);
    } else {
        handler->startPolling();
        if (!d->access)
            _createStorageAccess();
        // Ready is set before ServiceUp, so delegates hearing it see a ready link.
        d->ready = true;
        d->keepAliveFailures = 0;
        _raise(ServiceUp);
    }
    // One answer per request: the caller may be gone afterwards.
    const InitCallback callback = d->initCallback;
    d->initCallback = InitCallback();
    if (callback.function)
        callback.function(callback.context, error);
}

// The caller hears of a failed fetch too: it waits for exactly one answer.
void ServiceHandler::_onDiffDataAnswered(DiffDataPollHandler *handler, int error)
{
    // Cleared before the call, so a callback that requests again keeps its new callback.
    const DiffDataCallback callback = d->diffDataCallback;
    d->diffDataCallback = DiffDataCallback();
    if (callback.function) {
        // Records are passed only on success with data; they live only for the call, and otherwise
        // the callback gets null.
        if (error >= 0 && handler->hasData()) {
            const DataSetItemList records = handler->takeData();
            callback.function(callback.context, error, &records);
        } else {
            callback.function(callback.context, error, nullptr);
        }
    }
    // Polling resumes after every fetch, answered or not.
    handler->startPolling();
}

void ServiceHandler::_onKeepAliveAnswered(DiffDataPollHandler *handler, int kind, int error)
{
    // NoStatus means no answer; failures count only while ready, and reaching kKeepAliveTolerance
    // drops the link and restarts the count at zero.
    if (error == StorageStatus::NoStatus) {
        if (d->ready && ++d->keepAliveFailures >= kKeepAliveTolerance) {
            qDebug() << "ServiceHandler::_callback ServiceDown";
            _loseReadiness(ServiceDown);
        }
        return;
    }
    // The service answered.
    d->keepAliveFailures = 0;
    // While not ready, Unauthorized raises nothing, so a rejected link is reported once.
    if (error == StorageStatus::Unauthorized) {
        qDebug() << "ServiceHandler::_callback ServiceAuthenticationChanged, need re-auth";
        if (d->ready)
            _loseReadiness(ServiceAuthenticationChanged);
        return;
    }
    // Any other error from an answered keep-alive is ignored.
    if (error != 0)
        return;
    const int count = handler->count();
    if (kind == DiffDataPollHandler::CountPolled) {
        // Example: a count poll answering 3 raises ServiceData, 0 raises nothing, and a negative
        // count drops a ready link as unauthenticated.
        if (count > 0) {
            qDebug() << "ServiceHandler::_callback ServiceData" << count;
            _raise(ServiceData);
        } else if (count < 0 && d->ready) {
            qDebug() << "ServiceHandler::_callback ServiceAuthenticationChanged, need re-auth";
            _loseReadiness(ServiceAuthenticationChanged);
        }
    } else if (handler->isDirty()) {
        qDebug() << "ServiceHandler::_callback ServiceData dirty, data count" << count;
        _raise(ServiceData);
    }
}

void ServiceHandler::_createStorageAccess()
{
    const SystemInfo info(d->serverDescription);
    d->access = std::make_unique<__ServiceHandler::InternalRemoteStorageAccess>(QString());
    d->access->setHost(daemonHost());
    d->access->setDataEncoding(info.value(SystemInfo::e_DataEncoding));
    bool ok = false;
    const int maxReqSize = info.value(SystemInfo::e_MaxReqSize).toInt(&ok);
    // Example: a MaxReqSize that is not a number gives -1.
    d->access->setMaxReqSize(d->serverDescription.isEmpty() || !ok ? -1 : maxReqSize);
    d->access->setPrivateUserToken(d->privateUserToken);
}

void ServiceHandler::_loseReadiness(int event)
{
    // Cleared before the event, so delegates hearing it see a link that is not ready.
    d->ready = false;
    d->keepAliveFailures = 0;
    _raise(event);
}

void ServiceHandler::_raise(int event)
{
    // A delegate may add another; the ones present now hear this event.
    const QList<EventDelegate *> delegates = d->delegates;
    for (EventDelegate *delegate : delegates)
        delegate->onEvent(this, event);
}
