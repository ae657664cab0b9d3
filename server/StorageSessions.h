#pragma once

#include <QList>
#include <QString>

class StorageAccessEventHdlr;
class StorageAccessOpt;
struct UserCredentialPair;

// Storage sessions: every operation of a storage access helper runs as a
// session named after the running thread ("0x" and the thread id in
// lower-case hexadecimal, at least 8 digits). Running sessions are kept in
// one process-wide list (duplicates allowed: operations nested on one thread
// share the id).

QString sessionIdOfThread();

// Appends a non-empty id and returns a copy of the list taken afterwards; an
// empty id only reads the list.
QList<QString> registerSessionId(const QString &id);
// Removes the first entry equal to the id; true when one was removed.
bool unregisterSessionId(const QString &id);

// The process-wide hooks of session acquire and release. The acquire hook
// admits an operation with a result of 0 or more and refuses it with a
// negative storage status; the release hook hears of every released session.
struct SessionAcquireHook
{
    using Function = int (*)(void *data, StorageAccessEventHdlr *helper, const StorageAccessOpt &opt,
                             const UserCredentialPair &credentials, const QString &token,
                             const QString &customData, const QString &sessionId);
    Function function = nullptr;
    void *data = nullptr;
};

struct SessionReleaseHook
{
    using Function = void (*)(void *data, const QString &sessionId);
    Function function = nullptr;
    void *data = nullptr;
};

// The last installation wins; a hook with a null function removes it.
void setSessionAquireCallback(const SessionAcquireHook &hook);
void setSessionReleasedCallback(const SessionReleaseHook &hook);
SessionAcquireHook sessionAquireCallback();
SessionReleaseHook sessionReleasedCallback();
