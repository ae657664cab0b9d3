#pragma once

#include "server/api/RequestMapper.h"

#include "model/DataObj.h"

class HttpRequest;
class HttpResponse;
class LocalStorageAccessHelper;

// The Login path: POST logs a user in (or a directory user through a
// directory group the database knows) and opens a session; DELETE ends
// every session of the user.
class LoginEndpoint
{
public:
    // How long a new session's change buffer lives until the client resets it.
    static constexpr int kLoginBufferMs = 30000;

    LoginEndpoint() = delete;

    static void service(const RequestMapper::Decoded &decoded, const HttpRequest &request,
                        HttpResponse &response);

    // The token a login record gets: the system token for the private
    // user's own login, "sp_" for class 99, "pub_" for the "Pub" (or empty)
    // data-access policy, "priv_" otherwise.
    static QString tokenFor(const UserCredentialPair &credentials, const pDataObj &user);

private:
    static void _login(const RequestMapper::Decoded &decoded, const QByteArray &body,
                       HttpResponse &response);
    // 0 with the matching directory-group account (null when none matched or
    // the caller did not present the directory-user password), or the HTTP
    // status that ends the login.
    static int _matchDirectoryGroup(LocalStorageAccessHelper &helper, const QByteArray &body,
                                    const UserCredentialPair &caller, pDataObj *group);
    static void _logout(const RequestMapper::Decoded &decoded, HttpResponse &response);
};
