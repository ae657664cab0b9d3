/*
 * Tests the conversions between internal error codes, HTTP statuses and reason texts, and between
 * operation codes and their short names. Codes 0 to 2 become 200, and each negative code with a
 * status of its own maps there and back unchanged. Every other code falls to 500, which maps back
 * to -1.
 */
#include "model/StatusCodes.h"

#include <QtTest>

class TestStatusCodes : public QObject
{
    Q_OBJECT

private slots:
    void codeToStatus_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("codeBack");
        // For example -4 gives 409 "Conflict" and returns as -4, while -5 gives 500 and returns as
        // -1, so that error's identity is lost.
        const struct { int code, status; const char *text; int back; } rows[] = {
            {2, 200, "", 0},          {1, 200, "", 0},
            {0, 200, "", 0},          {-1, 500, "Internal Server Error", -1},
            {-2, 500, "Internal Server Error", -1}, {-3, 500, "Internal Server Error", -1},
            {-4, 409, "Conflict", -4}, {-5, 500, "Internal Server Error", -1},
            {-6, 403, "Forbidden", -6}, {-7, 500, "Internal Server Error", -1},
            {-8, 401, "Unauthorized", -8}, {-9, 500, "Internal Server Error", -1},
            {-10, 500, "Internal Server Error", -1}, {-11, 404, "Not Found", -11},
            {-12, 501, "Not Implemented", -12}, {-13, 413, "Entity Too Large", -13},
            {-14, 503, "Service Unavailable", -14}, {-15, 500, "Internal Server Error", -1},
            {3, 500, "Internal Server Error", -1},
        };
        for (const auto &r : rows)
            QTest::addRow("%d", r.code) << r.code << r.status << QByteArray(r.text) << r.back;
    }

    void codeToStatus()
    {
        QFETCH(int, code);
        QFETCH(int, status);
        QFETCH(QByteArray, text);
        QFETCH(int, codeBack);
        QCOMPARE(errorCodeToStatus(code), status);
        QCOMPARE(statusText(status), text);
        QCOMPARE(statusToErrorCode(status), codeBack);
    }

    void otherStatuses_data()
    {
        QTest::addColumn<int>("status");
        // Includes 0 and success statuses other than 200, none of which are in the table.
        for (int s : {201, 204, 302, 400, 418, 502, 599, 0})
            QTest::addRow("%d", s) << s;
    }

    void otherStatuses()
    {
        QFETCH(int, status);
        // Any status outside the table maps back to -7 and reads "Unknown Error".
        QCOMPARE(statusToErrorCode(status), -7);
        QCOMPARE(statusText(status), QByteArray("Unknown Error"));
    }

    // Operation codes 0 to 4 have names that convert in both directions.
    void optCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("CU") << 0 << "CU";
        QTest::newRow("W") << 1 << "W";
        QTest::newRow("D") << 2 << "D";
        QTest::newRow("DALL") << 3 << "DALL";
        QTest::newRow("CHK") << 4 << "CHK";
    }

    void optCodes()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        QCOMPARE(optCodeName(code), name);
        QCOMPARE(optCodeFromName(name), code);
    }

    // optCodeName returns a null string outside 0 to 4, and optCodeFromName needs an exact match,
    // so other case, surrounding spaces or empty or null text give -1.
    void unknownOptCodes()
    {
        QVERIFY(optCodeName(5).isNull());
        QVERIFY(optCodeName(-1).isNull());
        for (const char *name : {"cu", " W", "", "W ", "dall"})
            QCOMPARE(optCodeFromName(QString::fromLatin1(name)), -1);
        QCOMPARE(optCodeFromName(QString()), -1);
    }
};

QTEST_GUILESS_MAIN(TestStatusCodes)
#include "tst_statuscodes.moc"
