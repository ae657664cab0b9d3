/*
 * Connects a DataStorageAccess to a RESTfulAccessCtx. The constructor creates that context as the
 * shared InternalAccessCtx, and the setters pass the host, session credentials, encoding and size
 * limit on to the context or to its request.
 */
#include "restclient/RemoteStorageAccess.h"

#include "restclient/RESTfulAccessCtx.h"
#include "storageaccess/AccessCtxPriv.h"

RemoteStorageAccess::RemoteStorageAccess(const QString &host)
{
    m_ctx = QSharedPointer<InternalAccessCtx>(new RESTfulAccessCtx(host));
}

RemoteStorageAccess::~RemoteStorageAccess() = default;

RESTfulAccessCtx *RemoteStorageAccess::restfulCtx() const
{
    // Relies on m_ctx holding the RESTfulAccessCtx that the constructor created.
    return static_cast<RESTfulAccessCtx *>(m_ctx.data());
}

void RemoteStorageAccess::setHost(const QString &host)
{
    restfulCtx()->request().setHost(host);
}

void RemoteStorageAccess::setAuthenticateUserData(const pDataObj &user)
{
    AccessCtxPriv *queue = restfulCtx()->priv();
    if (!queue->sessionUser)
        queue->sessionUser = QSharedPointer<UserData>::create();
    UserData &session = *queue->sessionUser;
    // If `user` is not a UserData, the current session user stays as it is, and its credentials
    // and token are simply set again.
    if (const UserData *given = UserData::castDataObj(user))
        session = *given;
    RESTfulRequest &request = restfulCtx()->request();
    request.setAuthentication(session.value(UserData::e_user_name), session.value(UserData::e_credential));
    request.setToken(session.value(UserData::e_extension1));
}

bool RemoteStorageAccess::setDataEncoding(const QString &encoding)
{
    const int id = RESTfulData::encodingIdFromName(encoding);
    restfulCtx()->setEncodingId(id);
    // Id 0 counts as unknown, but it is stored even then. For example, an empty name stores the id
    // and returns false.
    return !encoding.isEmpty() && id != 0;
}

void RemoteStorageAccess::setMaxReqSize(int size)
{
    restfulCtx()->setMaxReqSize(size);
}
