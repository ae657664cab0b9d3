// The bytes of GET AccessData replies, pinned: a small reply written whole
// and a large one streamed while the client takes it, plain and gzipped.

#include "DataPathFixture.h"

#include "common/Gzip.h"
#include "storage/LocalStorage.h"

#include <QSqlQuery>
#include <QtTest>

namespace {
const QByteArray kHead = "<?xml version='1.0' encoding='UTF-8'?>\n<PyloVKT_DB Version=\"1.1\">\n";
const QByteArray kTail = "</PyloVKT_DB>\n";
const QByteArray kTime = "2026-01-02 03:04:05";

QByteArray owner()
{
    return DataPathFixture::privateUser().toUtf8();
}

// What the private user's shared data holds: `groups` groups of
// `devicesPerGroup` devices, each device in its group. Group g has DN g
// (from 1), device d DN 1000 + d, the ownership of device d DN 1000 + d.
struct SharedData
{
    int groups = 0;
    int devicesPerGroup = 0;

    int devices() const { return groups * devicesPerGroup; }
    static QByteArray groupName(int g) { return "group " + QByteArray::number(g); }
    static QByteArray ip(int d) { return "10.1." + QByteArray::number(d / 250) + '.' + QByteArray::number(d % 250); }
    int groupOf(int d) const { return d / devicesPerGroup + 1; }

    // Rows written straight into the tables (the triggers add the authority rows).
    bool store() const
    {
        QSqlQuery query(LocalStorage::instance()->connection());
        bool ok = query.exec("BEGIN");
        for (int g = 1; ok && g <= groups; ++g) {
            query.prepare("INSERT INTO PyloGroup VALUES (?, 'desc & <more>', ?, ?, ?, '')");
            query.addBindValue(QString::fromUtf8(groupName(g)));
            query.addBindValue(QString::fromUtf8(owner()));
            query.addBindValue(QString::fromLatin1(kTime));
            query.addBindValue(g);
            ok = query.exec();
        }
        for (int d = 0; ok && d < devices(); ++d) {
            query.prepare("INSERT INTO PyloDevice VALUES (?, ?, ?, '', 'aa:bb', '', 'T\u00FCr', '', ?, ?, ?, '')");
            query.addBindValue(QString::fromUtf8(ip(d)));
            query.addBindValue(QStringLiteral("id-%1").arg(d));
            query.addBindValue(QStringLiteral("screen \"%1\"").arg(d));
            query.addBindValue(QString::fromUtf8(owner()));
            query.addBindValue(QString::fromLatin1(kTime));
            query.addBindValue(1000 + d);
            ok = query.exec();
        }
        for (int d = 0; ok && d < devices(); ++d) {
            query.prepare("INSERT INTO PyloOwnership VALUES (?, ?, ?, ?, 2, ?, ?, '')");
            query.addBindValue(groupOf(d));
            query.addBindValue(1000 + d);
            query.addBindValue(QString::fromUtf8(groupName(groupOf(d))));
            query.addBindValue(QString::fromUtf8(ip(d)));
            query.addBindValue(QString::fromUtf8(owner()));
            query.addBindValue(1000 + d);
            ok = query.exec();
        }
        return query.exec(ok ? "COMMIT" : "ROLLBACK") && ok;
    }

    // The reply, written out by hand.
    QByteArray expected() const
    {
        const QByteArray escapedOwner = "&lt;$NVMQ_OMNSRYO_JTIW/>";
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

class TestDataReplyBytes : public QObject
{
    Q_OBJECT

private:
    DataPathFixture m_fixture;
    QString m_token;

    HttpsTest::ClientReply read(QList<QByteArray> headers = {})
    {
        return m_fixture.send("GET", "AccessData", "reader:rpw", m_token, headers);
    }

    void useData(const SharedData &data)
    {
        QSqlQuery query(LocalStorage::instance()->connection());
        QVERIFY(query.exec("DELETE FROM PyloOwnership") && query.exec("DELETE FROM PyloDevice")
                && query.exec("DELETE FROM PyloGroup"));
        QVERIFY(data.store());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        QVERIFY(DataPathFixture::addUser("reader", "rpw", 0) >= 0);
        m_token = m_fixture.login("reader:rpw").token;
        QVERIFY(!m_token.isEmpty());
    }

    void cleanupTestCase() { m_fixture.stop(); }

    // Few records: written whole, with a length.
    void smallReplyBytes()
    {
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
            QCOMPARE(reply.body.size(), expected.size());
            QVERIFY(reply.body == expected);
            return;
        }
        QCOMPARE(reply.headers.value("content-encoding"), QByteArray("gzip"));
        QByteArray packed;
        QVERIFY(gzipCompress(expected, packed));
        QVERIFY(reply.body == packed);
    }
};

QTEST_GUILESS_MAIN(TestDataReplyBytes)
#include "tst_datareplybytes.moc"
