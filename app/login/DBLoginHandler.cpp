/*
 * Runs login and power-user steps against one storage access, local or remote, with one step at a
 * time recorded in m_step. Each public call answers busy while a step runs; otherwise it prepares
 * the access, may first log in the private user (keeping the real step in m_pending), then queues
 * a request and starts it. Answers come back through onAccessResult and onAccessWriteFinished into
 * loginWrapCallback, which dispatches by step. After a private login, _loginFinished replays the
 * pending step with the first caller's callback. A new host drops a running step by retiring its
 * access.
 */
#include "app/login/DBLoginHandler.h"

#include "app/login/_DBConnTesterWrapper.h"
#include "app/login/_PowerUserHandlerWrapper.h"
#include "common/CallbackPair.h"
#include "common/Messages.h"
#include "common/SystemSettings.h"
#include "model/DataFilter.h"
#include "model/StatusCodes.h"
#include "model/UserData.h"
#include "model/UserProfileParam.h"
#include "restclient/RESTfulAccessCtx.h"
#include "restclient/RemoteStorageAccess.h"
#include "storage/LocalStorage.h"
#include "storage/LocalStorageAccess.h"

#include <QRegularExpression>
#include <QTimer>

namespace {
// One user-class value marks a power user; the search filter and the created record both use it.
const char kPowerUserClass[] = "99";
const char kPowerUserDescription[] = "This user has privilidges to manage DB Server";

QString failText()
{
    return Messages::instance()->text(4);
}

// Answers a call that ends before anything is sent.
void answerNow(const LoginCallback &callback, const QString &message, int status)
{
    LoginResult result;
    result.message = message;
    result.status = status;
    callback(result);
}

// True only for exactly 32 hex digits in either case.
bool isGuidText(const QString &text)
{
    static const QRegularExpression guid(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return guid.match(text).hasMatch();
}
}

DBLoginHandler *DBLoginHandler::instance()
{
    // Made once on first call and never freed.
    static DBLoginHandler *handler = new DBLoginHandler;
    return handler;
}

// The tester and the power-user wrapper are made once and handed out as the same objects.
DBLoginHandler::DBLoginHandler()
    : m_tester(QSharedPointer<_DBConnTesterWrapper>::create())
    , m_powerUserHandler(QSharedPointer<_PowerUserHandlerWrapper>::create(this))
{
}

DBLoginHandler::~DBLoginHandler() = default;

void DBLoginHandler::setHost(const QUrl &url)
{
    if (!url.isValid())
        return;
    m_host = url.host();
    // port(0) yields 0 when the URL names no port.
    m_port = url.port(0);
    m_tester->setHost(m_host, m_port);
    // Only a busy access is dropped; an idle one is kept, and _prepareAccess points it at the new
    // host if it is remote.
    _retireBusyAccess();
    _prepareAccess();
}

// A step that a new host supersedes is dropped unanswered. Its request may
// still be under way on the old access; that access is let go, so a late
// answer can never reach the caller of a newer step.
void DBLoginHandler::_retireBusyAccess()
{
    if (m_step == Idle || !m_access)
        return;
    // Released from m_access at once so the next call makes a fresh access; the old object is
    // deleted on a later event-loop pass.
    DataStorageAccess *old = m_access.release();
    QTimer::singleShot(0, [old] { delete old; });
    m_pending = Idle;
    m_pendingName.clear();
    m_pendingPassword.clear();
    m_callback = {};
    m_loginDeferred = false;
}

// The kind of access is fixed by the call that creates it: remote when a
// host is known by then, else the local database.
void DBLoginHandler::_prepareAccess()
{
    // Clearing m_step ends any step, so loginWrapCallback ignores a late answer to it.
    m_step = Idle;
    // An existing access is reused, so a local access stays local even after a host is set; only a
    // remote one takes the new host.
    if (m_access) {
        if (auto *remote = dynamic_cast<RemoteStorageAccess *>(m_access.get()))
            remote->setHost(m_host);
        return;
    }
    if (m_host.isEmpty())
        m_access = std::make_unique<LocalStorageAccess>();
    else
        m_access = std::make_unique<RemoteStorageAccess>(m_host);
    // Callbacks are registered once, when the access is made.
    DataStorageAccess::AccessCtx *ctx = m_access->accessCtx();
    ctx->setResultCallback({&memberCallback<&DBLoginHandler::onAccessResult>, this});
    ctx->setDataWrittenCallback({&memberCallback<&DBLoginHandler::onAccessWriteFinished>, this});
}

bool DBLoginHandler::_refuseWhileBusy(const LoginCallback &callback)
{
    // Nothing is queued and the running step and its callback stay as they are.
    if (m_step == Idle)
        return false;
    answerNow(callback, Messages::instance()->text(56), StorageStatus::Busy);
    return true;
}

void DBLoginHandler::login(const QString &user, const QString &password, const LoginCallback &callback)
{
    if (_refuseWhileBusy(callback))
        return;
    _prepareAccess();
    const bool privateUser = user == QLatin1String(LocalStorage::kPrivateUserName);
    // A non-private remote login first logs in the private user whenever no private password is
    // recorded or it differs from the settings; the real credentials wait in the pending fields.
    if (!privateUser && !m_host.isEmpty() && _privatePasswordChanged()) {
        m_pendingName = user;
        m_pendingPassword = password;
        _privateLoginFirst(Login, callback);
        return;
    }
    if (privateUser)
        m_privatePasswordSent = password;
    m_user = user;
    m_password = password;
    // A nonzero value means the request was refused before sending, so the credentials and any
    // pending step are cleared and the answer comes at once.
    const int refused = m_access->authenticate(user, password, m_loginArguments);
    if (refused != 0) {
        m_user.clear();
        m_password.clear();
        m_pending = Idle;
        m_pendingName.clear();
        m_pendingPassword.clear();
        answerNow(callback, failText(), refused);
        return;
    }
    _start(Login, callback);
}

void DBLoginHandler::_start(Step step, const LoginCallback &callback)
{
    // The callback and step are set before execute(0), so the answer finds the step to dispatch on
    // whenever it arrives.
    m_callback = callback;
    m_step = step;
    m_access->accessCtx()->execute(0);
}

void DBLoginHandler::setLoginArguments(const QStringList &arguments)
{
    m_loginArguments = arguments;
}

QSharedPointer<LoginHandler::ConnectionTester> DBLoginHandler::connectionTester()
{
    return m_tester;
}

QSharedPointer<LoginHandler::PowerUserHandler> DBLoginHandler::powerUserHandler()
{
    return m_powerUserHandler;
}

int DBLoginHandler::status() const
{
    return m_status;
}

void DBLoginHandler::requirePrivateLogin()
{
    m_privateLoginRequired = true;
}

QString DBLoginHandler::privateUserToken() const
{
    return m_privateUserToken;
}

// The private user's session is left on the access for the steps that
// follow; its credentials are not kept as the logged-in user's.
bool DBLoginHandler::_privateLoginFirst(Step step, const LoginCallback &callback)
{
    // The private login is skipped only when it is not forced, the access holds a session, and the
    // recorded private password still matches the settings.
    if (!m_privateLoginRequired && m_access->accessCtx()->session() && !_privatePasswordChanged())
        return false;
    m_privateLoginRequired = false;
    m_pending = step;
    // Inside login the private name is recognised, so this does not chain a further private login.
    login(QString::fromLatin1(LocalStorage::kPrivateUserName), SystemSettings::privateUserPassword(),
          callback);
    return true;
}

bool DBLoginHandler::_privatePasswordChanged() const
{
    return !m_privatePassword || *m_privatePassword != SystemSettings::privateUserPassword();
}

bool DBLoginHandler::_lastReplyThrottled() const
{
    const auto *remote = dynamic_cast<const RemoteStorageAccess *>(m_access.get());
    // 429 is the HTTP "too many requests" status; a local access never counts as throttled.
    return remote && remote->restfulCtx()->lastHttpStatus() == 429;
}

void DBLoginHandler::retrievePowerUser(const LoginCallback &callback)
{
    if (_refuseWhileBusy(callback))
        return;
    _prepareAccess();
    if (_privateLoginFirst(Search, callback))
        return;
    // The list is refilled by _searchFinished; resetPowerUserPw relies on it.
    m_powerUsers.clear();
    const int refused = _queuePowerUserSearch();
    if (refused != 0) {
        answerNow(callback, failText(), refused);
        return;
    }
    _start(Search, callback);
}

int DBLoginHandler::_queuePowerUserSearch()
{
    m_access->accessCtx()->setFilter(
        DataFilter{DataFilter::e_userClass, DataFilter::e_include, {QString::fromLatin1(kPowerUserClass)}});
    return m_access->readAllUsers();
}

// The storage has one power user: a creation first makes sure there is
// none yet (a user of the same name is refused by the storage itself).
void DBLoginHandler::createPowerUser(const QString &name, const QString &password,
                                     const LoginCallback &callback)
{
    if (_refuseWhileBusy(callback))
        return;
    _prepareAccess();
    m_pendingName = name;
    m_pendingPassword = password;
    if (_privateLoginFirst(CreationCheck, callback))
        return;
    const int refused = _queuePowerUserSearch();
    if (refused != 0) {
        m_pendingName.clear();
        m_pendingPassword.clear();
        answerNow(callback, QString(), refused);
        return;
    }
    _start(CreationCheck, callback);
}

void DBLoginHandler::_creationChecked(int status)
{
    DataObjList found;
    while (m_access->accessCtx()->hasResult())
        m_access->accessCtx()->takeResult(found);
    // A found power user turns a successful search into Failed, so a second power user is never
    // created.
    if (status == StorageStatus::NotFound || (status == 0 && found.isEmpty())) {
        UserData user;
        user.setValue(UserData::e_user_name, m_pendingName);
        user.setValue(UserData::e_credential, m_pendingPassword);
        user.setValue(UserData::e_user_class, QString::fromLatin1(kPowerUserClass));
        UserProfileParam profile{QString()};
        profile.setValue(UserProfileParam::e_Description, QString::fromLatin1(kPowerUserDescription));
        user.setValue(UserData::e_profile, profile.toString(true));
        m_pendingName.clear();
        m_pendingPassword.clear();
        const int refused = m_access->createUser(user);
        if (refused == 0) {
            // The stored callback carries over into the creation step.
            _start(Creation, m_callback);
            return;
        }
        status = refused;
    } else if (status == 0) {
        // Another power user exists already.
        status = StorageStatus::Failed;
    }
    m_pendingName.clear();
    m_pendingPassword.clear();
    m_status = status;
    _answer(QString(), status);
}

// The reset applies to the one power user the last search found (the one
// whose name the login dialog shows); without exactly one it writes nothing.
void DBLoginHandler::resetPowerUserPw(const QString &password, const LoginCallback &callback)
{
    if (_refuseWhileBusy(callback))
        return;
    _prepareAccess();
    m_pendingPassword = password;
    if (_privateLoginFirst(Reset, callback))
        return;
    // The password is taken out of the pending field before any early return.
    const QString newPassword = m_pendingPassword;
    m_pendingPassword.clear();
    // m_powerUsers is filled only by a power-user search, so a reset before a search, or after one
    // that found none or several, answers NotFound.
    if (m_powerUsers.size() != 1) {
        m_status = StorageStatus::NotFound;
        answerNow(callback, QString(), m_status);
        return;
    }
    const UserData *found = UserData::castDataObj(m_powerUsers.first());
    // A copy is written, so the record in m_powerUsers keeps its old credential.
    auto record = QSharedPointer<UserData>::create(*found);
    record->setValue(UserData::e_credential, newPassword);
    m_lastUserRecord = record;
    m_access->accessCtx()->setUserBased(false);
    const int refused = m_access->writeDataSet({DataSetItem{DataSet::e_write, record}});
    if (refused != 0) {
        answerNow(callback, QString(), refused);
        return;
    }
    _start(Reset, callback);
}

void DBLoginHandler::onAccessResult(const DataGetRequest &request, int status)
{
    // Only read-all and authentication results reach the step logic; others are ignored.
    if (request.opt == DataGet::RUALL || request.opt == DataGet::Auth)
        loginWrapCallback(status, pDataObj());
}

void DBLoginHandler::onAccessWriteFinished(const DataSetItemList &items, const QList<int> &results)
{
    if (!items.isEmpty())
        loginWrapCallback(results.value(0, StorageStatus::Failed), items.first().data);
}

void DBLoginHandler::_answer(const QString &message, int status, const QStringList *values,
                            bool privateUserRefused)
{
    m_step = Idle;
    LoginResult result;
    result.message = message;
    result.status = status;
    result.values = values;
    // Only failures on a remote access whose last HTTP status was 429 count as throttled.
    result.throttled = status < 0 && _lastReplyThrottled();
    result.privateUserRefused = privateUserRefused;
    // The callback is taken and cleared before the call, and m_step is already Idle, so the
    // callback may start another step.
    const LoginCallback callback = m_callback;
    m_callback = {};
    callback(result);
}

void DBLoginHandler::loginWrapCallback(int status, const pDataObj &record)
{
    // An answer while no step runs belongs to a step that was dropped.
    if (m_step == Idle)
        return;
    // The creation check comes first because it reads a not-found answer as leave to create, not
    // as a failure.
    if (m_step == CreationCheck) {
        _creationChecked(status);
        return;
    }
    m_status = status;
    // A negative status ends the step; a failed login also drops its credentials so userInfo()
    // stays null.
    if (status < 0) {
        if (m_step == Login) {
            m_user.clear();
            m_password.clear();
        }
        // A step waits for this login: it was the private user's.
        const bool privateUserRefused = m_pending != Idle && status == StorageStatus::Unauthorized;
        m_pending = Idle;
        m_pendingName.clear();
        m_pendingPassword.clear();
        _answer(failText(), status, nullptr, privateUserRefused);
        return;
    }
    switch (m_step) {
    case Login:
        _loginFinished();
        return;
    case Creation:
        m_lastUserRecord = record;
        _answer(failText(), status);
        return;
    case Search:
        _searchFinished(status);
        return;
    case Reset:
        // Write results 1 and 2 are answered as 0; any other status passes through.
        _answer(failText(), status == 1 || status == 2 ? 0 : status);
        return;
    default:
        _answer(failText(), status);
    }
}

void DBLoginHandler::_loginFinished()
{
    const Step pending = m_pending;
    // With no pending step this was the caller's own login, and its credentials stay for
    // userInfo().
    if (pending == Idle) {
        _answer(failText(), m_status);
        return;
    }
    m_pending = Idle;
    const QSharedPointer<UserData> session = m_access->accessCtx()->session();
    // The private user's token is kept apart, and its credentials are cleared so they never count
    // as the logged-in user's.
    m_privateUserToken = session ? session->value(UserData::e_extension1) : QString();
    m_privatePassword = m_privatePasswordSent;
    m_user.clear();
    m_password.clear();
    m_step = Idle;
    const LoginCallback callback = m_callback;
    m_callback = {};
    switch (pending) {
    case Login:
        // Sent from the event loop: the request of the private login is
        // still the one in flight while its answer is handled.
        m_step = Login;
        m_callback = callback;
        m_loginDeferred = true;
        QTimer::singleShot(0, [this] { _sendDeferredLogin(); });
        break;
    case Search:
        // The replayed public calls run with m_step Idle, so they are not answered busy.
        retrievePowerUser(callback);
        break;
    case CreationCheck:
        createPowerUser(m_pendingName, m_pendingPassword, callback);
        break;
    case Reset:
        resetPowerUserPw(m_pendingPassword, callback);
        break;
    default:
        break;
    }
}

void DBLoginHandler::_sendDeferredLogin()
{
    // Returns when a new host cancelled the deferred login.
    if (!m_loginDeferred)
        return;
    m_loginDeferred = false;
    const QString name = m_pendingName;
    const QString password = m_pendingPassword;
    m_pendingName.clear();
    m_pendingPassword.clear();
    const LoginCallback callback = m_callback;
    m_callback = {};
    m_step = Idle;
    // The private password is now recorded, so unless the setting changed meanwhile this login is
    // sent directly.
    login(name, password, callback);
}

void DBLoginHandler::_searchFinished(int status)
{
    DataObjList found;
    while (m_access->accessCtx()->hasResult())
        m_access->accessCtx()->takeResult(found);
    QStringList values;
    // Only user records are kept; each adds its values for the keys e_user_name through
    // e_user_class, in that order.
    for (const pDataObj &record : std::as_const(found)) {
        if (!UserData::castDataObj(record))
            continue;
        m_powerUsers.append(record);
        m_lastUserRecord = record;
        for (int key = UserData::e_user_name; key <= UserData::e_user_class; ++key)
            values.append(record->value(key));
    }
    // An empty search is reported as NotFound even when the status was a success.
    if (m_powerUsers.isEmpty())
        status = StorageStatus::NotFound;
    m_status = status;
    // values is a local list, so the pointer holds only while the callback runs.
    _answer(failText(), status, values.isEmpty() ? nullptr : &values);
}

QSharedPointer<LoginUserInfo> DBLoginHandler::userInfo()
{
    // Null unless a caller's login credentials are held and the access has a session; failures and
    // private logins clear the credentials.
    if (!m_access || m_user.isEmpty() || m_password.isEmpty())
        return {};
    const QSharedPointer<UserData> session = m_access->accessCtx()->session();
    if (!session)
        return {};
    auto info = QSharedPointer<LoginUserInfo>::create();
    info->name = m_user;
    info->dbUserName = session->value(UserData::e_user_name);
    info->dbPassword = m_password;
    // Granted through one of the user's directory groups: the session runs
    // under the group's account, stored with the directory-user password.
    if (info->dbUserName != m_user && isGuidText(info->dbUserName)
        && m_loginArguments.contains(info->dbUserName))
        info->dbPassword = SystemSettings::directoryUserPassword();
    info->profile = session->value(UserData::e_profile);
    info->token = session->value(UserData::e_extension1);
    return info;
}
