/*
 * Exercises the session change buffers: keys built from a user name and token, SafeBufferTracker's
 * lookup, creation, removal and expiry of buffers held in two separate maps chosen by a kind flag,
 * and draining a SessionDiffBuffer's queued changes. Each test builds its own tracker on the test
 * thread with the shared m_dataLock, so buffer timers fire only while a QSignalSpy wait spins this
 * thread's event loop. Expiry happens in two steps: the timer drops the buffer's record, and a
 * later purge takes the buffer out of its map.
 */
#include "server/tracking/DiffDataLock.h"
#include "server/tracking/DiffEventParams.h"
#include "server/tracking/SafeBufferTracker.h"
#include "server/tracking/SessionDiffBuffer.h"
#include "server/SessionTokens.h"

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/StatusCodes.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace {
// Builds a write item holding a GroupData with the given name; every call here keeps the default
// write option.
DataSetItem groupItem(const QString &name, int opt = DataSet::e_write)
{
    auto *group = new GroupData;
    group->setValue(GroupData::e_group_name, name);
    return {opt, pDataObj(group)};
}

DataSetItem deviceItem(const QString &ip)
{
    auto *device = new DeviceData;
    device->setValue(DeviceData::e_ip, ip);
    return {DataSet::e_write, pDataObj(device)};
}

// Ownership item linking the owner tag to the member tag, with the mapping type fixed to the
// string "1".
DataSetItem ownershipItem(const QString &owner, const QString &member)
{
    auto *tie = new Ownership;
    tie->setValue(Ownership::e_owner_tag, owner);
    tie->setValue(Ownership::e_member_tag, member);
    tie->setValue(Ownership::e_mapping_type, QStringLiteral("1"));
    return {DataSet::e_write, pDataObj(tie)};
}

// Decodes the user name from each buffer's owner key, in the order otherBuffers returned them, so
// tests can compare plain name lists.
QStringList ownerNames(const QList<pSelfExpiredBuffer> &buffers)
{
    QStringList names;
    for (const pSelfExpiredBuffer &buffer : buffers)
        names.append(sessionKeyUserName(buffer->ownerKey()));
    return names;
}
}

// The session buffers, run with the test thread as the worker thread so that
// their timers fire in this thread's event loop.
class TestSafeBufferTracker : public QObject
{
    Q_OBJECT

private slots:
    void sessionKey_data();
    void sessionKey();
    void defaultLifetime_data();
    void defaultLifetime();
    void findRemoveAndOthers();
    void userSessionsRemovedExceptSystemSession();
    void systemKindSessionsMarkedDirty();
    void expiredBufferReadsAbsentUntilPurged();
    void purgeSparesBufferThatReplacedExpiredOne();
    void scheduledPurgeRemovesExpiredBuffer();
    void takeBufferedChangesEmptiesInKindOrder();

private:
    // Handed to every tracker these tests build; one lock serves the whole test object.
    DiffDataLock m_dataLock;
};

// Expected keys come from the encoding itself: base64 of "name=<user>", then '&' and base64 of
// "token=<token>", with the token part left out when the token is empty. The UTF-8 row checks that
// the name is encoded as UTF-8 bytes.
void TestSafeBufferTracker::sessionKey_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("key");
    QTest::newRow("with token") << "anna" << "pub_x"
                                << QString::fromLatin1(QByteArray("name=anna").toBase64() + '&'
                                                       + QByteArray("token=pub_x").toBase64());
    QTest::newRow("empty token") << "anna" << "" << QString::fromLatin1(QByteArray("name=anna").toBase64());
    QTest::newRow("utf-8 name") << QString::fromUtf8("j\xc3\xbcrgen") << "priv_1"
                                << QString::fromLatin1(QByteArray("name=j\xc3\xbcrgen").toBase64() + '&'
                                                       + QByteArray("token=priv_1").toBase64());
}

void TestSafeBufferTracker::sessionKey()
{
    QFETCH(QString, user);
    QFETCH(QString, token);
    QFETCH(QString, key);
    // The key must round-trip: both decoders recover exactly what went in, including an empty
    // token.
    QCOMPARE(diffEventParams(user, token), key);
    QCOMPARE(sessionKeyUserName(key), user);
    QCOMPARE(sessionKeyToken(key), token);
    // Base64 and the '&' joiner never produce '#', so a key built this way must not contain one.
    QVERIFY(!key.contains(QLatin1Char('#')));
}

// Clamping rules: a negative value falls back to 60000 ms, anything above one day (86400000 ms) is
// cut to one day, and zero is kept as an immediate expiry.
void TestSafeBufferTracker::defaultLifetime_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("stored");
    QTest::newRow("negative") << -1 << 60000;
    QTest::newRow("above a day") << 86400001 << 86400000;
    QTest::newRow("a day") << 86400000 << 86400000;
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("plain") << 5000 << 5000;
}

void TestSafeBufferTracker::defaultLifetime()
{
    QFETCH(int, ms);
    QFETCH(int, stored);
    SafeBufferTracker tracker(QThread::currentThread(), &m_dataLock);
    // Created before the change, so the test shows that setDefaultLifetime also rewrites existing
    // buffers and starts their timers, even though findBuffer leaves a new buffer's timer idle.
    const pSelfExpiredBuffer existing = tracker.findBuffer(diffEventParams("a", "pub_1"), true, true);
    tracker.setDefaultLifetime(ms);
    QCOMPARE(tracker.defaultLifetime(), stored);
    QCOMPARE(existing->lifetime, stored);
    QVERIFY(existing->timer.isActive());
    // A buffer created after the change takes the stored value as well.
    QCOMPARE(tracker.findBuffer(diffEventParams("b", "pub_2"), true, true)->lifetime, stored);
}

void TestSafeBufferTracker::findRemoveAndOthers()
{
    SafeBufferTracker tracker(QThread::currentThread(), &m_dataLock);
    const QString keyA = diffEventParams("a", "pub_1");
    const QString keyB = diffEventParams("b", "pub_2");
    const QString keyC = diffEventParams("c", "priv_3");

    // With create false, a missing key gives a null pointer and adds nothing.
    QVERIFY(tracker.findBuffer(keyA, true, false).isNull());
    const pSelfExpiredBuffer a = tracker.findBuffer(keyA, true, true);
    QVERIFY(a);
    QVERIFY(!a->timer.isActive());
    // A new buffer comes with a record owned by its key and tagged with the kind it was created
    // under.
    QVERIFY(a->record && a->record->ownerKey == keyA && a->record->publicBased);
    // A repeated lookup with create true returns the existing buffer instead of replacing it.
    QCOMPARE(tracker.findBuffer(keyA, true, true), a);
    QVERIFY(tracker.findBuffer(keyA, false, false).isNull()); // the kinds are separate maps
    tracker.findBuffer(keyB, true, true);
    tracker.findBuffer(keyC, false, true);

    // otherBuffers lists one kind's buffers minus the given key, and an empty key excludes
    // nothing: public {a, b} minus a gives {b}, while private holds only c.
    QCOMPARE(ownerNames(tracker.otherBuffers(keyA, true)), QStringList{"b"});
    QCOMPARE(ownerNames(tracker.otherBuffers(QString(), true)), (QStringList{"a", "b"}));
    QCOMPARE(ownerNames(tracker.otherBuffers(keyA, false)), QStringList{"c"});

    // removeBuffer reports whether the key was present, so the second removal returns false.
    QVERIFY(tracker.removeBuffer(keyA, true));
    QVERIFY(!tracker.removeBuffer(keyA, true));
    QVERIFY(tracker.findBuffer(keyA, true, false).isNull());
}

void TestSafeBufferTracker::userSessionsRemovedExceptSystemSession()
{
    SafeBufferTracker tracker(QThread::currentThread(), &m_dataLock);
    tracker.findBuffer(diffEventParams("u", "pub_1"), true, true);
    tracker.findBuffer(diffEventParams("u", "priv_2"), false, true);
    tracker.findBuffer(diffEventParams("v", "pub_3"), true, true);
    tracker.findBuffer(systemSessionKey(), true, true);
    tracker.findBuffer(diffEventParams(privateUserName(), "pub_4"), true, true);

    // Deleting by user name clears that user in both kinds: u held the only private buffer, and
    // the public map keeps v, the system session and privateUserName()'s buffer.
    tracker.existSimilarAndDelete("u");
    QCOMPARE(ownerNames(tracker.otherBuffers(QString(), false)), QStringList());
    QCOMPARE(ownerNames(tracker.otherBuffers(QString(), true)).size(), 3);

    // This removes the pub_4 buffer but spares the system session, whose key decodes to the same
    // user name, which is why that name still appears beside v.
    tracker.existSimilarAndDelete(privateUserName());
    QCOMPARE(ownerNames(tracker.otherBuffers(QString(), true)), (QStringList{privateUserName(), "v"}));
    QVERIFY(tracker.findBuffer(systemSessionKey(), true, false));
}

void TestSafeBufferTracker::systemKindSessionsMarkedDirty()
{
    SafeBufferTracker tracker(QThread::currentThread(), &m_dataLock);
    const pSelfExpiredBuffer powerPublic = tracker.findBuffer(diffEventParams("p", "sp_1"), true, true);
    const pSelfExpiredBuffer powerPrivate = tracker.findBuffer(diffEventParams("p", "sp_2"), false, true);
    const pSelfExpiredBuffer plainPublic = tracker.findBuffer(diffEventParams("a", "pub_1"), true, true);
    const pSelfExpiredBuffer plainPrivate = tracker.findBuffer(diffEventParams("a", "priv_1"), false, true);
    const pSelfExpiredBuffer system = tracker.findBuffer(systemSessionKey(), true, true);

    // Only the sp_ token sessions, in both kinds, are marked; plain user sessions and the system
    // session keep a clear flag.
    tracker.markSystemSessionsDirty();
    QVERIFY(powerPublic->record->dirty);
    QVERIFY(powerPrivate->record->dirty);
    QVERIFY(!plainPublic->record->dirty);
    QVERIFY(!plainPrivate->record->dirty);
    QVERIFY(!system->record->dirty);
    // Marking sets the flag without queuing any change, so the count stays zero.
    QCOMPARE(powerPublic->record->count(), 0);
}

void TestSafeBufferTracker::expiredBufferReadsAbsentUntilPurged()
{
    SafeBufferTracker tracker(QThread::currentThread(), &m_dataLock);
    tracker.setDefaultLifetime(0);
    const QString key = diffEventParams("a", "pub_1");
    pSelfExpiredBuffer buffer = tracker.findBuffer(key, true, true);
    QSignalSpy fired(&buffer->timer, &QTimer::timeout);
    buffer->restart();
    // The wait runs this thread's event loop, which is where the tracker's timers fire.
    QVERIFY(fired.wait());

    // Expiry drops the record and stops the timer but leaves the buffer in its map until
    // purgeExpired runs.
    QVERIFY(buffer->isExpired());
    QVERIFY(buffer->record.isNull());
    QVERIFY(!buffer->timer.isActive());
    QCOMPARE(tracker.findBuffer(key, true, false), buffer); // still in its map

    tracker.purgeExpired();
    QVERIFY(tracker.findBuffer(key, true, false).isNull());
}

void TestSafeBufferTracker::purgeSparesBufferThatReplacedExpiredOne()
{
    SafeBufferTracker tracker(QThread::currentThread(), &m_dataLock);
    const QString key = systemSessionKey();
    const pSelfExpiredBuffer expired = tracker.findBuffer(key, true, true);
    expired->lifetime = 0;
    QSignalSpy fired(&expired->timer, &QTimer::timeout);
    expired->restart();
    QVERIFY(fired.wait());

    // A reset of the same session between the expiry and the purge.
    tracker.removeBuffer(key, true);
    // Same key but a new buffer object: the purge must tell the two apart by identity rather than
    // by key, or it would drop the live replacement.
    const pSelfExpiredBuffer renewed = tracker.findBuffer(key, true, true);
    renewed->lifetime = 60000;
    renewed->restart();

    tracker.purgeExpired();
    QCOMPARE(tracker.findBuffer(key, true, false), renewed);
    QVERIFY(renewed->record);
}

void TestSafeBufferTracker::scheduledPurgeRemovesExpiredBuffer()
{
    SafeBufferTracker tracker(QThread::currentThread(), &m_dataLock);
    const QString key = diffEventParams("a", "priv_1");
    // Turns null once the buffer object is deleted, and still gives the spy a target after the
    // test's shared pointer is gone.
    QPointer<SelfExpiredBuffer> watched;
    {
        // Scoped so the test's reference ends here, leaving the tracker as the last holder of the
        // buffer.
        const pSelfExpiredBuffer buffer = tracker.findBuffer(key, false, true);
        watched = buffer.data();
        buffer->lifetime = 0;
        buffer->restart();
    }
    QSignalSpy destroyed(watched.data(), &QObject::destroyed);
    // No explicit purgeExpired call: the expiry itself leads to removal from the map and
    // destruction, driven by the event loop.
    QVERIFY(destroyed.wait());
    QVERIFY(tracker.findBuffer(key, false, false).isNull());
}

void TestSafeBufferTracker::takeBufferedChangesEmptiesInKindOrder()
{
    // Changes are queued with the keys 3, 2, 1, 1 in that order; the second argument decides the
    // order in which they are taken out.
    SessionDiffBuffer record(diffEventParams("a", "pub_1"), true);
    record.changes.append(ownershipItem("g1", "d1"), 3);
    record.changes.append(deviceItem("10.0.0.1"), 2);
    record.changes.append(groupItem("g1"), 1);
    record.changes.append(groupItem("g2"), 1);
    record.dirty = true;
    QCOMPARE(record.count(), 4);

    // Items come back sorted by that key, with insertion order kept among equal keys: g1 and g2
    // (1), then the device (2), then the ownership (3).
    const DataSetItemList items = takeBufferedChanges(record);
    QCOMPARE(items.size(), 4);
    QCOMPARE(items.at(0).data->value(GroupData::e_group_name), QStringLiteral("g1"));
    QCOMPARE(items.at(1).data->value(GroupData::e_group_name), QStringLiteral("g2"));
    QCOMPARE(dataObjKind(items.at(2).data), 2);
    QCOMPARE(dataObjKind(items.at(3).data), 3);
    // Taking empties the record and clears dirty, so a second take yields nothing.
    QCOMPARE(record.count(), 0);
    QVERIFY(!record.dirty);
    QVERIFY(takeBufferedChanges(record).isEmpty());
}

QTEST_GUILESS_MAIN(TestSafeBufferTracker)
#include "tst_safebuffertracker.moc"
