#pragma once

#include "restclient/RemoteStorageAccess.h"

namespace __ServiceHandler {

// The service link's storage access: every request carries the private
// user's session token, and a request handed no credentials is made as the
// private user. Which requests may go without credentials is decided by the
// storage queue, the only user of this access.
class InternalRemoteStorageAccess : public RemoteStorageAccess
{
public:
    explicit InternalRemoteStorageAccess(const QString &host);
    ~InternalRemoteStorageAccess() override;

    void setPrivateUserToken(const QString &token) { m_privateUserToken = token; }

    // Sends a copy of `user` in which an empty name or credential is the
    // private user's and the token is the private user's.
    void setAuthenticateUserData(const pDataObj &user) override;

private:
    QString m_privateUserToken;
};

}
