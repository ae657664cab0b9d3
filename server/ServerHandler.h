#pragma once

#include <QString>

class DataDiffHandler;
class StorageAccessEventHdlr;
class StorageAccessOpt;
struct UserCredentialPair;

// Start and stop of the server core, called from the main thread:
// initServerHandler → startHttpServer → stopHttpServer → shutdownServerHandler.

// Prepares the core once: the data-access policy, the main storage-event
// handler, the change tracking with its session lifetime, and the session
// hooks with the write admission.
void initServerHandler();
bool serverHandlerInitialised();
// True when this call started a listening server. Starts the change
// tracking's worker and the HTTPS listener configured by the ini group
// `listener`. A database that cannot be used (read-only, damaged, a table
// unusable) stops the start before anything listens.
bool startHttpServer();
// Why the last startHttpServer found the database unusable; empty when it
// did not (a listener that did not listen has logged its own reason).
QString serverStartError();
// Why the process's database cannot be used, as serverStartError() says
// it; empty when it can. Opens the storage engine when it is not open yet.
QString databaseProblem();
// Stops the listener, waiting for the requests being served, then drops
// the request mapper. Safe when stopped.
void stopHttpServer();
bool isListening();
// The ini key `port`; 0 when it is empty or no number.
int listenerPort();
// Where the running server listens (HttpListener::url); empty when it does not.
QString listenerUrl();
// Stops the server if it still runs, then destroys the change tracking
// and the main storage-event handler. The session hooks stay installed.
void shutdownServerHandler();

// The change tracking of the initialised core; null before
// initServerHandler and after shutdownServerHandler, so that nothing
// re-creates it once the core is shut down.
DataDiffHandler *serverDiffHandler();

namespace __ServerHandler {
// The session hooks: a write whose hints ask for the dirtiness check passes
// the change tracking's write admission (-14 while another session's write
// is applied, -4 while the writer's own buffer holds unread changes or its
// session is unknown); an unknown operation kind is refused with -1. The
// release hook gives back the admission its session took, if any. Both run
// on the storage operation's thread, which releases its sessions in the
// reverse order of acquiring them.
int sessionAquireCallback(void *data, StorageAccessEventHdlr *helper, const StorageAccessOpt &opt,
                          const UserCredentialPair &credentials, const QString &token,
                          const QString &customData, const QString &sessionId);
void sessionReleasedCallback(void *data, const QString &sessionId);
}
