// The bytes of GET AccessData replies, pinned: a small reply written whole
// and a large one streamed while the client takes it, plain and gzipped.

#include "DataPathFixture.h"

#include "server/LocalStorageAccessHelper.h"

#include "common/Gzip.h"
#include "model/DataFilterParam.h"
#include "storage/LocalStorage.h"

#include <QSqlQuery>
#include <QtTest>

namespace {
// Every expected reply sits between kHead and kTail, so a change in the server's XML prologue or
// root element must be made here as well.
const QByteArray kHead = "<?xml version='1.0' encoding='UTF-8'?>\n<PyloVKT_DB Version=\"1.1\">\n";
const QByteArray kTail = "</PyloVKT_DB>\n";
// Stored as text in each table's modified_time and compared byte for byte in the reply; fromLatin1
// is enough for these ASCII digits.
const QByteArray kTime = "2026-01-02 03:04:05";

// The UTF-8 bytes of the fixture's private user, bound as the owner of every row that store()
// writes.
QByteArray owner()
{
    return DataPathFixture::privateUser().toUtf8();
}

// What the private user's shared data holds: `groups` groups of
// `devicesPerGroup` devices, each device in its group. Group g has DN g
// (from 1), device d DN 1000 + d, the ownership of device d DN 1000 + d.
struct SharedData
{
    // The default {0, 0} doubles as the "nothing known to be stored" marker that useData compares
    // against; with devicesPerGroup 0, devices() is 0, so the loops never call groupOf.
    int groups = 0;
    int devicesPerGroup = 0;

    int devices() const { return groups * devicesPerGroup; }
    // Lets useData skip clearing and refilling the tables when a test asks for the shape already
    // stored.
    bool operator==(const SharedData &other) const
    {
        return groups == other.groups && devicesPerGroup == other.devicesPerGroup;
    }
    static QByteArray groupName(int g) { return "group " + QByteArray::number(g); }
    static QByteArray ip(int d) { return "10.1." + QByteArray::number(d / 250) + '.' + QByteArray::number(d % 250); }
    // d counts from 0: with 30 devices per group, devices 0 to 29 fall in group 1 and device 30 in
    // group 2.
    int groupOf(int d) const { return d / devicesPerGroup + 1; }

    // Rows written straight into the tables (the triggers add the authority rows).
    bool store() const
    {
        // All inserts run in one transaction; ok is threaded through every loop, so the first
        // failed insert stops the rest and rolls all of them back.
        QSqlQuery query(LocalStorage::instance()->connection());
        bool ok = query.exec("BEGIN");
        for (int g = 1; ok && g <= groups; ++g) {
            // The positional VALUES follow the column order that expected() writes: name,
            // description, owner, modified_time, DN, extension1. The description's '&' and '<'
            // test escaping.
            query.prepare("INSERT INTO PyloGroup VALUES (?, 'desc & <more>', ?, ?, ?, '')");
            query.addBindValue(QString::fromUtf8(groupName(g)));
            query.addBindValue(QString::fromUtf8(owner()));
            query.addBindValue(QString::fromLatin1(kTime));
            query.addBindValue(g);
            ok = query.exec();
        }
        for (int d = 0; ok && d < devices(); ++d) {
            // expected() writes the non-ASCII device_type as the UTF-8 bytes C3 BC. The quoted
            // device name bound below comes out as &quot;.
            query.prepare("INSERT INTO PyloDevice VALUES (?, ?, ?, '', 'aa:bb', '', 'T\u00FCr', '', ?, ?, ?, '')");
            query.addBindValue(QString::fromUtf8(ip(d)));
            query.addBindValue(QStringLiteral("id-%1").arg(d));
            query.addBindValue(QStringLiteral("screen \"%1\"").arg(d));
            query.addBindValue(QString::fromUtf8(owner()));
            query.addBindValue(QString::fromLatin1(kTime));
            // Device DNs start at 1000 and so stay clear of the group DNs 1 to groups, as long as
            // there are fewer than 1000 groups.
            query.addBindValue(1000 + d);
            ok = query.exec();
        }
        for (int d = 0; ok && d < devices(); ++d) {
            // 1000 + d is bound twice: once as member_DN and once as the ownership row's own DN,
            // which the DN % n updates in a later test select on.
            query.prepare("INSERT INTO PyloOwnership VALUES (?, ?, ?, ?, 2, ?, ?, '')");
            query.addBindValue(groupOf(d));
            query.addBindValue(1000 + d);
            query.addBindValue(QString::fromUtf8(groupName(groupOf(d))));
            query.addBindValue(QString::fromUtf8(ip(d)));
            query.addBindValue(QString::fromUtf8(owner()));
            query.addBindValue(1000 + d);
            ok = query.exec();
        }
        // Returns false when any insert failed, even if the ROLLBACK itself succeeded.
        return query.exec(ok ? "COMMIT" : "ROLLBACK") && ok;
    }

    // The reply, written out by hand.
    QByteArray expected() const
    {
        // The escaped form of owner() expected in every owner attribute. It is a literal, so it
        // must be kept in step with DataPathFixture::privateUser().
        const QByteArray escapedOwner = "&lt;$NVMQ_OMNSRYO_JTIW/>";
        // Sections come in the order Groups, Devices, Ownerships, indented one space, with each
        // record indented two spaces. In attributes '&', '<' and '"' are escaped, while '>' is
        // left as it is.
        QByteArray xml = kHead + " <Groups>\n";
        for (int g = 1; g <= groups; ++g)
            xml += "  <Group group_name=\"" + groupName(g) + "\" description=\"desc &amp; &lt;more>\" owner=\""
                   + escapedOwner + "\" modified_time=\"" + kTime + "\" DN=\"" + QByteArray::number(g)
                   + "\" extension1=\"\"/>\n";
        xml += " </Groups>\n <Devices>\n";
        for (int d = 0; d < devices(); ++d)
            xml += "  <Device ip=\"" + ip(d) + "\" device_id=\"id-" + QByteArray::number(d)
                   + "\" device_name=\"screen &quot;" + QByteArray::number(d)
                   + "&quot;\" description=\"\" wifi_mac=\"aa:bb\" lan_mac=\"\" device_type=\"T\xC3\xBCr\" "
                     "access_token=\"\" owner=\"" + escapedOwner + "\" modified_time=\"" + kTime
                   + "\" DN=\"" + QByteArray::number(1000 + d) + "\" extension1=\"\"/>\n";
        xml += " </Devices>\n <Ownerships>\n";
        for (int d = 0; d < devices(); ++d)
            xml += "  <Ownership owner_DN=\"" + QByteArray::number(groupOf(d)) + "\" member_DN=\""
                   + QByteArray::number(1000 + d) + "\" owner_tag=\"" + groupName(groupOf(d))
                   + "\" member_tag=\"" + ip(d) + "\" mapping_type=\"2\" owner=\"" + escapedOwner
                   + "\" extension1=\"\"/>\n";
        return xml + " </Ownerships>\n" + kTail;
    }
};
}

// All tests share one running fixture, one reader token and the tables' contents. m_stored records
// which shape is in the tables, so tests in a row reuse it.
class TestDataReplyBytes : public QObject
{
    Q_OBJECT

private:
    DataPathFixture m_fixture;
    QString m_token;
    SharedData m_stored;

    // Each read is the plain GET of AccessData as "reader", with the token from initTestCase and
    // no extra headers unless given.
    HttpsTest::ClientReply read(QList<QByteArray> headers = {})
    {
        return m_fixture.send("GET", "AccessData", "reader:rpw", m_token, headers);
    }

    // A group filter of `mode` over the names of groups `from` to `to`;
    // the empty filter for mode -1.
    static DataFilter groupFilter(int mode, int from, int to)
    {
        DataFilter filter;
        // Mode -1 gives the empty filter; readQuery then adds no query string at all.
        if (mode < 0)
            return filter;
        filter.attribute = DataFilter::e_groupName;
        filter.mode = mode;
        for (int g = from; g <= to; ++g)
            filter.values << QString::fromUtf8(SharedData::groupName(g));
        return filter;
    }

    static QByteArray readQuery(const DataFilter &filter)
    {
        if (filter.isEmpty())
            return QByteArray();
        // The filter text is base64 encoded and then percent-encoded, because base64 may contain
        // '+', '/' and '=', which a query string must escape.
        return "?OptTag=RALL&Protocol=" + QByteArray("1.1").toBase64() + "&FilterData="
               + DataFilterParam(filter).toString(true).toUtf8().toBase64().toPercentEncoding();
    }

    void useData(const SharedData &data)
    {
        if (m_stored == data)
            return;
        // m_stored is cleared before the deletes, so a failed QVERIFY here, which returns only
        // from this helper, leaves the next useData call to rebuild the tables.
        m_stored = SharedData();
        QSqlQuery query(LocalStorage::instance()->connection());
        QVERIFY(query.exec("DELETE FROM PyloOwnership") && query.exec("DELETE FROM PyloDevice")
                && query.exec("DELETE FROM PyloGroup"));
        QVERIFY(data.store());
        m_stored = data;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        // "reader" logs in once here. Its token is reused by every test except the hider rows of
        // largeReplyEqualsTheListRead.
        QVERIFY(DataPathFixture::addUser("reader", "rpw", 0) >= 0);
        m_token = m_fixture.login("reader:rpw").token;
        QVERIFY(!m_token.isEmpty());
        // Hides the first ten groups (DNs 1 to 10) of the shared data.
        QVERIFY(DataPathFixture::addUser("hider", "hpw", 0,
                                         DataPathFixture::profile("Pub", "1,2,3,4,5,6,7,8,9,10"))
                >= 0);
    }

    void cleanupTestCase() { m_fixture.stop(); }

    // Few records: written whole, with a length.
    void smallReplyBytes()
    {
        // 2 groups, 4 devices and 4 ownerships: few enough that the reply is sent whole, with a
        // content-length header.
        useData(SharedData {2, 2});
        const auto reply = read();
        QCOMPARE(reply.status, 200L);
        QVERIFY(reply.headers.contains("content-length"));
        const SharedData data {2, 2};
        QCOMPARE(reply.body, data.expected());
    }

    // Thousands of records: streamed in chunks, the same bytes as written whole.
    void largeReplyIsStreamedWithTheSameBytes_data()
    {
        QTest::addColumn<bool>("gzip");
        QTest::newRow("plain") << false;
        QTest::newRow("gzip") << true;
    }

    // 40 groups of 30 give 1200 devices and 1200 ownerships. Only the "plain" row stores them; the
    // "gzip" row runs next and reads the same tables.
    void largeReplyIsStreamedWithTheSameBytes()
    {
        QFETCH(bool, gzip);
        const SharedData data {40, 30};
        if (QTest::currentDataTag() == QByteArray("plain"))
            useData(data);
        const auto reply = read(gzip ? QList<QByteArray>{"Accept-Encoding: gzip"} : QList<QByteArray>{});
        QCOMPARE(reply.status, 200L);
        QCOMPARE(reply.headers.value("transfer-encoding"), QByteArray("chunked"));
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/xml"));
        const QByteArray expected = data.expected();
        if (!gzip) {
            // The size is checked first, so a difference in length is reported as two numbers
            // before the bytes are compared.
            QCOMPARE(reply.body.size(), expected.size());
            QVERIFY(reply.body == expected);
            return;
        }
        QCOMPARE(reply.headers.value("content-encoding"), QByteArray("gzip"));
        QByteArray packed;
        // The gzip body must equal this helper's compression of the expected XML byte for byte,
        // not merely decompress to it.
        QVERIFY(gzipCompress(expected, packed));
        QVERIFY(reply.body == packed);
    }

    // A client that goes away in the middle of a large reply: the reply is
    // let go and the next read is answered in full.
    void clientLeavingMidBody_data()
    {
        QTest::addColumn<bool>("gzip");
        QTest::newRow("plain") << false;
        QTest::newRow("gzip") << true;
    }

    void clientLeavingMidBody()
    {
        QFETCH(bool, gzip);
        const SharedData data {40, 30};
        useData(data);
        HttpsTest::ClientRequest request;
        request.target = "/Quenta/v1/DataStorage/AccessData";
        request.headers = {ServerTestEnvironment::basic("reader:rpw"), "token: " + m_token.toLatin1()};
        if (gzip)
            request.headers.append("Accept-Encoding: gzip");
        // The client quits after 1000 bytes; curl reports this as CURLE_WRITE_ERROR, while the 200
        // status has already arrived.
        request.leaveAfter = 1000;
        const auto left = m_fixture.server().sendRaw(request);
        QCOMPARE(left.status, 200L);
        QCOMPARE(left.result, CURLE_WRITE_ERROR);
        // A full second read shows that the server let go of the abandoned stream.
        const auto next = read();
        QCOMPARE(next.status, 200L);
        QVERIFY(next.body == data.expected());
    }

    // Stored values of every form (markup, white space, non-ASCII text,
    // NULL, empty texts, real numbers, blobs, bytes that are no UTF-8) are
    // written as the records read from them would be, small reply or large.
    void storedValuesOfEveryFormAsTheListRead_data()
    {
        QTest::addColumn<int>("groups");
        QTest::addColumn<bool>("gzip");
        for (bool gzip : {false, true}) {
            const char *encoding = gzip ? "gzip" : "plain";
            QTest::addRow("small, %s", encoding) << 2 << gzip;
            QTest::addRow("large, %s", encoding) << 40 << gzip;
        }
    }

    void storedValuesOfEveryFormAsTheListRead()
    {
        QFETCH(int, groups);
        QFETCH(bool, gzip);
        useData(SharedData {groups, 30});
        m_stored = SharedData();  // changed below: stored afresh for the next test
        QSqlQuery query(LocalStorage::instance()->connection());
        // The DN % n clauses scatter each change over its table. Ownership DNs are 1000 + d, so DN
        // % 9 and DN % 2 select ownerships, and group DN 2 gets the single byte FF, which is not
        // UTF-8.
        for (const char *change : {
                 "UPDATE PyloDevice SET device_name = 'a&b<c>\"d''e ]]> ]]]>' || char(9) || "
                 "char(10) || char(13) || ' T\u00FCr \u65E5\u672C \U0001F600' WHERE DN % 5 = 0",
                 "UPDATE PyloDevice SET description = NULL WHERE DN % 7 = 0",
                 "UPDATE PyloDevice SET access_token = CAST(x'61C0AF80' AS TEXT) WHERE DN % 11 = 0",
                 "UPDATE PyloDevice SET lan_mac = 1.5 WHERE DN % 13 = 0",
                 "UPDATE PyloOwnership SET mapping_type = 1e20 WHERE DN % 9 = 0",
                 "UPDATE PyloDevice SET extension1 = x'C3BC61' WHERE DN % 17 = 0",
                 "UPDATE PyloGroup SET description = x'FF' WHERE DN = 2",
                 "UPDATE PyloOwnership SET extension1 = ' ' WHERE DN % 2 = 0"})
            QVERIFY2(query.exec(QString::fromUtf8(change)), change);
        const auto reply = read(gzip ? QList<QByteArray>{"Accept-Encoding: gzip"} : QList<QByteArray>{});
        QCOMPARE(reply.status, 200L);
        QByteArray xml = reply.body;
        if (gzip)
            QVERIFY(gzipDecompress(reply.body, xml));

        // The expected bytes come from the whole-list read and the shared list serializer, not
        // from expected(): the reply must match whatever that path writes for these altered
        // values. A return of 0 means success.
        LocalStorageAccessHelper helper;
        DataObjList records;
        QCOMPARE(helper.AuthAndRead({"reader", "rpw"}, {DataGet::RALL, QString()}, true, &records,
                                    nullptr, QString(), true),
                 0);
        QByteArray expected;
        QCOMPARE(dataObjListToDataObjXML(records, nullptr, expected), 0);
        QCOMPARE(xml.size(), expected.size());
        QVERIFY(xml == expected);
        // Spot checks: non-ASCII text stays as UTF-8, tab, newline and carriage return become hex
        // character references, and the real 1e20 is written as "1e+20".
        QVERIFY(xml.contains("T\xC3\xBCr \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"));
        QVERIFY(xml.contains("&#x9;&#xa;&#xd;"));
        QVERIFY(xml.contains("mapping_type=\"1e+20\""));
    }

    // A stored value XML cannot carry fails the read, small or large.
    void storedValueXmlCannotCarryIsFailure_data()
    {
        QTest::addColumn<int>("groups");
        QTest::newRow("small") << 2;
        QTest::newRow("large") << 40;
    }

    void storedValueXmlCannotCarryIsFailure()
    {
        QFETCH(int, groups);
        useData(SharedData {groups, 30});
        m_stored = SharedData();
        QSqlQuery query(LocalStorage::instance()->connection());
        // char(7) cannot appear in XML 1.0. MAX(DN) puts it in the last ownership, so the bad
        // value is met only at the end of the data, yet the status must still be 500.
        QVERIFY(query.exec("UPDATE PyloOwnership SET member_tag = 'bell' || char(7) WHERE DN = "
                           "(SELECT MAX(DN) FROM PyloOwnership)"));
        QCOMPARE(read().status, 500L);
    }

    // A large read is written while the storage steps its records: with a
    // reader's filter and group visibility its reply is still the data set
    // of the records the whole-list read gives.
    void largeReplyEqualsTheListRead_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<int>("filterMode");
        QTest::addColumn<bool>("gzip");
        // -1 is the "no filter" mode that groupFilter turns into the empty filter.
        const int none = -1;
        for (bool gzip : {false, true}) {
            const char *encoding = gzip ? "gzip" : "plain";
            QTest::addRow("everything, %s", encoding) << "reader" << none << gzip;
            QTest::addRow("group filter, %s", encoding)
                << "reader" << int(DataFilter::e_include) << gzip;
            QTest::addRow("hidden groups, %s", encoding) << "hider" << none << gzip;
            QTest::addRow("hidden groups and filter, %s", encoding)
                << "hider" << int(DataFilter::e_exclude) << gzip;
        }
    }

    void largeReplyEqualsTheListRead()
    {
        QFETCH(QString, reader);
        QFETCH(int, filterMode);
        QFETCH(bool, gzip);
        useData(SharedData {60, 30});
        // Includes groups 5 to 50, or leaves out 20 to 22.
        const DataFilter filter = filterMode == DataFilter::e_include ? groupFilter(filterMode, 5, 50)
                                                                    : groupFilter(filterMode, 20, 22);
        const QString password = reader == "reader" ? "rpw" : "hpw";
        // Logged in now: a session left idle for a minute (a slow run) ends.
        const QString token =
            reader == "reader" ? m_token : m_fixture.login("hider:hpw").token;
        QVERIFY(!token.isEmpty());
        const auto reply = m_fixture.send(
            "GET", "AccessData" + readQuery(filter), (reader + ':' + password).toUtf8(), token,
            gzip ? QList<QByteArray>{"Accept-Encoding: gzip"} : QList<QByteArray>{});
        QCOMPARE(reply.status, 200L);
        QCOMPARE(reply.headers.value("transfer-encoding"), QByteArray("chunked"));
        QByteArray xml = reply.body;
        if (gzip) {
            QCOMPARE(reply.headers.value("content-encoding"), QByteArray("gzip"));
            QVERIFY(gzipDecompress(reply.body, xml));
        }

        LocalStorageAccessHelper helper;
        DataObjList records;
        // The same reader, password and filter go through the list read, so its XML is the
        // reference for the streamed reply.
        QCOMPARE(helper.AuthAndRead({reader, password}, {DataGet::RALL, QString()}, true, &records,
                                    &filter, QString(), true),
                 0);
        // Guards that the filters still leave a large read, so the rows test the streamed path.
        QVERIFY(records.size() >= 2000);
        QByteArray expected;
        QCOMPARE(dataObjListToDataObjXML(records, nullptr, expected), 0);
        QCOMPARE(xml.size(), expected.size());
        QVERIFY(xml == expected);
        // Group 3 lies among the hider's hidden DNs 1 to 10, so its group element must be absent
        // from the reply.
        if (reader == "hider")
            QVERIFY(!xml.contains("group_name=\"" + SharedData::groupName(3) + '"'));
    }
};

QTEST_GUILESS_MAIN(TestDataReplyBytes)
#include "tst_datareplybytes.moc"
