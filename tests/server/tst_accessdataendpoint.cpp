/*
 * Drives the AccessData paths of a running server over HTTPS, with users written straight into
 * storage: which token kinds fit the shared and user-based paths, read options, group visibility
 * under client filters, write refusals, the admission that refuses a write while changes are
 * unfetched, device list and multipart uploads, and visibility filtering of DiffData. initTestCase
 * logs each user in once and keeps the tokens in m_tokens, and the slots share that server state,
 * running in declaration order. Slots that write first reset the writers' DiffData and drain the
 * tracking afterwards, so that one slot's changes do not show up in another slot's checks.
 * PausedAdmission and otherCheckedWrite go through the server's session hooks to freeze a request
 * at its write admission and to try a competing write.
 */
#include "server/api/AccessDataEndpoint.h"

#include "model/DataFilterParam.h"
#include "model/DevListXml.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"

#include "server/StorageAccessHelper.h"
#include "server/StorageSessions.h"

#include "DataPathFixture.h"
#include "RecordLabels.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {
// Wraps the server's session hooks for one user's checked writes: the
// storage operation's thread stops right after the write admission until
// the test lets it go on, and every release first queues work to the change
// tracking, so that it reaches the worker late.
struct PausedAdmission
{
    explicit PausedAdmission(const QString &writer) : user(writer)
    {
        // The hooks are process-wide and get this object as their data, so only one
        // PausedAdmission may be installed at a time, and it must outlive every request that can
        // reach it.
        setSessionAquireCallback({&acquire, this});
        setSessionReleasedCallback({&release, this});
    }
    ~PausedAdmission()
    {
        // Restores the server's own hooks with null data, so requests after this scope no longer
        // pause.
        setSessionAquireCallback({&__ServerHandler::sessionAquireCallback, nullptr});
        setSessionReleasedCallback({&__ServerHandler::sessionReleasedCallback, nullptr});
    }

    // Runs the real hook first; only an admitted (status >= 0) auth-and-write acquire by the named
    // user signals admitted and then blocks on proceed. Reads such as the rights lookup, refused
    // writes and other users' writes pass straight through. Each pause waits for one proceed
    // release from the test, with no timeout.
    static int acquire(void *data, StorageAccessEventHdlr *helper, const StorageAccessOpt &opt,
                       const UserCredentialPair &credentials, const QString &token,
                       const QString &customData, const QString &sessionId)
    {
        auto *pause = static_cast<PausedAdmission *>(data);
        const int status = __ServerHandler::sessionAquireCallback(nullptr, helper, opt, credentials,
                                                                  token, customData, sessionId);
        if (status >= 0 && credentials.userName == pause->user
            && opt.kind == StorageAccessHelper::OptAuthAndWrite().kind) {
            pause->admitted.release();
            pause->proceed.acquire();
        }
        return status;
    }

    static void release(void *, const QString &sessionId)
    {
        // Applies to every release while installed, including the rights-lookup read's, so that 32
        // expiration resets sit ahead of it in the tracking queue before the real release hook
        // runs.
        for (int i = 0; i < 32; ++i)
            serverDiffHandler()->resetDiffDataExpiration(QStringLiteral("queue"), QStringLiteral("pub_queue"));
        __ServerHandler::sessionReleasedCallback(nullptr, sessionId);
    }

    // Only this user's writes pause.
    const QString user;
    // Both semaphores start at zero: the request thread releases admitted and the test acquires
    // it, and proceed goes the other way, which makes one handshake per round.
    QSemaphore admitted;
    QSemaphore proceed;
};

// A checked write of another session through the server's hooks, released
// at once when admitted: 0, or the refusal.
int otherCheckedWrite(const QString &user, const QString &token)
{
    // No helper is passed, and acquire and release both use sessionIdOfThread(), so they name the
    // same session. The test expects -14 while the paused write holds the transaction and 0 once
    // it has ended.
    const int status = __ServerHandler::sessionAquireCallback(
        nullptr, nullptr, StorageAccessHelper::OptAuthAndWrite(), {user, "pw"}, token,
        QStringLiteral("CheckDirtnessHint=True"), sessionIdOfThread());
    if (status >= 0)
        __ServerHandler::sessionReleasedCallback(nullptr, sessionIdOfThread());
    return status;
}
}

// The AccessData paths over HTTPS: token kinds, reads, group visibility,
// the write right, the write admission and the uploads.
class TestAccessDataEndpoint : public QObject
{
    Q_OBJECT

private:
    DataPathFixture m_fixture;
    // Filled by initTestCase and by the slots that add users; a name missing here sends an empty
    // token.
    QMap<QString, QString> m_tokens;  // login name -> token

    // Owned by the private user, whom the reads test expects as the owner of every shared record.
    static pDataObj group(const QString &name)
    {
        auto record = QSharedPointer<GroupData>::create();
        record->setValue(GroupData::e_group_name, name);
        record->setValue(GroupData::e_owner, DataPathFixture::privateUser());
        return record;
    }

    static pDataObj device(const QString &ip)
    {
        auto record = QSharedPointer<DeviceData>::create();
        record->setValue(DeviceData::e_ip, ip);
        record->setValue(DeviceData::e_device_name, "screen " + ip);
        record->setValue(DeviceData::e_owner, DataPathFixture::privateUser());
        return record;
    }

    // Whether a write of the shared data succeeded item by item.
    bool writesAll(const QString &name, const DataSetItemList &items)
    {
        // True only with status 200 and one non-negative code per item sent, e.g. eight items need
        // eight codes >= 0.
        const auto reply = post(name, "AccessData", DataPathFixture::dataSet(items));
        QList<int> results;
        DataPathFixture::items(reply.body, &results);
        return reply.status == 200 && results.size() == items.size()
               && std::all_of(results.cbegin(), results.cend(), [](int code) { return code >= 0; });
    }

    // The changes GET DiffData hands the user, by label.
    QStringList changeLabels(const QString &name)
    {
        const auto reply = get(name, "DiffData");
        // A non-200 reply becomes a single label holding its status, e.g. {"401"}, so that a
        // failed read shows up in the list comparison.
        if (reply.status != 200)
            return {QString::number(reply.status)};
        QStringList labels;
        for (const DataSetItem &item : DataPathFixture::items(reply.body))
            labels << labelOf(item.data);
        return labels;
    }

    // A stored shared record (with its DN, so that it can be written again),
    // its key field set to `value`.
    pDataObj stored(const QString &label, int key, const QString &value)
    {
        // Read with the system token, which fits both paths; the first record whose label matches
        // is returned, changed only in this copy until it is written back, or null when none
        // matches.
        for (const pDataObj &record : DataPathFixture::records(get("system", "AccessData").body)) {
            if (labelOf(record) == label) {
                record->setValueAt(key, value);
                return record;
            }
        }
        return pDataObj();
    }

    static QByteArray loginOf(const QString &name)
    {
        static const QMap<QString, QByteArray> logins {
            {"admin", "admin:apw"}, {"admin2", "admin2:a2"}, {"guest", "guest:gpw"},
            {"private", "private:ppw"}, {"power", "power:p0wer"}, {"hidden", "hidden:hpw"},
            {"viewer", "viewer:vpw"}};
        // Unknown names give an empty login, which ServerTestEnvironment::send turns into a
        // request without an Authorization header.
        return name == "system" ? DataPathFixture::privateLogin() : logins.value(name);
    }

    HttpsTest::ClientReply get(const QString &name, const QByteArray &target)
    {
        return m_fixture.send("GET", target, loginOf(name), m_tokens.value(name));
    }

    HttpsTest::ClientReply post(const QString &name, const QByteArray &path, const QByteArray &body)
    {
        return m_fixture.send("POST", path, loginOf(name), m_tokens.value(name),
                              {"Content-Type: application/octet-stream"}, body);
    }

    static QStringList groupNames(const QByteArray &xml)
    {
        QStringList names;
        // Only group records count, in the order of the reply.
        for (const pDataObj &record : DataPathFixture::records(xml)) {
            if (GroupData::castDataObj(record))
                names.append(record->value(GroupData::e_group_name));
        }
        return names;
    }

    QString groupDN(const QString &name)
    {
        // Looked up through the system read, so groups hidden from other users are found too;
        // empty when no group has this name.
        for (const pDataObj &record : DataPathFixture::records(get("system", "AccessData").body)) {
            if (GroupData::castDataObj(record) && record->value(GroupData::e_group_name) == name)
                return record->value(GroupData::e_DN);
        }
        return QString();
    }

    static QByteArray filterQuery(const QString &groupName)
    {
        DataFilterParam filter;
        filter.setValue(DataFilterParam::e_Opt, DataFilter::attributeName(DataFilter::e_groupName));
        filter.setValue(DataFilterParam::e_Mode, DataFilter::modeName(DataFilter::e_include));
        filter.setValue(DataFilterParam::e_Arguments, groupName);
        // OptTag=RALL with Protocol base64("1.1") = "MS4x", then the serialized
        // include-by-group-name filter, base64-encoded and percent-encoded because base64 may hold
        // '+', '/' and '='.
        return "?OptTag=RALL&Protocol=" + QByteArray("1.1").toBase64() + "&FilterData="
               + filter.toString(true).toUtf8().toBase64().toPercentEncoding();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        // Classes 0, 2 and 99 and the "Priv" profile give the admin, guest, power user and private
        // token kinds that the later slots depend on.
        QVERIFY(DataPathFixture::addUser("admin", "apw", 0) >= 0);
        QVERIFY(DataPathFixture::addUser("admin2", "a2", 0) >= 0);
        QVERIFY(DataPathFixture::addUser("guest", "gpw", 2) >= 0);
        QVERIFY(DataPathFixture::addUser("power", "p0wer", 99) >= 0);
        QVERIFY(DataPathFixture::addUser("private", "ppw", 0, DataPathFixture::profile("Priv")) >= 0);
        m_tokens.insert("system", m_fixture.login(DataPathFixture::privateLogin()).token);
        for (const QString &name : QStringList {"admin", "admin2", "guest", "power", "private"})
            m_tokens.insert(name, m_fixture.login(loginOf(name)).token);
        // The token prefix follows the user: the Priv profile gets "priv_" and class 99 gets
        // "sp_".
        QVERIFY(m_tokens.value("private").startsWith("priv_"));
        QVERIFY(m_tokens.value("power").startsWith("sp_"));
        // shared-a and shared-b are written once here and relied on by the reads, filter,
        // visibility and DiffData slots.
        QCOMPARE(post("system", "AccessData",
                      DataPathFixture::dataSet({{DataSet::e_write, group("shared-a")},
                                                {DataSet::e_write, group("shared-b")}}))
                     .status,
                 200L);
    }

    void cleanupTestCase() { m_fixture.stop(); }

    void tokenKinds_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<long>("shared");
        QTest::addColumn<long>("own");
        // Columns are the expected statuses on the shared path and on UserBased; e.g. a priv_
        // token gets 401 on the shared path and 200 on its own data.
        QTest::newRow("pub_") << "admin" << 200L << 401L;
        QTest::newRow("priv_") << "private" << 401L << 200L;
        QTest::newRow("power user sp_") << "power" << 200L << 401L;
        QTest::newRow("system token") << "system" << 200L << 200L;
    }

    void tokenKinds()
    {
        QFETCH(QString, who);
        QFETCH(long, shared);
        QFETCH(long, own);
        QCOMPARE(get(who, "AccessData").status, shared);
        QCOMPARE(get(who, "AccessData/UserBased").status, own);
        // The system token fits both the shared and the user-based paths.
        QVERIFY(AccessDataEndpoint::tokenFitsPath(systemToken(), true));
        QVERIFY(AccessDataEndpoint::tokenFitsPath(systemToken(), false));
    }

    void tokenWithoutLiveSession()
    {
        // A fresh session id that never logged in, an empty token and another user's token are
        // each refused with 401.
        QCOMPARE(m_fixture.send("GET", "AccessData", "admin:apw", makeSessionId(true)).status, 401L);
        QCOMPARE(m_fixture.send("GET", "AccessData/UserBased", "admin:apw", QString()).status, 401L);
        // The session belongs to its user name.
        QCOMPARE(m_fixture.send("GET", "AccessData", "guest:gpw", m_tokens.value("admin")).status,
                 401L);
    }

    void reads()
    {
        const auto shared = get("admin", "AccessData");
        QCOMPARE(shared.status, 200L);
        QCOMPARE(shared.headers.value("content-type"), QByteArray("application/xml"));
        QVERIFY(groupNames(shared.body).contains("shared-a"));
        for (const pDataObj &record : DataPathFixture::records(shared.body))
            QCOMPARE(record->value(GroupData::e_owner), DataPathFixture::privateUser());
        const auto own = get("private", "AccessData/UserBased");
        QCOMPARE(own.status, 200L);
        QVERIFY(!groupNames(own.body).contains("shared-a"));
        // The Protocol option is base64("1.1"), as in filterQuery.
        const QByteArray protocol = "&Protocol=" + QByteArray("1.1").toBase64();
        const auto justR = get("admin", "AccessData?OptTag=R" + protocol);
        QCOMPARE(justR.status, 200L);
        // OptTag=R alone answers 200 with an empty body, while RU and PUT give 501.
        QVERIFY(justR.body.isEmpty());
        QCOMPARE(get("admin", "AccessData?OptTag=RU" + protocol).status, 501L);
        QCOMPARE(m_fixture.send("PUT", "AccessData", "admin:apw", m_tokens.value("admin")).status,
                 501L);
    }

    void clientFilterNeverWidensVisibility()
    {
        const QString hiddenDN = groupDN("shared-b");
        QVERIFY(!hiddenDN.isEmpty());
        // This user's profile hides shared-b, so the filtered read below checks that asking for
        // the hidden group by name still returns nothing of it.
        QVERIFY(DataPathFixture::addUser("hidden", "hpw", 1,
                                         DataPathFixture::profile("Pub", hiddenDN))
                >= 0);
        m_tokens.insert("hidden", m_fixture.login(loginOf("hidden")).token);
        const QStringList plain = groupNames(get("hidden", "AccessData").body);
        QVERIFY(plain.contains("shared-a"));
        QVERIFY(!plain.contains("shared-b"));
        const auto filtered = get("hidden", "AccessData" + filterQuery("shared-b"));
        QCOMPARE(filtered.status, 200L);
        QVERIFY(!groupNames(filtered.body).contains("shared-b"));
        // A filter narrows what the reader may see.
        const QStringList narrowed =
            groupNames(get("hidden", "AccessData" + filterQuery("shared-a")).body);
        QCOMPARE(narrowed, QStringList {"shared-a"});
        // Readers without a visibility setting get what the filter selects.
        QCOMPARE(groupNames(get("admin", "AccessData" + filterQuery("shared-b")).body),
                 QStringList {"shared-b"});
    }

    void guestMayNotWrite()
    {
        // A class 2 user is refused with 403 and an empty body, and the system read below confirms
        // that nothing was stored.
        const auto reply = post("guest", "AccessData",
                                DataPathFixture::dataSet({{DataSet::e_write, group("guest-g")}}));
        QCOMPARE(reply.status, 403L);
        QVERIFY(reply.body.isEmpty());
        QVERIFY(!groupNames(get("system", "AccessData").body).contains("guest-g"));
        // Reading stays open to the guest.
        QCOMPARE(get("guest", "AccessData").status, 200L);
    }

    void unfetchedChangesRefuseTheWrite()
    {
        // Both admins start with no unfetched changes, so the only change pending for admin2 is
        // the one admin writes next.
        for (const QString &name : QStringList {"admin", "admin2"})
            QCOMPARE(m_fixture.send("POST", "DiffData?Action=Reset", loginOf(name),
                                    m_tokens.value(name))
                         .status,
                     200L);
        QCOMPARE(post("admin", "AccessData",
                      DataPathFixture::dataSet({{DataSet::e_write, group("by-admin")}}))
                     .status,
                 200L);
        // Makes sure admin's change is tracked before admin2 writes; without it the 409 could
        // depend on timing.
        DataPathFixture::drainTracking();
        const QByteArray body = DataPathFixture::dataSet({{DataSet::e_write, group("by-admin2")}});
        QCOMPARE(post("admin2", "AccessData", body).status, 409L);
        const auto changes = get("admin2", "DiffData");
        QCOMPARE(changes.status, 200L);
        QStringList changed;
        for (const DataSetItem &item : DataPathFixture::items(changes.body))
            changed.append(item.data->value(GroupData::e_group_name));
        QVERIFY(changed.contains("by-admin"));
        // The GET DiffData above fetched the pending change, so the same body is now admitted and
        // its one item succeeds.
        const auto retried = post("admin2", "AccessData", body);
        QCOMPARE(retried.status, 200L);
        QList<int> results;
        QCOMPARE(DataPathFixture::items(retried.body, &results).size(), 1);
        QVERIFY(results.first() >= 0);
        // Leaves no tracking events pending for the slots that follow.
        DataPathFixture::drainTracking();
    }

    // A user creation sent in a data set runs as the session user: an
    // administrator may not give the power user's class.
    void administratorMayNotCreateAPowerUser()
    {
        // The reset keeps unfetched changes from refusing the write, so the reply shows the
        // user-class refusal alone.
        QCOMPARE(m_fixture.send("POST", "DiffData?Action=Reset", loginOf("admin"),
                                m_tokens.value("admin"))
                     .status,
                 200L);
        auto record = QSharedPointer<UserData>::create();
        record->setValue(UserData::e_user_name, "root2");
        record->setValue(UserData::e_credential, "R00t#two");
        record->setValue(UserData::e_user_class, "99");
        const auto reply = post("admin", "AccessData",
                                DataPathFixture::dataSet({{DataSet::e_createUser, record}}));
        QList<int> results;
        DataPathFixture::items(reply.body, &results);
        QCOMPARE(reply.status, 200L);
        // The request itself succeeds with 200; the refusal is the single item's result code -6,
        // and the user is not stored.
        QCOMPARE(results, QList<int>{-6});
        QVERIFY(!DataPathFixture::storedUser("root2"));
        DataPathFixture::drainTracking();
    }

    // The request thread of POST AccessData reads the caller's write right,
    // then writes. From the write's admission on, another session's checked
    // write is refused, whenever the read's release reaches the tracking.
    void writeAfterRightsLookupHoldsTransaction()
    {
        QCOMPARE(m_fixture.send("POST", "DiffData?Action=Reset", loginOf("admin"), m_tokens.value("admin"))
                     .status,
                 200L);
        // The bystander session is given tracking state straight on the diff handler, so that its
        // checked writes go through the admission.
        const QString bystander = makeSessionId(false);
        serverDiffHandler()->resetDiffData("bystander", bystander, 60000);
        constexpr int kRounds = 40;
        int failedRound = -1;
        long replyStatus = 0;
        int bystanderStatus = 0;
        {
            PausedAdmission pause("admin");
            for (int round = 0; round < kRounds && failedRound < 0; ++round) {
                // A distinct group per round keeps each write a new change.
                const QByteArray body = DataPathFixture::dataSet(
                    {{DataSet::e_write, group(QStringLiteral("paused-%1").arg(round))}});
                std::unique_ptr<QThread> client(QThread::create([&] {
                    // The lambda writes replyStatus by reference; the test reads it only after
                    // client->wait().
                    replyStatus = post("admin", "AccessData", body).status;
                }));
                client->start();
                pause.admitted.acquire();
                // By now the rights-lookup read has been released and its delayed release applied,
                // so the check below sees the state after that release while the write is still
                // admitted.
                DataPathFixture::drainTracking();
                bystanderStatus = otherCheckedWrite("bystander", bystander);
                pause.proceed.release();
                client->wait();
                // The bystander must be refused with -14 and the paused write must still finish
                // with 200; 40 rounds give an ordering that depends on timing many chances to
                // appear, and the loop stops at the first failing round.
                if (bystanderStatus != -14 || replyStatus != 200)
                    failedRound = round;
            }
        }
        QVERIFY2(failedRound < 0, qPrintable(QStringLiteral("round %1: reply %2, bystander %3")
                                                 .arg(failedRound).arg(replyStatus).arg(bystanderStatus)));
        DataPathFixture::drainTracking();
        // With the hooks restored and the paused writes ended, the bystander's checked write is
        // admitted again.
        QCOMPARE(otherCheckedWrite("bystander", bystander), 0);
    }

    void deviceListUpload()
    {
        auto listed = QSharedPointer<GroupData>::create();
        listed->setValue(GroupData::e_group_name, "from-device-list");
        QByteArray deviceList;
        // The group goes up as a device list document rather than a data set.
        QCOMPARE(dataObjListToDevListXML({listed}, deviceList), 0);
        QCOMPARE(m_fixture.send("POST", "DiffData?Action=Reset", "admin:apw", m_tokens.value("admin"))
                     .status,
                 200L);
        const auto reply = post("admin", "AccessData", deviceList);
        QCOMPARE(reply.status, 200L);
        const DataSetItemList items = DataPathFixture::items(reply.body);
        QCOMPARE(items.size(), 1);
        // The reply is a data set with one write item, and the stored group's owner is the private
        // user although the uploaded record named none.
        QCOMPARE(items.first().opt, int(DataSet::e_write));
        QCOMPARE(items.first().data->value(GroupData::e_owner), DataPathFixture::privateUser());
        QVERIFY(groupNames(get("system", "AccessData").body).contains("from-device-list"));
        DataPathFixture::drainTracking();
    }

    void multipartUpload()
    {
        QCOMPARE(m_fixture.send("POST", "DiffData?Action=Reset", "admin:apw", m_tokens.value("admin"))
                     .status,
                 200L);
        // Built by hand because the fixture's send has no way to attach files.
        HttpsTest::ClientRequest request;
        request.method = "POST";
        request.target = "/Quenta/v1/DataStorage/AccessData";
        request.headers = {ServerTestEnvironment::basic("admin:apw"),
                           "token: " + m_tokens.value("admin").toLatin1()};
        // The multipart field name is "PyloVKT_DB.xml"; the same body under another field name is
        // answered with 500.
        request.files = {{"PyloVKT_DB.xml", "export.xml",
                          DataPathFixture::dataSet({{DataSet::e_write, group("uploaded")}})}};
        const auto reply = m_fixture.server().sendRaw(request);
        QCOMPARE(reply.status, 200L);
        QVERIFY(groupNames(get("system", "AccessData").body).contains("uploaded"));
        DataPathFixture::drainTracking();

        request.files.first().field = "other.xml";
        QCOMPARE(m_fixture.server().sendRaw(request).status, 500L);
    }

    void badBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<long>("status");
        const QByteArray octet = "application/octet-stream";
        // 200 'x' bytes with no version give 500, Version 2.0 gives 501, version 1.1 without items
        // gives 500, and a JSON content type gives 415.
        QTest::newRow("empty") << QByteArray() << octet << 500L;
        QTest::newRow("no version") << QByteArray(200, 'x') << octet << 500L;
        QTest::newRow("other version")
            << QByteArray("<PyloVKT_DB Version=\"2.0\"/>") << octet << 501L;
        QTest::newRow("no item") << QByteArray("<PyloVKT_DB Version=\"1.1\"/>") << octet << 500L;
        QTest::newRow("json") << QByteArray("{}") << QByteArray("application/json") << 415L;
    }

    void badBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(long, status);
        const auto reply = m_fixture.send("POST", "AccessData", "admin:apw", m_tokens.value("admin"),
                                          {"Content-Type: " + contentType}, body);
        QCOMPARE(reply.status, status);
    }

    // Changes fetched through DiffData follow the reader's group visibility:
    // the hidden group, its ties and the devices placed only in it stay
    // away, whether the placement comes with the changes or is stored.
    void diffDataFollowsVisibility()
    {
        const QString hiddenDN = groupDN("shared-b");
        QVERIFY(!hiddenDN.isEmpty());
        // The viewer's profile hides shared-b, like "hidden" in the filter slot.
        QVERIFY(DataPathFixture::addUser("viewer", "vpw", 1,
                                         DataPathFixture::profile("Pub", hiddenDN))
                >= 0);
        m_tokens.insert("viewer", m_fixture.login("viewer:vpw").token);
        QVERIFY(m_tokens.value("viewer").startsWith("pub_"));
        // All three readers start with nothing pending, so each list below holds just this slot's
        // writes.
        for (const QString &name : QStringList {"viewer", "admin", "admin2"})
            QCOMPARE(m_fixture.send("POST", "DiffData?Action=Reset", loginOf(name),
                                    m_tokens.value(name))
                         .status,
                     200L);

        // Both groups are rewritten from their stored copies with a new description, so each write
        // is a change of an existing group.
        const pDataObj changedHidden = stored("G shared-b", GroupData::e_description, "changed");
        const pDataObj changedVisible = stored("G shared-a", GroupData::e_description, "changed");
        QVERIFY(changedHidden && changedVisible);
        QVERIFY(writesAll("admin", {{DataSet::e_write, changedHidden},
                                    {DataSet::e_write, changedVisible},
                                    {DataSet::e_write, device("10.9.0.1")},
                                    {DataSet::e_write, device("10.9.0.2")},
                                    {DataSet::e_write, device("10.9.0.3")},
                                    {DataSet::e_write, tieByTags("shared-b", "10.9.0.1", DataPathFixture::privateUser())},
                                    {DataSet::e_write, tieByTags("shared-a", "10.9.0.2", DataPathFixture::privateUser())},
                                    {DataSet::e_write, tieByTags("shared-b", "10.9.0.2", DataPathFixture::privateUser())}}));
        DataPathFixture::drainTracking();
        QCOMPARE(changeLabels("viewer"),
                 QStringList({"G shared-a", "D 10.9.0.2", "D 10.9.0.3", "T shared-a>10.9.0.2"}));
        // admin2 hides nothing and gets all eight changes in the order they were written.
        QCOMPARE(changeLabels("admin2"),
                 QStringList({"G shared-b", "G shared-a", "D 10.9.0.1", "D 10.9.0.2", "D 10.9.0.3",
                              "T shared-b>10.9.0.1", "T shared-a>10.9.0.2",
                              "T shared-b>10.9.0.2"}));

        // A device placed in the hidden group by stored ties only.
        const pDataObj renamedHidden = stored("D 10.9.0.1", DeviceData::e_device_name, "renamed");
        const pDataObj renamedVisible = stored("D 10.9.0.2", DeviceData::e_device_name, "renamed");
        QVERIFY(renamedHidden && renamedVisible);
        QVERIFY(writesAll("admin", {{DataSet::e_write, renamedHidden},
                                    {DataSet::e_write, renamedVisible}}));
        DataPathFixture::drainTracking();
        QCOMPARE(changeLabels("viewer"), QStringList({"D 10.9.0.2"}));
        QCOMPARE(changeLabels("admin2"), QStringList({"D 10.9.0.1", "D 10.9.0.2"}));
        // The withheld changes are not kept for later either.
        QCOMPARE(changeLabels("viewer"), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestAccessDataEndpoint)
#include "tst_accessdataendpoint.moc"
