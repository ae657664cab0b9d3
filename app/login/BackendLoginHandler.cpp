/*
 * Routes a login either straight to the database handler or, in service mode, through the
 * service's login information and the directory before the database. login() starts one run,
 * marked by m_loginRunning. _continueLogin picks the path and waits in loginInfoWrapCallback when
 * no login information is held yet. ldapLoginWrapCallback and dbLoginWrapCallback carry the run
 * on, and _answer ends it by handing the result to the caller's callback. Credentials are kept for
 * userInfo() after a success; a failure clears them and also drops the held login information.
 */
#include "app/login/BackendLoginHandler.h"

#include "app/login/DBLoginHandler.h"
#include "app/servicelink/LoginInfo.h"
#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/login/SimpleLdapLoginHandler.h"

#include "common/CallbackPair.h"
#include "common/Messages.h"
#include "common/SystemHelpers.h"
#include "common/SystemSettings.h"
#include "model/StatusCodes.h"
#include "restclient/LoginInfoHandler.h"

#include <QDebug>
#include <QRegularExpression>

namespace {
constexpr unsigned kFailText = 4;
constexpr unsigned kBusyText = 56;

// The base DN without blanks, split at ",", empty parts kept.
QStringList dnParts(const QString &baseDn)
{
    // Example: " DC=Corp, dc=Local " becomes "DC=Corp,dc=Local", which splits into two parts;
    // "a,,b" keeps its empty middle part.
    QString compact = baseDn;
    compact.remove(QRegularExpression(QStringLiteral("\\s")));
    return compact.split(QLatin1Char(','), Qt::KeepEmptyParts);
}

bool isGuid(const QString &text)
{
    // Matches exactly 32 hex digits in either case, with no dashes or braces.
    static const QRegularExpression guid(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return guid.match(text).hasMatch();
}
}

BackendLoginHandler *BackendLoginHandler::instance()
{
    // Made once on first call and never freed; this also makes the directory and database handlers
    // once.
    static BackendLoginHandler *handler = new BackendLoginHandler;
    return handler;
}

BackendLoginHandler::BackendLoginHandler()
    : m_infoHandle(std::make_unique<LoginInfoHandler>())
    , m_directory(SimpleLdapLoginHandler::instance())
    , m_database(DBLoginHandler::instance())
{
    // Answers about login information come back to loginInfoWrapCallback on this object.
    m_infoHandle->setResultCallback(
        {&memberCallback<&BackendLoginHandler::loginInfoWrapCallback>, this});
    // The tester is taken once from the database handler and handed out as is.
    m_tester = m_database->connectionTester();
}

BackendLoginHandler::~BackendLoginHandler() = default;

void BackendLoginHandler::setHost(const QUrl &url)
{
    if (!url.isValid())
        return;
    // The same service again leaves a login under way alone; another one
    // supersedes it, as the database handler drops its step then.
    if (m_loginRunning) {
        // port(0) yields 0 when the URL names no port, so "host" and "host:0" count as the same
        // service.
        if (url.host() == m_host.host() && url.port(0) == m_host.port(0))
            return;
        // A different service drops the running login without any answer; its callback is
        // discarded.
        m_loginRunning = false;
        m_callback = {};
    }
    m_host = url;
    m_serviceMode = !url.host().isEmpty() && url.port(0) != 0;
    if (m_serviceMode)
        ServiceCertificateTrust::install();
    m_infoHandle->setHost(url.host());
    m_database->setHost(url);
}

// One login at a time: a second one while a login runs is answered busy at
// once and leaves the running login's credentials and caller alone.
void BackendLoginHandler::login(const QString &user, const QString &password,
                                const LoginCallback &callback)
{
    qDebug() << "BackendLoginHandler::login";
    if (m_loginRunning) {
        // The busy answer goes only to this new caller; the running login keeps its own callback.
        callback({Messages::instance()->text(kBusyText), StorageStatus::Busy, nullptr});
        return;
    }
    // The typed name is kept apart because m_dbUserName may later become a bind name or an
    // objectGUID.
    m_typedName = user;
    m_dbUserName = user;
    m_dbPassword = password;
    m_callback = callback;
    m_loginRunning = true;
    _continueLogin();
}

void BackendLoginHandler::_continueLogin()
{
    if (!m_serviceMode) {
        _loginToDatabase();
        return;
    }
    ServerLoginInfo info;
    // With no login information held, it is requested first, and loginInfoWrapCallback resumes
    // here on status 0.
    if (!m_infoHandle->loginInfo(&info)) {
        qDebug() << "BackendLoginHandler::login requestInfo";
        m_infoHandle->requestLoginInfo();
        return;
    }
    if (!info.enableAdCert) {
        _loginToDatabase();
        return;
    }
    qDebug() << "BackendLoginHandler::login login to LDAP";
    m_directory->setParam(info.adServerUrl, info.adServerPort, info.adServerQueryBase);
    m_dbUserName = directoryBindName(m_dbUserName, info.adServerQueryBase);
    m_directory->login(m_dbUserName, m_dbPassword,
                       {&memberCallback<&BackendLoginHandler::ldapLoginWrapCallback>, this});
}

QSharedPointer<LoginHandler::ConnectionTester> BackendLoginHandler::connectionTester()
{
    return m_tester;
}

QSharedPointer<LoginHandler::PowerUserHandler> BackendLoginHandler::powerUserHandler()
{
    return m_database->powerUserHandler();
}

QSharedPointer<LoginInfo> BackendLoginHandler::loginInfo()
{
    // Built anew on each call from the held information, so it is null until that information
    // arrives and again after a failed login clears it.
    ServerLoginInfo info;
    if (!m_infoHandle->loginInfo(&info))
        return {};
    auto result = QSharedPointer<LoginInfo>::create();
    result->serverDescription = info.serverInfo;
    result->directoryDomain = infoDomain(info.adServerQueryBase);
    result->roleMap = info.roleMap;
    return result;
}

QSharedPointer<LoginUserInfo> BackendLoginHandler::userInfo()
{
    // All three values are cleared by a failed login, so a null result also follows any failure.
    if (m_typedName.isEmpty() || m_dbUserName.isEmpty() || m_dbPassword.isEmpty())
        return {};
    auto info = QSharedPointer<LoginUserInfo>::create();
    info->name = m_typedName;
    info->dbUserName = m_dbUserName;
    info->dbPassword = m_dbPassword;
    // The profile and token come from the database handler's session; without one they stay empty.
    if (const QSharedPointer<LoginUserInfo> database = m_database->userInfo()) {
        // A directory user let in through one of its groups runs as the group.
        if (isGuid(database->dbUserName))
            info->dbUserName = database->dbUserName;
        info->profile = database->profile;
        info->token = database->token;
    }
    return info;
}

int BackendLoginHandler::status() const
{
    return m_status;
}

QString BackendLoginHandler::loginDomain(const QString &baseDn)
{
    QStringList values;
    // Only parts starting with "dc=" in any case count, lower-cased: " DC=Corp, dc=Local" gives
    // "corp.local".
    for (const QString &part : dnParts(baseDn)) {
        if (part.startsWith(QLatin1String("dc="), Qt::CaseInsensitive))
            values.append(part.mid(3).toLower());
    }
    return values.join(QLatin1Char('.'));
}

QString BackendLoginHandler::directoryBindName(const QString &name, const QString &baseDn)
{
    // Returned unchanged when empty or when it holds "@" or "="; an empty domain also leaves the
    // name unchanged.
    if (name.isEmpty() || name.contains(QLatin1Char('@')) || name.contains(QLatin1Char('=')))
        return name;
    const QString domain = loginDomain(baseDn);
    return domain.isEmpty() ? name : name + QLatin1Char('@') + domain;
}

QString BackendLoginHandler::infoDomain(const QString &baseDn)
{
    QStringList values;
    // Any part starting with "dc" counts, and its text after the first "=" is kept as written:
    // "DC=Corp,DC=Local" gives "Corp.Local".
    for (const QString &part : dnParts(baseDn)) {
        if (part.startsWith(QLatin1String("dc"), Qt::CaseInsensitive))
            values.append(part.section(QLatin1Char('='), 1));
    }
    return values.join(QLatin1Char('.'));
}

void BackendLoginHandler::_loginToDatabase()
{
    qDebug() << "BackendLoginHandler::login login to Backend Server";
    // Empty arguments keep group GUIDs from an earlier directory login out of a direct login.
    m_database->setLoginArguments(QStringList());
    m_database->login(m_dbUserName, m_dbPassword,
                      {&memberCallback<&BackendLoginHandler::dbLoginWrapCallback>, this});
}

void BackendLoginHandler::_forgetCredentials()
{
    m_typedName.clear();
    m_dbUserName.clear();
    m_dbPassword.clear();
    // Clearing the login information makes the next service login fetch it again.
    m_infoHandle->clearLoginInfo();
}

void BackendLoginHandler::_answer(const LoginResult &result)
{
    // The callback is taken and the run is marked ended before the call, so the callback can start
    // a new login without being answered busy.
    const LoginCallback callback = m_callback;
    m_callback = {};
    m_loginRunning = false;
    callback(result);
}

void BackendLoginHandler::loginInfoWrapCallback(int status)
{
    // The status is recorded even when no login runs, such as after a dropped one.
    m_status = status;
    if (!m_loginRunning)
        return;
    if (status == 0) {
        _continueLogin();
        return;
    }
    qDebug() << "BackendLoginHandler::loginInfoWrapCallback requestInfo fail!!!" << status;
    // Any failure to get the login information ends the run with status -1, not the request's own
    // status.
    _answer({Messages::instance()->text(kFailText), -1, nullptr});
}

void BackendLoginHandler::ldapLoginWrapCallback(const LoginResult *result)
{
    if (!m_loginRunning)
        return;
    if (result->status != 0) {
        qDebug() << "BackendLoginHandler::ldapLoginWrapCallback login to LDAP fail!!!" << result->status;
        // Without both a name and a password there is nothing to retry, so the directory's own
        // answer goes back.
        if (m_dbUserName.isEmpty() || m_dbPassword.isEmpty()) {
            _forgetCredentials();
            _answer(*result);
            return;
        }
        qDebug() << "BackendLoginHandler::ldapLoginWrapCallback try to direct login";
        m_dbUserName = m_dbUserName.section(QLatin1Char('@'), 0, 0);
        m_database->setLoginArguments(QStringList());
    } else {
        if (m_typedName.isEmpty())
            m_typedName = environmentValue(EnvUserName);
        // The database login then runs as the directory account's GUID, with the shared
        // directory-user password and the account's group GUIDs as arguments.
        m_dbUserName = m_directory->objectGUID();
        m_dbPassword = SystemSettings::directoryUserPassword();
        m_database->setLoginArguments(m_directory->groupGUIDs());
    }
    m_database->login(m_dbUserName, m_dbPassword,
                      {&memberCallback<&BackendLoginHandler::dbLoginWrapCallback>, this});
}

void BackendLoginHandler::dbLoginWrapCallback(const LoginResult *result)
{
    if (!m_loginRunning)
        return;
    // The status is kept for status(); a failure also clears the credentials before the answer.
    m_status = result->status;
    if (result->status != 0) {
        _forgetCredentials();
        qDebug() << "BackendLoginHandler::dbLoginWrapCallback login to Backend Server fail!!!"
                 << result->status;
    }
    _answer(*result);
}
