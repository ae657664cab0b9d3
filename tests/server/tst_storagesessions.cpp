/*
 * Tests the storage session machinery. It covers session ids taken from the current thread, the
 * registry of session ids, which keeps duplicates, and the acquire and release hooks, which only
 * the helper consults and the plain session handler ignores. It also checks the contents of the
 * Start and End records, the StorageSessionGuard sequence Start, items, End and release with an
 * adopted lock, and the forms and kinds of tokens. init wires a fresh StorageAccessHelper to a
 * HelperEventHandler whose SessionDelegate logs every event into m_seen. cleanup clears both
 * hooks, destroys handler and helper, and checks that no session id stays registered.
 */
#include "server/HelperEventDelegate.h"
#include "server/HelperEventHandler.h"
#include "server/SessionTokens.h"
#include "server/StorageAccessHelper.h"
#include "server/StorageLock.h"
#include "server/StorageSessionGuard.h"
#include "server/StorageSessions.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace {
// Shared credentials; only the user name shows up in the records and hooks checked here.
const UserCredentialPair kAnna{QStringLiteral("anna"), QStringLiteral("secret")};

// What the test hooks saw.
struct HookLog
{
    // Returned by acquireHook, so each test chooses whether the session is refused (negative) or
    // admitted.
    int result = 0;
    int acquireCalls = 0;
    StorageAccessEventHdlr *helper = nullptr;
    StorageAccessOpt opt;
    QString userName;
    QString token;
    QString customData;
    QString sessionId;
    // Session ids handed to releaseHook, in call order.
    QStringList released;
};

// Copies every argument into the log and returns log->result; data must point to a HookLog.
int acquireHook(void *data, StorageAccessEventHdlr *helper, const StorageAccessOpt &opt,
                const UserCredentialPair &credentials, const QString &token,
                const QString &customData, const QString &sessionId)
{
    auto *log = static_cast<HookLog *>(data);
    ++log->acquireCalls;
    log->helper = helper;
    log->opt = opt;
    log->userName = credentials.userName;
    log->token = token;
    log->customData = customData;
    log->sessionId = sessionId;
    return log->result;
}

void releaseHook(void *data, const QString &sessionId)
{
    static_cast<HookLog *>(data)->released.append(sessionId);
}

// The session part alone: it opens sessions without the hooks.
class PlainSessionHdlr : public StorageAccessSessionHdlr
{
public:
    // Empty overrides: only the base class's session acquire and release are exercised.
    void notifySessionWritten(pDataObj, bool, int) override {}
    void notifySessionRead(pDataObj, bool, int) override {}
};

// Session records a helper sends, as "<signal> <StartEnd>".
class SessionDelegate : public HelperEventDelegate
{
public:
    explicit SessionDelegate(QStringList &seen) : m_seen(seen) {}
    int dataTypeMask() override { return addDataTypeToMask(4, 0); }
    // Read events are delivered as well as write events.
    bool ignoreReadEvent() override { return false; }
    void onEvent(pDataObj obj, int event, bool public_based, int) override
    {
        // Session records are logged by their StartEnd field and other objects by type name, so a
        // public Start record gives "9 Start 1".
        const QString kind = obj->typeName() == QLatin1String("AccessSession")
                                 ? obj->value(AccessSessionData::e_StartEnd)
                                 : obj->typeName();
        // The bool prints as 1 or 0.
        QString entry = QStringLiteral("%1 %2 %3").arg(event).arg(kind).arg(public_based);
        if (watched) {
            // A successful tryLock means nobody held the lock; it is unlocked at once so the probe
            // leaves the lock as it was.
            const bool free = watched->tryLock();
            if (free)
                watched->unlock();
            entry += free ? QStringLiteral(" free") : QStringLiteral(" locked");
        }
        m_seen.append(entry);
    }

    // When set, each entry tells whether this lock was held at the time.
    StorageLock *watched = nullptr;
    QString name() override { return QStringLiteral("sessions"); }

private:
    QStringList &m_seen;
};

// Runs sessionIdOfThread on a new thread and waits for it to finish before returning, so capturing
// id by reference is sound.
QString sessionIdOnNewThread()
{
    QString id;
    std::unique_ptr<QThread> thread(QThread::create([&id] { id = sessionIdOfThread(); }));
    thread->start();
    thread->wait();
    return id;
}
}

class TestStorageSessions : public QObject
{
    Q_OBJECT

    HookLog m_hooks;
    QStringList m_seen;
    std::unique_ptr<HelperEventHandler> m_handler;
    std::unique_ptr<StorageAccessHelper> m_helper;

private slots:
    // Runs before each test, so every test starts with empty logs and its own handler and helper.
    void init()
    {
        m_hooks = HookLog();
        m_seen.clear();
        m_handler = std::make_unique<HelperEventHandler>(0);
        m_handler->addDelegate(new SessionDelegate(m_seen));
        m_helper = std::make_unique<StorageAccessHelper>();
        m_handler->connectHelper(m_helper.get());
    }

    void cleanup()
    {
        // Empty hooks so the next test starts without callbacks into this test's log.
        setSessionAquireCallback({});
        setSessionReleasedCallback({});
        m_helper.reset();
        m_handler.reset();
        // Deletes objects that were scheduled with deleteLater during teardown before the next
        // test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // An empty id registers nothing and returns the current list, as in every test here, so
        // this asserts that no session was left registered.
        QCOMPARE(registerSessionId(QString()), QList<QString>());
    }

    void sessionIdNamesTheThread()
    {
        const QString id = sessionIdOfThread();
        // "0x" followed by at least 8 lower-case hex digits.
        QVERIFY(QRegularExpression(QStringLiteral("\\A0x[0-9a-f]{8,}\\z")).match(id).hasMatch());
        const auto expected = reinterpret_cast<quintptr>(QThread::currentThreadId());
        bool ok = false;
        // The hex digits after "0x" are the native thread id.
        QCOMPARE(id.mid(2).toULongLong(&ok, 16), quint64(expected));
        QVERIFY(ok);
        QCOMPARE(sessionIdOfThread(), id);
        // Another thread gets a different id.
        QVERIFY(sessionIdOnNewThread() != id);
    }

    void sessionListKeepsDuplicates()
    {
        PlainSessionHdlr session;
        const QString id = sessionIdOfThread();
        // An empty query leaves the registry as it was.
        QCOMPARE(registerSessionId(QString()), QList<QString>());
        QCOMPARE(registerSessionId(QStringLiteral("0xother")), QList<QString>{"0xother"});
        // Each base acquire registers the current thread's id again.
        QCOMPARE(session.sessionAcquire(StorageAccessHelper::OptAuthAndRead(), kAnna, QString(),
                                        QString(), nullptr, nullptr),
                 0);
        QCOMPARE(session.sessionAcquire(StorageAccessHelper::OptAuthAndRead(), kAnna, QString(),
                                        QString(), nullptr, nullptr),
                 0);
        // Duplicates are kept, in registration order.
        QCOMPARE(registerSessionId(QString()), QList<QString>({"0xother", id, id}));
        QVERIFY(session.sessionRelease(id));
        QVERIFY(session.sessionRelease(id));
        // Each release removes one copy; the third finds none and returns false.
        QVERIFY(!session.sessionRelease(id));
        // Removed here so cleanup's empty-registry check holds.
        QVERIFY(unregisterSessionId(QStringLiteral("0xother")));
    }

    void baseSessionIgnoresHooks()
    {
        m_hooks.result = -14;
        setSessionAquireCallback({&acquireHook, &m_hooks});
        setSessionReleasedCallback({&releaseHook, &m_hooks});
        PlainSessionHdlr session;
        pAccessSessionData start;
        // The base handler returns 0 even though the hook would refuse with -14, and it still
        // builds the start record.
        QCOMPARE(session.sessionAcquire(StorageAccessHelper::OptAuthAndWrite(), kAnna, QString(),
                                        QString(), &start, nullptr),
                 0);
        QVERIFY(start);
        QVERIFY(session.sessionRelease(sessionIdOfThread()));
        QCOMPARE(m_hooks.acquireCalls, 0);
        QCOMPARE(m_hooks.released, QStringList());
    }

    void acquireHookRefuses()
    {
        m_hooks.result = -14;
        setSessionAquireCallback({&acquireHook, &m_hooks});
        pAccessSessionData start;
        pAccessSessionData end;
        // The helper hands the hook's negative result back unchanged.
        QCOMPARE(m_helper->sessionAcquire(StorageAccessHelper::OptAuthAndWrite(), kAnna,
                                          QStringLiteral("pub_t"), QStringLiteral("SourceHint=x"),
                                          &start, &end),
                 -14);
        // A refused session builds no records and registers no id.
        QVERIFY(!start);
        QVERIFY(!end);
        QCOMPARE(registerSessionId(QString()), QList<QString>());

        QCOMPARE(m_hooks.acquireCalls, 1);
        // The hook receives the helper itself as its handler.
        QCOMPARE(m_hooks.helper, m_helper.get());
        QCOMPARE(m_hooks.opt, StorageAccessOpt(StorageAccessHelper::OptAuthAndWrite()));
        QCOMPARE(m_hooks.userName, kAnna.userName);
        QCOMPARE(m_hooks.token, QStringLiteral("pub_t"));
        QCOMPARE(m_hooks.customData, QStringLiteral("SourceHint=x"));
        QCOMPARE(m_hooks.sessionId, sessionIdOfThread());
    }

    void acquireHookAdmits()
    {
        // A positive hook result admits the session, and sessionAcquire returns 0, not 3.
        m_hooks.result = 3;
        setSessionAquireCallback({&acquireHook, &m_hooks});
        setSessionReleasedCallback({&releaseHook, &m_hooks});
        pAccessSessionData start;
        QCOMPARE(m_helper->sessionAcquire(StorageAccessHelper::OptAuthAndRead(), kAnna, QString(),
                                          QString(), &start, nullptr),
                 0);
        QVERIFY(start);
        QCOMPARE(registerSessionId(QString()), QList<QString>{sessionIdOfThread()});

        // An unregistered id returns false and does not call the release hook.
        QVERIFY(!m_helper->sessionRelease(QStringLiteral("0xnot-registered")));
        QCOMPARE(m_hooks.released, QStringList());
        QVERIFY(m_helper->sessionRelease(sessionIdOfThread()));
        QCOMPARE(m_hooks.released, QStringList{sessionIdOfThread()});
    }

    void removedHookIsNotCalled()
    {
        setSessionAquireCallback({&acquireHook, &m_hooks});
        // A null function clears the hook even with a non-null data pointer.
        setSessionAquireCallback({nullptr, &m_hooks});
        QVERIFY(!sessionAquireCallback().function);
        QCOMPARE(m_helper->sessionAcquire(StorageAccessHelper::OptAuthAndRead(), kAnna, QString(),
                                          QString(), nullptr, nullptr),
                 0);
        QCOMPARE(m_hooks.acquireCalls, 0);
        // Released so the registry is empty for cleanup.
        QVERIFY(m_helper->sessionRelease(sessionIdOfThread()));
    }

    void sessionRecords_data()
    {
        QTest::addColumn<StorageAccessOpt>("opt");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("readWrite");
        // Opt holds the descriptor kind as decimal text; ReadWrite is Read for access 1 (including
        // the reserved kind) and Write for access 2.
        QTest::newRow("read") << StorageAccessOpt(StorageAccessHelper::OptAuthAndRead()) << "0" << "Read";
        QTest::newRow("user") << StorageAccessOpt(StorageAccessHelper::OptAuthAndGetUserData()) << "1" << "Read";
        QTest::newRow("write") << StorageAccessOpt(StorageAccessHelper::OptAuthAndWrite()) << "2" << "Write";
        QTest::newRow("delete all") << StorageAccessOpt(StorageAccessHelper::OptAuthAndDeleteAll()) << "3" << "Write";
        QTest::newRow("delete users") << StorageAccessOpt(StorageAccessHelper::OptDeleteUserAndAllData()) << "4" << "Write";
        QTest::newRow("reserved") << StorageAccessOpt(StorageAccessHelper::OptReserved()) << "255" << "Read";
    }

    void sessionRecords()
    {
        QFETCH(StorageAccessOpt, opt);
        QFETCH(QString, kind);
        QFETCH(QString, readWrite);

        pAccessSessionData start;
        pAccessSessionData end;
        // A static call that takes the session id as an argument instead of reading it from the
        // current thread.
        StorageAccessSessionHdlr::sessionPrepare(QStringLiteral("0x0000abcd"), opt, kAnna,
                                                 QStringLiteral("priv_{t}"),
                                                 QStringLiteral("SourceHint=page"), &start, &end);
        QVERIFY(start);
        QVERIFY(end);
        for (const pAccessSessionData &record : {start, end}) {
            QCOMPARE(record->typeName(), QStringLiteral("AccessSession"));
            QCOMPARE(record->value(AccessSessionData::e_ID), QStringLiteral("0x0000abcd"));
            QCOMPARE(record->value(AccessSessionData::e_Opt), kind);
            QCOMPARE(record->value(AccessSessionData::e_ReadWrite), readWrite);
            QCOMPARE(record->value(AccessSessionData::e_UserName), QStringLiteral("anna"));
            QCOMPARE(record->value(AccessSessionData::e_UserToken), QStringLiteral("priv_{t}"));
            // DataCount is left empty when the records are prepared.
            QCOMPARE(record->value(AccessSessionData::e_DataCount), QString());
            QCOMPARE(record->value(AccessSessionData::e_CustomData), QStringLiteral("SourceHint=page"));
        }
        QCOMPARE(start->value(AccessSessionData::e_StartEnd), QStringLiteral("Start"));
        QCOMPARE(end->value(AccessSessionData::e_StartEnd), QStringLiteral("End"));

        pAccessSessionData onlyEnd;
        // Either output may be null; only the requested record is built.
        StorageAccessSessionHdlr::sessionPrepare(QString(), opt, kAnna, QString(), QString(),
                                                 nullptr, &onlyEnd);
        QVERIFY(onlyEnd);
    }

    // Start, then the items, then End: the End comes from the guard even when
    // the operation ends early.
    void guardSendsStartItemsEnd()
    {
        setSessionReleasedCallback({&releaseHook, &m_hooks});
        {
            StorageSessionGuard session(*m_helper, StorageAccessHelper::OptAuthAndWrite(), kAnna,
                                        QStringLiteral("pub_t"), QString());
            QVERIFY(session.isAcquired());
            QCOMPARE(session.sessionId(), sessionIdOfThread());
            // The caller may edit the start record before it is sent.
            session.startRecord()->setValue(AccessSessionData::e_DataCount, QStringLiteral("2"));
            session.sendStart(true);
            // The second sendStart sends nothing; the log holds one Start.
            session.sendStart(true);
            // Written items reach the delegate while the session is open, as event 0 for e_write
            // and event 2 for e_delete.
            m_helper->notifyDataWritten(DataSetItem{DataSet::e_write, pDataObj(new UserData)}, 0);
            m_helper->notifyDataWritten(DataSetItem{DataSet::e_delete, pDataObj(new UserData)}, 0);
            // Sending leaves the caller's DataCount of "2" in place.
            QCOMPARE(session.startRecord()->value(AccessSessionData::e_DataCount), QStringLiteral("2"));
            // The release hook is not called while the guard is alive.
            QCOMPARE(m_hooks.released, QStringList());
        }
        // The End record comes from the guard's destructor, followed by the release hook.
        QCOMPARE(m_seen, QStringList({"9 Start 1", "0 User 1", "2 User 1", "9 End 1"}));
        QCOMPARE(m_hooks.released, QStringList{sessionIdOfThread()});
    }

    void guardEndsOnce()
    {
        {
            StorageSessionGuard session(*m_helper, StorageAccessHelper::OptAuthAndRead(), kAnna,
                                        QString(), QString());
            session.sendStart(false);
            session.sendEnd();
            // A second sendEnd sends nothing.
            session.sendEnd();
            // release unregisters at once; the destructor then neither sends nor releases again.
            session.release();
            QCOMPARE(registerSessionId(QString()), QList<QString>());
        }
        QCOMPARE(m_seen, QStringList({"9 Start 0", "9 End 0"}));
    }

    void guardWithoutStartSendsNothing()
    {
        setSessionReleasedCallback({&releaseHook, &m_hooks});
        {
            StorageSessionGuard session(*m_helper, StorageAccessHelper::OptAuthAndDeleteAll(), kAnna,
                                        QString(), QString());
            QCOMPARE(registerSessionId(QString()), QList<QString>{sessionIdOfThread()});
            // sendEnd without a prior Start sends nothing, but the destructor still releases the
            // session.
            session.sendEnd();
        }
        QCOMPARE(m_seen, QStringList());
        QCOMPARE(m_hooks.released, QStringList{sessionIdOfThread()});
    }

    // The storage lock stays held through the End record and is free before
    // the session is released.
    void guardHoldsAdoptedLockUntilEnd()
    {
        StorageLock storageLock;
        // A second delegate probes the lock, so each record is logged twice: once plain and once
        // with the lock state.
        auto *watcher = new SessionDelegate(m_seen);
        watcher->watched = &storageLock;
        m_handler->addDelegate(watcher);
        SessionReleaseHook hook;
        hook.data = &storageLock;
        // Fails the test unless the lock is already free when the session is released, so the
        // guard must unlock after End and before release.
        hook.function = [](void *data, const QString &) {
            auto *lock = static_cast<StorageLock *>(data);
            QVERIFY(lock->tryLock());
            lock->unlock();
        };
        setSessionReleasedCallback(hook);
        {
            StorageSessionGuard session(*m_helper, StorageAccessHelper::OptAuthAndWrite(), kAnna,
                                        QString(), QString());
            // Taken after the session is acquired; adoptLock gives the guard the job of unlocking
            // it.
            storageLock.lock();
            session.adoptLock(&storageLock);
            session.sendStart(false);
        }
        // The guard freed the adopted lock on destruction.
        QVERIFY(storageLock.tryLock());
        storageLock.unlock();
        // Both Start and End were sent while the lock was still held.
        QCOMPARE(m_seen, QStringList({"9 Start 0", "9 Start 0 locked", "9 End 0", "9 End 0 locked"}));
    }

    void refusedGuardReleasesNothing()
    {
        m_hooks.result = -4;
        setSessionAquireCallback({&acquireHook, &m_hooks});
        setSessionReleasedCallback({&releaseHook, &m_hooks});
        // Registered beforehand to show that a refused guard does not unregister an id it did not
        // add.
        registerSessionId(sessionIdOfThread());
        {
            StorageSessionGuard session(*m_helper, StorageAccessHelper::OptAuthAndWrite(), kAnna,
                                        QString(), QString());
            // status() exposes the hook's refusal, and a refused guard reports no session id.
            QCOMPARE(session.status(), -4);
            QVERIFY(!session.isAcquired());
            QCOMPARE(session.sessionId(), QString());
            // A refused guard sends nothing, even when asked.
            session.sendStart(true);
        }
        QCOMPARE(m_seen, QStringList());
        QCOMPARE(m_hooks.released, QStringList());
        // The session registered before the refused one is still there.
        QVERIFY(unregisterSessionId(sessionIdOfThread()));
    }

    void tokenForms_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("length");
        // A braced UUID has 38 characters, so the lengths are 4+38, 5+38 and 3+38.
        QTest::newRow("public") << makeSessionId(true) << "pub_" << 42;
        QTest::newRow("private") << makeSessionId(false) << "priv_" << 43;
        QTest::newRow("privileged") << makePrivilegedToken() << "sp_" << 41;
        QTest::newRow("system") << systemToken() << "sp_" << 41;
    }

    void tokenForms()
    {
        QFETCH(QString, token);
        QFETCH(QString, prefix);
        QFETCH(int, length);
        QCOMPARE(token.size(), length);
        // The prefix is escaped before it goes into the pattern.
        const QRegularExpression form(QStringLiteral("\\A%1\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                                     "[0-9a-f]{4}-[0-9a-f]{12}\\}\\z")
                                          .arg(QRegularExpression::escape(prefix)));
        QVERIFY2(form.match(token).hasMatch(), qPrintable(token));
        // The braced text after the prefix parses as a version-4 (random) UUID.
        const QUuid uuid(QStringView(token).mid(prefix.size()));
        QVERIFY(!uuid.isNull());
        QCOMPARE(uuid.version(), QUuid::Random);
    }

    void tokensAreNew()
    {
        QVERIFY(makeSessionId(true) != makeSessionId(true));
        QVERIFY(makeSessionId(false) != makeSessionId(false));
        QVERIFY(makePrivilegedToken() != makePrivilegedToken());
        // The system token differs from any new privileged token.
        QVERIFY(makePrivilegedToken() != systemToken());
    }

    void tokenKinds_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("publicOrSystem");
        // The system check needs the exact lower-case prefix "sp_"; the public-or-system check
        // also accepts "pub_".
        QTest::newRow("sp and anything") << "sp_x" << true << true;
        QTest::newRow("sp alone") << "sp_" << true << true;
        QTest::newRow("power user") << makePrivilegedToken() << true << true;
        QTest::newRow("system") << systemToken() << true << true;
        QTest::newRow("upper-case SP") << "SP_x" << false << false;
        QTest::newRow("mixed-case Sp") << "Sp_x" << false << false;
        QTest::newRow("public") << makeSessionId(true) << false << true;
        QTest::newRow("upper-case PUB") << "PUB_x" << false << false;
        QTest::newRow("private") << makeSessionId(false) << false << false;
        QTest::newRow("empty") << "" << false << false;
        // The prefix must start the text; a leading space defeats it.
        QTest::newRow("prefix later in the text") << " sp_x" << false << false;
    }

    void tokenKinds()
    {
        QFETCH(QString, token);
        QFETCH(bool, system);
        QFETCH(bool, publicOrSystem);
        QCOMPARE(isSystemToken(token), system);
        QCOMPARE(isPublicOrSystemToken(token), publicOrSystem);
    }

    // Threads that ask for the system token at the same time all get the one
    // the main thread gets.
    void systemTokenIsOnePerProcess()
    {
        // ready counts threads that have started; go releases them together so their systemToken
        // calls overlap.
        const int threads = 8;
        QList<QString> seen(threads);
        QSemaphore ready;
        QSemaphore go;
        std::vector<std::unique_ptr<QThread>> workers;
        for (int i = 0; i < threads; ++i) {
            workers.emplace_back(QThread::create([&, i] {
                ready.release();
                go.acquire();
                seen[i] = systemToken();
            }));
            workers.back()->start();
        }
        // Waits are bounded at 10 seconds so a stuck thread fails the test instead of blocking it.
        QVERIFY(ready.tryAcquire(threads, 10000));
        go.release(threads);
        for (auto &worker : workers)
            QVERIFY(worker->wait(10000));
        for (const QString &token : seen)
            QCOMPARE(token, systemToken());
        // Repeated calls on one thread also return the same token.
        QCOMPARE(systemToken(), systemToken());
    }
};

QTEST_GUILESS_MAIN(TestStorageSessions)
#include "tst_storagesessions.moc"
