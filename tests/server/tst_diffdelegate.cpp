/*
 * Exercises a diff delegate that receives session Start and End records around data events through
 * onEvent. It copies each writer's change into the buffers of other sessions held by a
 * SafeBufferTracker, and holds a shared DiffDataLock while a write session is open. init builds
 * the lock first, then the tracker and the delegate on top of it, and routes the delegate's
 * release callback into m_releases. cleanup abandons open sessions and tears down in reverse
 * order. Each test opens session buffers through the tracker, sends events, then checks item
 * counts, dirty flags, the lock state and the recorded releases.
 */
#include "server/tracking/DiffDataLock.h"
#include "server/tracking/DiffDelegate.h"
#include "server/tracking/DiffEventParams.h"
#include "server/HelperEventCodes.h"
#include "server/tracking/SafeBufferTracker.h"
#include "server/SessionTokens.h"

#include "model/AccessSessionData.h"
#include "model/GroupData.h"
#include "model/StatusCodes.h"
#include "model/UserData.h"

#include <QThread>
#include <QtTest>

#include <memory>

using _datadiffhandler::DiffDelegate;

namespace {
// The writer identity carried by a session record; tests that leave opt out get 2.
struct Writer
{
    QString user;
    QString token;
    QString id;
    int opt = 2; // AuthAndWrite
};

// Builds a Start or End session record for the writer, always marked as a "Write" session, with
// the writer's opt stored as decimal text.
pDataObj sessionRecord(const Writer &writer, const char *startEnd)
{
    auto *record = new AccessSessionData;
    record->setValue(AccessSessionData::e_ID, writer.id);
    record->setValue(AccessSessionData::e_Opt, QString::number(writer.opt));
    record->setValue(AccessSessionData::e_StartEnd, QString::fromLatin1(startEnd));
    record->setValue(AccessSessionData::e_ReadWrite, QStringLiteral("Write"));
    record->setValue(AccessSessionData::e_UserName, writer.user);
    record->setValue(AccessSessionData::e_UserToken, writer.token);
    return pDataObj(record);
}

// The DN defaults to an empty string; mergedAwayChangeLeavesBufferClean passes "NULL" to make a
// delete that cancels an earlier buffered write.
pDataObj group(const QString &name, const QString &dn = QString())
{
    auto *record = new GroupData;
    record->setValue(GroupData::e_group_name, name);
    record->setValue(GroupData::e_DN, dn);
    return pDataObj(record);
}

// A user record with only its name set, enough for the delegate's user-change handling checked in
// userChangeRemovesSessions.
pDataObj user(const QString &name)
{
    auto *record = new UserData;
    record->setValue(UserData::e_user_name, name);
    return pDataObj(record);
}

// One call of the release callback; operator== lets QCOMPARE compare whole lists of releases in
// order.
struct Release
{
    QString sessionKey;
    QString sessionId;
    bool operator==(const Release &other) const
    {
        return sessionKey == other.sessionKey && sessionId == other.sessionId;
    }
};
}

// The delegate run in the test thread, which is the buffers' worker thread.
class TestDiffDelegate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void publicWriteReachesOtherPublicSessionsOnly();
    void privateWriteReachesSameUsersOtherPrivateSessions();
    void systemWriterLeavesOwnBufferUntouched();
    void mergedAwayChangeLeavesBufferClean();
    void userChangeRemovesSessions_data();
    void userChangeRemovesSessions();
    void dataLockHeldFromStartToEnd();
    void nestedSessionsInsideDeletion();
    void unmatchedEndReleasesNothing();
    void abandonSessionsGivesLockBack();

private:
    // Opens (creating if needed) the tracker buffer of one session and restarts it.
    pSelfExpiredBuffer session(const QString &name, const QString &token);
    void write(const Writer &writer, const pDataObj &record, int event, bool publicBased);
    bool dataLockFree();
    // Plain function callback handed to the delegate together with this, so it can reach the test
    // object without a capture.
    static void onRelease(void *self, const QString &sessionKey, const QString &sessionId);

    std::unique_ptr<DiffDataLock> m_dataLock;
    std::unique_ptr<SafeBufferTracker> m_tracker;
    std::unique_ptr<DiffDelegate> m_delegate;
    // Every release callback of the current test, in call order; cleared in init.
    QList<Release> m_releases;
};

void TestDiffDelegate::init()
{
    // The lock comes first because both the tracker and the delegate keep a pointer to it.
    m_dataLock = std::make_unique<DiffDataLock>();
    // The tracker is bound to the current thread, so the test thread itself serves as the buffers'
    // worker thread.
    m_tracker = std::make_unique<SafeBufferTracker>(QThread::currentThread(), m_dataLock.get());
    m_delegate = std::make_unique<DiffDelegate>(m_tracker.get(), m_dataLock.get(), &onRelease, this);
    // The test object lives across all test functions, so releases from a previous test must not
    // leak into this one.
    m_releases.clear();
}

void TestDiffDelegate::cleanup()
{
    // Gives back a lock a test may have left held by open sessions before anything is destroyed;
    // abandonSessionsGivesLockBack checks that this frees the lock.
    m_delegate->abandonSessions();
    // Reverse of init: the delegate points at the tracker and the lock, and the tracker at the
    // lock, so each goes before what it uses.
    m_delegate.reset();
    m_tracker.reset();
    m_dataLock.reset();
}

void TestDiffDelegate::onRelease(void *self, const QString &sessionKey, const QString &sessionId)
{
    // self is the this pointer passed to the delegate in init.
    static_cast<TestDiffDelegate *>(self)->m_releases.append({sessionKey, sessionId});
}

pSelfExpiredBuffer TestDiffDelegate::session(const QString &name, const QString &token)
{
    // The second argument picks the public or private side from the token, so "pub_" and system
    // tokens go public; the last argument true lets the tracker create the buffer, while the
    // lookups in userChangeRemovesSessions pass false and only find existing ones.
    const pSelfExpiredBuffer buffer =
        m_tracker->findBuffer(diffEventParams(name, token), isPublicOrSystemToken(token), true);
    buffer->restart();
    return buffer;
}

void TestDiffDelegate::write(const Writer &writer, const pDataObj &record, int event, bool publicBased)
{
    // The change is bracketed by its writer's Start and End, which is how the delegate learns
    // whose change it is.
    m_delegate->onEvent(sessionRecord(writer, "Start"), HelperEventCode::Session, publicBased, 0);
    m_delegate->onEvent(record, event, publicBased, 0);
    m_delegate->onEvent(sessionRecord(writer, "End"), HelperEventCode::Session, publicBased, 0);
}

bool TestDiffDelegate::dataLockFree()
{
    // A successful tryLock means nobody holds the lock; unlocking at once keeps the probe from
    // holding it.
    if (!m_dataLock->tryLock())
        return false;
    m_dataLock->unlock();
    return true;
}

void TestDiffDelegate::publicWriteReachesOtherPublicSessionsOnly()
{
    const pSelfExpiredBuffer own = session("a", "pub_a");
    // The writer's own buffer already holds the same write of g1, which the upcoming public write
    // must remove.
    own->record->changes.append({DataSet::e_write, group("g1")}, 1);
    const pSelfExpiredBuffer otherPublic = session("b", "pub_b");
    const pSelfExpiredBuffer power = session("p", "sp_p");
    const pSelfExpiredBuffer otherPrivate = session("c", "priv_c");
    const pSelfExpiredBuffer samePrivate = session("a", "priv_a");

    // A public write by "a": the other public session and the "sp_" session receive it, while
    // private sessions, even those of "a", stay untouched.
    write({"a", "pub_a", "0x1"}, group("g1"), HelperEventCode::Created, true);

    QCOMPARE(own->record->count(), 0); // lost its buffered item of the same record and operation
    QVERIFY(!own->record->dirty);
    for (const pSelfExpiredBuffer &buffer : {otherPublic, power}) {
        QCOMPARE(buffer->record->count(), 1);
        QCOMPARE(buffer->record->changes.groups().first().opt, int(DataSet::e_write));
        QVERIFY(buffer->record->dirty);
    }
    for (const pSelfExpiredBuffer &buffer : {otherPrivate, samePrivate}) {
        QCOMPARE(buffer->record->count(), 0);
        QVERIFY(!buffer->record->dirty);
    }
}

void TestDiffDelegate::privateWriteReachesSameUsersOtherPrivateSessions()
{
    const pSelfExpiredBuffer own = session("u", "priv_1");
    const pSelfExpiredBuffer sameUser = session("u", "priv_2");
    const pSelfExpiredBuffer otherUser = session("v", "priv_3");
    const pSelfExpiredBuffer samePublic = session("u", "pub_4");
    // Placed on the private side explicitly and not restarted, so this "sp_" session sits among
    // the private buffers.
    const pSelfExpiredBuffer powerPrivateMap = m_tracker->findBuffer(diffEventParams("p", "sp_5"), false, true);
    const pSelfExpiredBuffer powerPublicMap = session("p", "sp_6");

    // A private delete by "u" reaches only u's other private session; "sp_" sessions on either
    // side are marked dirty but receive no item.
    write({"u", "priv_1", "0x2"}, group("g1"), HelperEventCode::Deleted, false);

    QCOMPARE(sameUser->record->count(), 1);
    QCOMPARE(sameUser->record->changes.groups().first().opt, int(DataSet::e_delete));
    QVERIFY(sameUser->record->dirty);
    for (const pSelfExpiredBuffer &buffer : {own, otherUser, samePublic}) {
        QCOMPARE(buffer->record->count(), 0);
        QVERIFY(!buffer->record->dirty);
    }
    for (const pSelfExpiredBuffer &buffer : {powerPrivateMap, powerPublicMap}) {
        QCOMPARE(buffer->record->count(), 0);
        QVERIFY(buffer->record->dirty);
    }
}

void TestDiffDelegate::systemWriterLeavesOwnBufferUntouched()
{
    // A writer with the system token writes publicly; its own buffered item must survive while
    // other public sessions still get the change.
    const pSelfExpiredBuffer own = session(privateUserName(), systemToken());
    own->record->changes.append({DataSet::e_write, group("g1")}, 1);
    const pSelfExpiredBuffer other = session("b", "pub_b");

    write({privateUserName(), systemToken(), "0x3"}, group("g1"), HelperEventCode::Replaced, true);

    QCOMPARE(own->record->count(), 1);
    QCOMPARE(other->record->count(), 1);
}

void TestDiffDelegate::mergedAwayChangeLeavesBufferClean()
{
    const pSelfExpiredBuffer other = session("b", "pub_b");
    const Writer writer{"a", "pub_a", "0x4"};
    write(writer, group("g1"), HelperEventCode::Created, true);
    QVERIFY(other->record->dirty);
    // A delete of a record without directory entry cancels its buffered write.
    write(writer, group("g1", "NULL"), HelperEventCode::Deleted, true);
    QCOMPARE(other->record->count(), 0);
    QVERIFY(!other->record->dirty);
}

void TestDiffDelegate::userChangeRemovesSessions_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("removed");
    // A Replaced user is removed only with error 2; a Deleted user is always removed; Replaced
    // with error 1 and Created leave the sessions in place.
    QTest::newRow("rights changed") << int(HelperEventCode::Replaced) << 2 << true;
    QTest::newRow("deleted") << int(HelperEventCode::Deleted) << 0 << true;
    QTest::newRow("stored again") << int(HelperEventCode::Replaced) << 1 << false;
    QTest::newRow("created") << int(HelperEventCode::Created) << 0 << false;
}

void TestDiffDelegate::userChangeRemovesSessions()
{
    QFETCH(int, event);
    QFETCH(int, error);
    QFETCH(bool, removed);
    session("u", "pub_1");
    session("u", "priv_2");
    const pSelfExpiredBuffer power = session("p", "sp_3");
    const pSelfExpiredBuffer other = session("v", "pub_4");

    // A user event sent alone, with no surrounding session records.
    m_delegate->onEvent(user("u"), event, true, error);

    // Looking up without creating: a null buffer means the delegate removed that session.
    QCOMPARE(m_tracker->findBuffer(diffEventParams("u", "pub_1"), true, false).isNull(), removed);
    QCOMPARE(m_tracker->findBuffer(diffEventParams("u", "priv_2"), false, false).isNull(), removed);
    // The "sp_" session is marked dirty by the user change, while another user's public session
    // gets neither the dirty flag nor an item.
    QVERIFY(power->record->dirty);
    QVERIFY(!other->record->dirty);
    QCOMPARE(other->record->count(), 0);
}

void TestDiffDelegate::dataLockHeldFromStartToEnd()
{
    const Writer writer{"a", "pub_a", "0x5"};
    QVERIFY(dataLockFree());
    // Start of a write session takes the lock on the delegate's behalf, it stays held through the
    // data event, and the matching End frees it and reports one release with the session key and
    // the record's id.
    m_delegate->onEvent(sessionRecord(writer, "Start"), HelperEventCode::Session, true, 0);
    QVERIFY(!dataLockFree());
    QVERIFY(m_dataLock->heldByDelegate());
    m_delegate->onEvent(group("g1"), HelperEventCode::Created, true, 0);
    QVERIFY(!dataLockFree());
    m_delegate->onEvent(sessionRecord(writer, "End"), HelperEventCode::Session, true, 0);
    QVERIFY(dataLockFree());
    QVERIFY(!m_dataLock->heldByDelegate());
    QCOMPARE(m_releases, (QList<Release>{{diffEventParams("a", "pub_a"), "0x5"}}));
}

void TestDiffDelegate::nestedSessionsInsideDeletion()
{
    const pSelfExpiredBuffer deleterOwn = session("p", "sp_p");
    const pSelfExpiredBuffer writerOwn = session("a", "pub_a");
    const pSelfExpiredBuffer other = session("b", "pub_b");
    // Opt 4 marks a deletion session, per its comment.
    const Writer deleter{"p", "sp_p", "0xd", 4}; // DeleteUserAndAllData
    const Writer first{"a", "pub_a", "0xa"};
    const Writer second{"b", "pub_b", "0xb"};

    m_delegate->onEvent(sessionRecord(deleter, "Start"), HelperEventCode::Session, false, 0);
    QVERIFY(dataLockFree()); // a deletion does not stall the session checks
    // With only the deletion open, this g0 delete is the deleter's change.
    m_delegate->onEvent(group("g0"), HelperEventCode::Deleted, true, 0);

    // The first writer's Start takes the lock; the nested second writer's Start and End leave it
    // held until the first writer ends.
    m_delegate->onEvent(sessionRecord(first, "Start"), HelperEventCode::Session, true, 0);
    QVERIFY(!dataLockFree());
    m_delegate->onEvent(sessionRecord(second, "Start"), HelperEventCode::Session, true, 0);
    m_delegate->onEvent(sessionRecord(second, "End"), HelperEventCode::Session, true, 0);
    QVERIFY(!dataLockFree());
    m_delegate->onEvent(group("g1"), HelperEventCode::Created, true, 0); // the first writer's change
    m_delegate->onEvent(sessionRecord(first, "End"), HelperEventCode::Session, true, 0);
    QVERIFY(dataLockFree());

    m_delegate->onEvent(group("g2"), HelperEventCode::Deleted, true, 0); // the deleter's change again
    m_delegate->onEvent(sessionRecord(deleter, "End"), HelperEventCode::Session, false, 0);
    QVERIFY(dataLockFree());

    // Each change is expected to go to every session but its writer's, where the writer is the
    // innermost open session at that time: g1 belongs to "a", g0 and g2 to the deleter, so the
    // uninvolved "b" sees all three.
    QCOMPARE(deleterOwn->record->count(), 1); // g1 only
    QCOMPARE(writerOwn->record->count(), 2);  // g0 and g2
    QCOMPARE(other->record->count(), 3);
    // Releases come in End order: the inner "b" first, then "a", then the deleter.
    QCOMPARE(m_releases, (QList<Release>{{diffEventParams("b", "pub_b"), "0xb"},
                                         {diffEventParams("a", "pub_a"), "0xa"},
                                         {diffEventParams("p", "sp_p"), "0xd"}}));
}

void TestDiffDelegate::unmatchedEndReleasesNothing()
{
    const Writer writer{"a", "pub_a", "0x6"};
    m_delegate->onEvent(sessionRecord(writer, "Start"), HelperEventCode::Session, true, 0);
    // An End for a writer with no open session leaves a's lock held.
    m_delegate->onEvent(sessionRecord({"z", "pub_z", "0x7"}, "End"), HelperEventCode::Session, true, 0);
    QVERIFY(!dataLockFree());
    m_delegate->onEvent(sessionRecord(writer, "End"), HelperEventCode::Session, true, 0);
    QVERIFY(dataLockFree());
    // A second End of the same writer keeps the lock free; all three Ends, matched or not,
    // produced a release, giving the size 3 below.
    m_delegate->onEvent(sessionRecord(writer, "End"), HelperEventCode::Session, true, 0);
    QVERIFY(dataLockFree());
    QCOMPARE(m_releases.size(), 3);
}

void TestDiffDelegate::abandonSessionsGivesLockBack()
{
    // Two open write sessions, then abandoning them must free the lock completely, not just one
    // hold.
    m_delegate->onEvent(sessionRecord({"a", "pub_a", "0x8"}, "Start"), HelperEventCode::Session, true, 0);
    m_delegate->onEvent(sessionRecord({"b", "pub_b", "0x9"}, "Start"), HelperEventCode::Session, true, 0);
    m_delegate->abandonSessions();
    QVERIFY(dataLockFree());
    QVERIFY(!m_dataLock->heldByDelegate());
}

QTEST_GUILESS_MAIN(TestDiffDelegate)
#include "tst_diffdelegate.moc"
