#pragma once

#include "restclient/TransportFailure.h"

#include <QString>

// What the login dialog's status page knows about a service it cannot use,
// and what it tells the administrator to do about it.
class ServiceProblem
{
public:
    enum Cause {
        NoAnswerYet,         // the first test is under way
        NotRunning,          // nothing listens on the service's port
        Starting,            // nothing listens yet, but a start of the service is under way
        NotReachable,        // no route, unknown host, or no answer in time
        CertificateNotTrusted, // the service's certificate is not the one trusted here
        PrivateUserRefused,  // the service refused this program's private user
        OtherFailure,        // any other failure of the connection test
    };

    // The cause of a connection test's answer; `previous` when the answer
    // says the service is up (a refusal found later stays the cause), and
    // Starting stays while nothing listens (the service-control program
    // says when the start is over).
    static Cause ofConnectionTest(int status, TransportFailure failure, Cause previous);

    // The status page's rich text: the cause, naming the service (host and
    // port), and what to do; the paths it names may wrap anywhere (at
    // zero-width spaces); `controllerRunning` when the service controller
    // is open already (it then starts the service).
    static QString text(Cause cause, const QString &service, bool controllerRunning);
};
