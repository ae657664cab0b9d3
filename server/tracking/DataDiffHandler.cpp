/*
 * Runs the process's change tracking. A lazily created handler owns a worker thread that applies
 * text events, "name#sessionKey" with an optional "#ms", to the buffer tracker. Request threads
 * read buffers under the data lock and post those events through the private part, which drops
 * them until start() has run. Every read first takes a snapshot of the system transaction; while
 * one is held, it answers from buffer liveness alone and posts a keep-alive. The write admission
 * marks other sessions dirty and can take the transaction under a ticket. The session's End
 * record, through the delegate, or releaseAdmission gives that admission back.
 */
#include "server/tracking/DataDiffHandler.h"

#include "server/tracking/DataDiffHandlerPriv.h"
#include "server/tracking/DiffEventParams.h"
#include "server/tracking/TrackingLog.h"
#include "server/HelperEventHandler.h"
#include "server/HelperEventHandlerMap.h"
#include "server/SessionTokens.h"
#include "server/StorageSessions.h"

#include "common/CallbackPair.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QStringList>

#include <atomic>
#include <mutex>

namespace {
// Read without the lock on the fast path; g_instanceLock is taken only to create or destroy the
// instance.
std::atomic<DataDiffHandler *> g_instance{nullptr};
QMutex g_instanceLock;

const QString kSetExpireInterval = QStringLiteral("setExpireInterval");
const QString kResetDataMs = QStringLiteral("resetDataMs");
const QString kResetData = QStringLiteral("resetData");
const QString kResetExpiration = QStringLiteral("resetExpiration");
const QString kRemoveData = QStringLiteral("removeData");
const QString kExit = QStringLiteral("exit");
// Joins the event name, the session key and the optional milliseconds; eventCallback splits on the
// same character.
const QChar kSeparator = QLatin1Char('#');

quintptr threadId()
{
    return quintptr(QThread::currentThreadId());
}

QString eventText(const QString &name, const QString &sessionKey)
{
    return name + kSeparator + sessionKey;
}
}

DataDiffHandler *DataDiffHandler::instance()
{
    DataDiffHandler *handler = g_instance.load();
    if (handler)
        return handler;
    QMutexLocker locker(&g_instanceLock);
    // Checks again under the lock, so two racing first calls create only one handler.
    if (!g_instance.load())
        g_instance.store(new DataDiffHandler);
    return g_instance.load();
}

void DataDiffHandler::destroyInstance()
{
    QMutexLocker locker(&g_instanceLock);
    // Clears the pointer before deleting, so a later instance() creates a fresh handler instead of
    // returning the one being destroyed.
    delete g_instance.exchange(nullptr);
}

// Zero or a negative value gives kDefaultLifetime, and a larger value is capped at kMaxLifetime.
// For example, -5 yields the default.
int DataDiffHandler::effectiveExpireInterval(int ms)
{
    if (ms <= 0)
        return SafeBufferTracker::kDefaultLifetime;
    return qMin(ms, SafeBufferTracker::kMaxLifetime);
}

// Registers the helper event handler under its id and points the worker's callback at
// eventCallback with this as its data, so worker events reach this object.
DataDiffHandler::DataDiffHandler() : d(new DataDiffHandlerPriv)
{
    HelperEventHandlerMap::insert(d->handler->id(), d->handler);
    d->tracker.setDefaultLifetime(SafeBufferTracker::kDefaultLifetime);
    d->worker->callback = &memberCallback<&DataDiffHandler::eventCallback>;
    d->worker->data = this;
}

DataDiffHandler::~DataDiffHandler()
{
    // The worker thread cleans up its own objects, so it has to run.
    start();
    // Clearing the flag makes post and postAndWait drop events while the private part is
    // destroyed. runOnWorker does not check the flag, so the cleanup still runs on the thread.
    d->started.store(false);
    delete d;
}

void DataDiffHandler::start()
{
    if (d->started.load())
        return;
    // The started signal releases the semaphore from the new thread, so start returns only once
    // the thread runs. The connection is removed afterwards, so a later start cannot touch this
    // local semaphore.
    QSemaphore running;
    const QMetaObject::Connection connection =
        QObject::connect(&d->thread, &QThread::started, [&running] { running.release(); });
    d->thread.start();
    running.acquire();
    QObject::disconnect(connection);
    // The flag is set only after the thread runs, which is why events posted earlier are dropped.
    d->started.store(true);
}

void DataDiffHandler::stop()
{
    if (!d->started.load())
        return;
    // eventCallback does nothing with exit beyond taking the data lock, so this post only passes
    // through the worker's queue ahead of the cleanup below.
    d->post(eventText(kExit, systemSessionKey()));
    // A write session cut off by the stop must not keep the data lock.
    d->runOnWorker([this] { d->delegate->abandonSessions(); });
    // Cleared before quitting, so posts made during shutdown are dropped instead of queued on a
    // stopped thread.
    d->started.store(false);
    d->thread.quit();
    d->thread.wait();
}

bool DataDiffHandler::isStarted() const
{
    return d->started.load();
}

void DataDiffHandler::setExpireInterval(int ms)
{
    d->expireInterval.store(effectiveExpireInterval(ms));
    // While running, the new lifetime reaches the tracker through the worker; while stopped, it is
    // set on the tracker directly.
    if (d->started.load())
        d->post(eventText(kSetExpireInterval, systemSessionKey()));
    else
        d->tracker.setDefaultLifetime(d->expireInterval.load());
}

int DataDiffHandler::expireInterval() const
{
    return d->expireInterval.load();
}

void DataDiffHandler::resetDiffData(const QString &user, const QString &token, int ms)
{
    const QString sessionKey = diffEventParams(user, token);
    // A negative ms resets with the stored expiry interval. Otherwise ms travels as a third part,
    // for example resetDataMs#key#5000. postAndWait returns only after the worker has replaced the
    // buffer.
    if (ms < 0)
        d->postAndWait(eventText(kResetData, sessionKey));
    else
        d->postAndWait(eventText(kResetDataMs, sessionKey) + kSeparator + QString::number(ms));
}

void DataDiffHandler::resetDiffDataExpiration(const QString &user, const QString &token)
{
    d->post(eventText(kResetExpiration, diffEventParams(user, token)));
}

bool DataDiffHandler::hasLiveBuffer(const QString &sessionKey, bool publicBased)
{
    // Passes false, as every lookup here does except resetBuffer's, which passes true and then
    // uses the buffer.
    const pSelfExpiredBuffer buffer = d->tracker.findBuffer(sessionKey, publicBased, false);
    return buffer && !buffer->isExpired();
}

int DataDiffHandler::getDiffDataCount(const QString &user, const QString &token)
{
    qCDebug(lcTracking).noquote() << "DataDiffHandler::getDiffDataCount thread id" << threadId()
                                  << user;
    const QString sessionKey = diffEventParams(user, token);
    const bool publicBased = isPublicOrSystemToken(token);
    const QString keepAlive = eventText(kResetExpiration, sessionKey);

    // A copy taken under transactionLock, so it can be stale by the time it is used. The admission
    // checks the transaction again under the lock.
    const DataDiffHandlerPriv::Transaction transaction = d->transaction();
    if (!transaction.isFree()) {
        qCDebug(lcTracking).noquote()
            << "DataDiffHandler::getDiffDataCount failed, system transactioning"
            << sessionKeyUserName(transaction.sessionKey);
        d->post(keepAlive);
        // While any transaction is held, the answer uses liveness only: 0 for a live buffer and
        // kNoSession otherwise. The count is never read.
        return hasLiveBuffer(sessionKey, publicBased) ? 0 : kNoSession;
    }

    // The data lock stays held across the lookup and the count, so the worker cannot replace or
    // expire the buffer in between.
    std::lock_guard<DiffDataLock> locker(d->dataLock);
    const pSelfExpiredBuffer buffer = d->tracker.findBuffer(sessionKey, publicBased, false);
    if (!buffer || !buffer->record)
        return kNoSession;
    // A keep-alive is posted only when the session's buffer exists.
    d->post(keepAlive);
    const int count = buffer->record->count();
    qCDebug(lcTracking).noquote() << "DataDiffHandler::getDiffDataCount thread id" << threadId()
                                  << user << count;
    return count;
}

int DataDiffHandler::getDirtyState(const QString &user, const QString &token, bool &dirty, int &count)
{
    qCDebug(lcTracking).noquote() << "DataDiffHandler::getDirtyState thread id" << threadId()
                                  << user;
    dirty = false;
    count = 0;
    const QString sessionKey = diffEventParams(user, token);
    const bool publicBased = isPublicOrSystemToken(token);
    const QString keepAlive = eventText(kResetExpiration, sessionKey);

    const DataDiffHandlerPriv::Transaction transaction = d->transaction();
    if (!transaction.isFree()) {
        d->post(keepAlive);
        if (!hasLiveBuffer(sessionKey, publicBased)) {
            count = kNoSession;
            return kNoSession;
        }
        // The dirty flag is set only when another session holds the transaction; the holding
        // session itself sees dirty false and count 0.
        dirty = transaction.sessionKey != sessionKey;
        return 0;
    }

    std::lock_guard<DiffDataLock> locker(d->dataLock);
    const pSelfExpiredBuffer buffer = d->tracker.findBuffer(sessionKey, publicBased, false);
    if (!buffer || !buffer->record) {
        count = kNoSession;
        return kNoSession;
    }
    d->post(keepAlive);
    dirty = buffer->record->dirty;
    count = buffer->record->count();
    return 0;
}

DataSetItemList DataDiffHandler::getDiffData(const QString &user, const QString &token)
{
    DataSetItemList taken;
    // This consumer always accepts, so getDiffData always takes the changes out.
    fetchDiffData(user, token, [&taken](const DataSetItemList &items) {
        taken = items;
        return true;
    });
    return taken;
}

bool DataDiffHandler::fetchDiffData(const QString &user, const QString &token,
                                    const std::function<bool(const DataSetItemList &)> &consume)
{
    qCDebug(lcTracking).noquote() << "DataDiffHandler::getDiffData thread id" << threadId() << user;
    const QString sessionKey = diffEventParams(user, token);
    const bool publicBased = isPublicOrSystemToken(token);
    const QString keepAlive = eventText(kResetExpiration, sessionKey);

    const DataDiffHandlerPriv::Transaction transaction = d->transaction();
    if (!transaction.isFree()) {
        qCDebug(lcTracking).noquote()
            << "DataDiffHandler::getDiffData failed, system transactioning"
            << sessionKeyUserName(transaction.sessionKey);
        d->post(keepAlive);
        // consume gets an empty list, and its return value is passed through.
        return consume(DataSetItemList());
    }

    std::lock_guard<DiffDataLock> locker(d->dataLock);
    const pSelfExpiredBuffer buffer = d->tracker.findBuffer(sessionKey, publicBased, false);
    if (!buffer || !buffer->record)
        return consume(DataSetItemList());
    d->post(keepAlive);
    // Handing out and taking out both happen under one hold of the data lock, so no change can
    // arrive between them and be lost.
    if (!consume(bufferedChanges(*buffer->record)))
        return false;
    takeBufferedChanges(*buffer->record);
    return true;
}

void DataDiffHandler::removeDiffData(const QString &user, const QString &token)
{
    d->post(eventText(kRemoveData, diffEventParams(user, token)));
}

void DataDiffHandler::removeDiffDataAndWait(const QString &user, const QString &token)
{
    d->postAndWait(eventText(kRemoveData, diffEventParams(user, token)));
}

bool DataDiffHandler::aquireStateSetOtherUserDirty(const QString &user, const QString &token,
                                                   bool takeTransaction, bool &inTransaction,
                                                   quint64 *admission)
{
    qCDebug(lcTracking).noquote() << "DataDiffHandler::aquireStateSetOtherUserDirty thread id"
                                  << threadId() << user;
    const QString sessionKey = diffEventParams(user, token);
    const bool system = token == systemToken();
    // For the system token, publicBased depends only on whether the user is the private user, and
    // the dirty check below is skipped.
    const bool publicBased = system ? user == privateUserName() : isPublicOrSystemToken(token);
    if (system)
        qCDebug(lcTracking).noquote()
            << "DataDiffHandler::aquireStateSetOtherUserDirty ignore checking dirtness";
    const QString keepAlive = eventText(kResetExpiration, sessionKey);

    inTransaction = false;
    if (admission)
        *admission = 0;
    const DataDiffHandlerPriv::Transaction transaction = d->transaction();
    if (!transaction.isFree()) {
        inTransaction = true;
        if (transaction.sessionKey != sessionKey) {
            qCDebug(lcTracking).noquote()
                << "DataDiffHandler::aquireStateSetOtherUserDirty failed, system transactioning"
                << sessionKeyUserName(transaction.sessionKey);
            d->post(keepAlive);
            // Another session holds the transaction, so the write is refused with inTransaction
            // set. The holding session itself continues and may stack another admission.
            return true;
        }
    }

    // Not under the data lock: the worker may need it to get there.
    if (takeTransaction)
        d->drainWorker();

    std::lock_guard<DiffDataLock> locker(d->dataLock);
    if (!system) {
        const pSelfExpiredBuffer own = d->tracker.findBuffer(sessionKey, publicBased, false);
        // An unknown session is refused. inTransaction stays false unless this session already
        // holds the transaction.
        if (!own || !own->record)
            return true;
        d->post(keepAlive);
        if (own->record->dirty)
            return true;
    }
    {
        // The test that the transaction is free and the taking of it happen
        // under one hold of the lock, so two admissions never both pass.
        QMutexLocker transactionLocker(&d->transactionLock);
        // Checks again here because the snapshot above may have changed while the worker was
        // drained.
        if (!d->holder.isFree() && d->holder.sessionKey != sessionKey) {
            inTransaction = true;
            return true;
        }
        if (takeTransaction) {
            // Pre-increment makes the first ticket 1, so 0 can mean that no admission was taken,
            // and releaseAdmission(0) does nothing.
            const quint64 ticket = ++d->lastTicket;
            d->holder.sessionKey = sessionKey;
            d->holder.admissions.append({sessionIdOfThread(), ticket});
            inTransaction = true;
            if (admission)
                *admission = ticket;
        }
    }
    // Runs still under the data lock, so the worker cannot change buffers while they are being
    // marked.
    markOthersDirty(user, sessionKey, publicBased);
    return false;
}

void DataDiffHandler::markOthersDirty(const QString &user, const QString &sessionKey, bool publicBased)
{
    for (const pSelfExpiredBuffer &buffer : d->tracker.otherBuffers(sessionKey, publicBased)) {
        if (!buffer->record)
            continue;
        // A public-based writer marks every other session's buffer; any other writer marks only
        // the other sessions of the same user name.
        if (publicBased || buffer->userName() == user)
            buffer->record->dirty = true;
    }
}

void DataDiffHandler::releaseAdmission(quint64 admission)
{
    if (admission == 0)
        return;
    if (!d->started.load()) {
        // With no worker thread running, the admission is released directly.
        d->releaseAdmission(admission);
        return;
    }
    DataDiffHandlerPriv *priv = d;
    // Queued on the worker behind the events posted before it; the lambda captures the private
    // pointer rather than this.
    QMetaObject::invokeMethod(
        d->worker, [priv, admission] { priv->releaseAdmission(admission); }, Qt::QueuedConnection);
}

void DataDiffHandler::eventCallback(const QString &text)
{
    const QStringList parts = text.split(kSeparator, Qt::KeepEmptyParts);
    // For example, exit#key gives two parts and resetDataMs#key#5000 gives three; any other count
    // is ignored.
    if (parts.size() < 2 || parts.size() > 3)
        return;
    const QString &name = parts.at(0);
    const QString &sessionKey = parts.at(1);
    const QString user = sessionKeyUserName(sessionKey);
    qCDebug(lcTracking).noquote() << "DataDiffHandler::eventCallback invoked thread id"
                                  << threadId() << name << user;
    const bool publicBased = isPublicOrSystemToken(sessionKeyToken(sessionKey));

    // The worker-side lock on the data lock, so request threads never see a buffer half changed.
    DiffDataLock::WorkerLocker locker(&d->dataLock);
    if (name == kSetExpireInterval) {
        d->tracker.setDefaultLifetime(d->expireInterval.load());
    } else if (name == kResetDataMs) {
        // A third part that is not a number gives a lifetime of 0.
        resetBuffer(sessionKey, publicBased, parts.value(2).toInt());
    } else if (name == kResetData) {
        resetBuffer(sessionKey, publicBased, d->expireInterval.load());
    } else if (name == kResetExpiration) {
        const pSelfExpiredBuffer buffer = d->tracker.findBuffer(sessionKey, publicBased, false);
        if (buffer && !buffer->isExpired())
            buffer->restart();
    } else if (name == kRemoveData) {
        // Deletes by user name alone, so every session of that user goes.
        d->tracker.existSimilarAndDelete(user);
    } else if (name != kExit) {
        qCDebug(lcTracking).noquote() << "DataDiffHandler::eventCallback unsupported cmd" << name;
    }
}

void DataDiffHandler::resetBuffer(const QString &sessionKey, bool publicBased, int lifetime)
{
    // Removing first makes the lookup with create set build a fresh buffer. Its lifetime is then
    // set, its timer restarted and any changes in its record taken out.
    d->tracker.removeBuffer(sessionKey, publicBased);
    const pSelfExpiredBuffer buffer = d->tracker.findBuffer(sessionKey, publicBased, true);
    buffer->lifetime = lifetime;
    buffer->restart();
    takeBufferedChanges(*buffer->record);
}
