// The reply a read's records and stored rows make: sent whole below the
// large-read size, held in pieces above it, plain within the plain-body
// budget and compressed past it; always the bytes of the records' data set.

#include "server/api/DataSetReplyBuilder.h"

#include "common/Gzip.h"
#include "http/HttpResponse.h"
#include "model/DataSetXml.h"
#include "model/DataSetXmlKinds.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"

#include "tests/support/TestDataRow.h"

#include <QtTest>

namespace {
constexpr qsizetype kLargeRead = 10;

TestDataRow deviceRow(int i)
{
    TestDataRow row;
    for (int column = 0; column < 12; ++column)
        row.bytes << "d" + QByteArray::number(i) + "." + QByteArray::number(column);
    row.bytes[DeviceData::e_device_name] = "screen \"" + QByteArray::number(i) + "\" T\xC3\xBCr";
    row.bytes[DeviceData::e_description] = i % 3 ? QByteArray() : QByteArray("bad \xC0\xAF");
    // Long enough that a few rows fill a piece of the body.
    row.bytes[DeviceData::e_extension1] = QByteArray(20000, 'x');
    return row;
}

QByteArray dataSet(const DataObjList &records)
{
    QByteArray xml;
    return dataObjListToDataObjXML(records, nullptr, xml) == 0 ? xml : QByteArray("failed");
}

// The body as the listener takes it; "failed" when the source fails.
QByteArray bodyOf(HttpResponse &response)
{
    const std::unique_ptr<HttpBodySource> source = response.takeBodySource();
    if (!source)
        return response.takeBody();
    QByteArray body;
    QByteArray piece;
    for (;;) {
        switch (source->next(piece)) {
        case HttpBodySource::Step::Piece:
            body += piece;
            break;
        case HttpBodySource::Step::End:
            return body;
        case HttpBodySource::Step::Failed:
            return "failed";
        }
    }
}

QByteArray header(const HttpResponse &response, const QByteArray &name)
{
    for (const auto &pair : response.headers()) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return QByteArray();
}
}

class TestDataSetReplyBuilder : public QObject
{
    Q_OBJECT

private slots:
    void replyIsTheRecordsDataSet_data()
    {
        QTest::addColumn<int>("devices");
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<qsizetype>("budget");
        QTest::addColumn<bool>("streamed");
        const qsizetype plenty = 64 * 1024 * 1024;
        for (bool gzip : {false, true}) {
            const char *encoding = gzip ? "gzip" : "plain";
            QTest::addRow("small, %s", encoding) << 3 << gzip << plenty << false;
            QTest::addRow("large, %s", encoding) << 40 << gzip << plenty << true;
            QTest::addRow("large, no budget, %s", encoding) << 40 << gzip << qsizetype(0) << true;
        }
        QTest::addRow("large, budget for part of it")
            << 40 << false << qsizetype(600 * 1024) << true;
    }

    void replyIsTheRecordsDataSet()
    {
        QFETCH(int, devices);
        QFETCH(bool, gzip);
        QFETCH(qsizetype, budget);
        QFETCH(bool, streamed);
        PlainBodyBudget plainBodies(budget);
        DataObjList records;
        HttpResponse response;
        {
            const QList<DecodedRequest::BodyEncoding> encodings =
                gzip ? QList<DecodedRequest::BodyEncoding> {DecodedRequest::e_gzip}
                     : QList<DecodedRequest::BodyEncoding> {};
            DataSetReplyBuilder builder(encodings, kLargeRead, plainBodies);
            // Records and stored rows mixed, as a read hands them over.
            const pDataObj first = QSharedPointer<GroupData>::create();
            first->setValueAt(GroupData::e_group_name, QStringLiteral("g & <1>"));
            records << first;
            builder.take(first);
            for (int i = 0; i < devices; ++i) {
                const TestDataRow row = deviceRow(i);
                records << row.record(dataSetXmlKindOfType(DeviceData::kTypeName));
                builder.takeRow(DeviceData::kTypeName, row);
            }
            builder.reply(response, "test reply failed");
        }
        QCOMPARE(response.status(), 200);
        QCOMPARE(response.hasBodySource(), streamed);
        // Plain pieces held within the budget until they are taken.
        const qsizetype held = plainBodies.held();
        QCOMPARE(held > 0, streamed && !gzip && budget > 0);
        QVERIFY(held <= budget);
        QCOMPARE(header(response, "content-encoding"), gzip ? QByteArray("gzip") : QByteArray());
        const QByteArray expected = dataSet(records);
        // Plain as a whole where the budget has room, else plain in part.
        if (held > 0)
            QCOMPARE(held >= expected.size(), budget >= 2 * expected.size());
        QByteArray body = bodyOf(response);
        QCOMPARE(plainBodies.held(), qsizetype(0));
        if (gzip) {
            QByteArray packed;
            QVERIFY(gzipCompress(expected, packed));
            QVERIFY(body == packed);
            return;
        }
        QCOMPARE(body.size(), expected.size());
        QVERIFY(body == expected);
    }

    // A value XML cannot carry makes the reply a 500, large or small; the
    // plain pieces made before it go back to the budget.
    void valueXmlCannotCarryIsFailure_data()
    {
        QTest::addColumn<int>("devices");
        QTest::newRow("small") << 3;
        QTest::newRow("large") << 40;
    }

    void valueXmlCannotCarryIsFailure()
    {
        QFETCH(int, devices);
        PlainBodyBudget plainBodies(64 * 1024 * 1024);
        HttpResponse response;
        {
            DataSetReplyBuilder builder({}, kLargeRead, plainBodies);
            for (int i = 0; i < devices; ++i) {
                TestDataRow row = deviceRow(i);
                if (i == devices - 1)
                    row.bytes[DeviceData::e_ip] = "bell\x07";
                builder.takeRow(DeviceData::kTypeName, row);
            }
            QTest::ignoreMessage(QtDebugMsg, "test reply failed");
            builder.reply(response, "test reply failed");
        }
        QCOMPARE(response.status(), 500);
        QVERIFY(!response.hasBodySource());
        QVERIFY(response.body().isEmpty());
        QCOMPARE(plainBodies.held(), qsizetype(0));
    }

    // A body let go before it is sent gives its plain pieces back.
    void bodyLetGoGivesItsPiecesBack()
    {
        PlainBodyBudget plainBodies(64 * 1024 * 1024);
        HttpResponse response;
        DataSetReplyBuilder builder({}, kLargeRead, plainBodies);
        for (int i = 0; i < 40; ++i)
            builder.takeRow(DeviceData::kTypeName, deviceRow(i));
        builder.reply(response, "test reply failed");
        QVERIFY(plainBodies.held() > 0);
        std::unique_ptr<HttpBodySource> source = response.takeBodySource();
        QByteArray piece;
        QCOMPARE(source->next(piece), HttpBodySource::Step::Piece);
        source.reset();
        QCOMPARE(plainBodies.held(), qsizetype(0));
    }
};

QTEST_GUILESS_MAIN(TestDataSetReplyBuilder)
#include "tst_datasetreplybuilder.moc"
