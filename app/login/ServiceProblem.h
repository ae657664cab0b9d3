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
        PrivateUserRefused,  // the service refused this program's private user: the two
                             // use different public folders
        SettingsNotCopied,   // refused: the public ini changed after this account's last copy
        OtherAccountsSettings, // the service runs with another account's settings
        OtherFailure,        // any other failure of the connection test
        Throttled,           // the service turns logins from this machine away for now (HTTP 429)
        InstalledOtherFolder, // refused: the installed service was given another public
                              // folder's settings
        OtherPort,           // nothing listens on this machine's port the program looks on,
                             // and the installed service listens on another one
    };

    // The cause of a connection test's answer; `previous` when the answer
    // says the service is up (a refusal found later stays the cause), and
    // Starting stays while nothing listens (the service-control program
    // says when the start is over).
    static Cause ofConnectionTest(int status, TransportFailure failure, Cause previous);
    // The cause as the settings' copies tell it, for this machine's installed
    // service only (they tell of no other): the service runs with the
    // settings of `otherOwner` (another account, whose Apply took them over:
    // this account's port, certificate and passwords no longer reach it), or
    // it refused the private user because the public ini changed since this
    // account's last copy (`changedSinceCopy`), or because it was given
    // another public folder's settings; `cause` otherwise.
    static Cause ofSettingsCopies(Cause cause, const QString &otherOwner, bool changedSinceCopy);
    // The cause for a service on this machine that is not the installed
    // one: when nothing listens on its `port`, the installed service's
    // other port (`installedPort`, 0 when none is known) is the cause.
    static Cause ofInstalledPort(Cause cause, int installedPort, int port);
    // The service is up but refuses this program's private user, for the
    // cause named, or turns its logins away for now; the page tests the
    // private user again when what decides the cause changed, or when asked.
    static bool isRefusal(Cause cause);

    // The status page's rich text: the cause, naming the service (host and
    // port), and what to do; the paths it names may wrap anywhere (at
    // zero-width spaces); `controllerRunning` when the service controller
    // is open already (it then starts the service). For Starting,
    // `startSeconds` is how long the start has been under way: one that has
    // outlasted its starter's bound is named as not finished, with how to
    // stop it. For OtherPort, `installedPort` is the installed service's.
    static QString text(Cause cause, const QString &service, bool controllerRunning, qint64 startSeconds = -1,
                        int installedPort = 0);
};
