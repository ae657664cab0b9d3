#pragma once

#include "model/DataObj.h"
#include "model/UserData.h"

#include <QByteArray>
#include <QString>

class HttpRequest;
class HttpResponse;
class LocalStorageAccessHelper;
struct EndpointContext;

// The Login path: POST logs a user in (or a directory user through a
// directory group the database knows) and opens a session; DELETE ends
// every session of the user. Directory accounts ("AD User", "AD Group") log
// in only while EnableAdCert is "True".
class LoginEndpoint
{
public:
    // How long a new session's change buffer lives until the client resets it.
    static constexpr int kLoginBufferMs = 30000;
    // How long a login's write of its login time waits for the storage
    // before it is answered with 503: logins come in bursts, and the
    // writes queued first go first.
    static constexpr int kLoginWriteWaitMs = 3000;

    LoginEndpoint() = delete;

    // POST, application/octet-stream, Basic credentials, no token; the body
    //   (taken as received) is empty, "Empty", or the caller's directory
    //   group GUIDs joined by "&".
    //   200: the user record that logged in as an XML data set "1.1" (opt
    //        W with its result; extension1 the new session token),
    //        application/xml, gzipped when accepted.
    //   401: credentials rejected; 500: user list unreadable or reply not
    //   written; 503: the change tracking is gone; a refused login write:
    //   its storage status mapped.
    // DELETE, Basic credentials and token: ends every session of the user.
    //   200: empty; 401: no live session.
    // Any other method, or POST with another content kind: 501.
    static void service(const EndpointContext &context, const HttpRequest &request,
                        HttpResponse &response);

    // The token an authenticated login record gets: the system token for
    // the private user's own login with its password, "sp_" for class 99,
    // "pub_" for the "Pub" (or empty) data-access policy, "priv_" otherwise.
    static QString tokenFor(const UserCredentialPair &credentials, const pDataObj &user);

private:
    static void _login(const EndpointContext &context, const QByteArray &body,
                       HttpResponse &response);
    // 0 with the matching directory-group account (null when none matched or
    // the caller did not present the directory-user password), or the HTTP
    // status that ends the login. Only while directory logins are on.
    static int _matchDirectoryGroup(LocalStorageAccessHelper &helper, const QByteArray &body,
                                    const UserCredentialPair &caller, pDataObj *group);
    static void _logout(const EndpointContext &context, HttpResponse &response);
};
