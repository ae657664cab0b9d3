#pragma once

#include <functional>

#include "model/DataSetItem.h"

#include <QString>

class DataDiffHandlerPriv;

// The change tracking of the server core: one change buffer per session
// (user name and token) on a worker thread of its own, fed by the storage
// write events of every helper. Request threads start, reset, keep alive
// and remove sessions, read how many changes wait and whether a session's
// view is stale, fetch the changes, and admit or refuse checked writes. An
// admitted write marks the other sessions' views stale and holds the one
// system transaction until the worker has applied its End record.
class DataDiffHandler
{
public:
    // The process's change tracking, created on first use.
    static DataDiffHandler *instance();
    // Stops the worker and destroys the change tracking, when there is one.
    static void destroyInstance();

    // A non-positive interval means the default; the maximum is one day.
    static int effectiveExpireInterval(int ms);

    // Starts the worker thread and returns once it runs. Events posted
    // before are dropped.
    void start();
    // Stops the worker thread; the buffers stay.
    void stop();
    bool isStarted() const;

    // The lifetime of a reset session's buffer (ms, by effectiveExpireInterval).
    void setExpireInterval(int ms);
    int expireInterval() const;

    // Replaces the session's buffer by an empty one that lives ms
    // milliseconds, or the expiry interval when ms is negative; returns once
    // the new buffer exists.
    void resetDiffData(const QString &user, const QString &token, int ms);
    // Restarts the session's buffer lifetime, without waiting.
    void resetDiffDataExpiration(const QString &user, const QString &token);
    // What the session lookups answer for an unknown or expired session.
    static constexpr int kNoSession = -1;

    // The number of waiting changes (0 while another session's write is
    // applied), kNoSession for an unknown or expired session.
    int getDiffDataCount(const QString &user, const QString &token);
    // 0 with the dirty flag and count, or kNoSession (count kNoSession) for
    // an unknown session. While another session holds the transaction: dirty, count 0.
    int getDirtyState(const QString &user, const QString &token, bool &dirty, int &count);
    // Takes the waiting changes out, groups, then devices, then ownerships;
    // empty while a transaction is held or for an unknown session.
    DataSetItemList getDiffData(const QString &user, const QString &token);
    // Hands the waiting changes (as getDiffData) to `consume` and takes them
    // out only when it returns true, so a reply that cannot be built loses
    // nothing. Returns what `consume` returned.
    bool fetchDiffData(const QString &user, const QString &token,
                       const std::function<bool(const DataSetItemList &)> &consume);
    // Removes every session of the user name (not the private user's
    // system session), without waiting.
    void removeDiffData(const QString &user, const QString &token);
    // As removeDiffData, and returns once the sessions are gone: a logout
    // must not answer while its tokens still pass the session checks.
    void removeDiffDataAndWait(const QString &user, const QString &token);

    // The write admission: false admits the write, marks the other sessions'
    // buffers dirty and, with takeTransaction, gives the system transaction
    // to this session and the calling storage session, and its ticket to
    // `admission` (0 when none was taken). True refuses it: with
    // inTransaction set while a transaction is held (-14 at the caller),
    // else for an unknown session or a dirty own buffer (-4). Taking the
    // transaction waits until the worker has applied every event posted
    // before, so that no End record or release of an earlier session can
    // give back the admission taken now.
    bool aquireStateSetOtherUserDirty(const QString &user, const QString &token, bool takeTransaction,
                                      bool &inTransaction, quint64 *admission = nullptr);
    // The storage session that took the admission with this ticket is
    // released. Queued behind the session's End record, when it sent one
    // (the End record has then given the transaction back already); a write
    // that ended without it (refused login or policy, busy storage) gives
    // the transaction back here. Only this admission is ever given back.
    void releaseAdmission(quint64 admission);

    // The worker's handling of one event text.
    void eventCallback(const QString &text);

private:
    DataDiffHandler();
    ~DataDiffHandler();

    DataDiffHandler(const DataDiffHandler &) = delete;
    DataDiffHandler &operator=(const DataDiffHandler &) = delete;

    void resetBuffer(const QString &sessionKey, bool publicBased, int lifetime);
    void markOthersDirty(const QString &user, const QString &sessionKey, bool publicBased);
    bool hasLiveBuffer(const QString &sessionKey, bool publicBased);

    DataDiffHandlerPriv *d;
};
