/*
 * Checks that rows read through SqliteRows and SqliteRow on the raw sqlite3 handle match the Qt
 * driver's rows read through SqlRows. The text, the int value and whether that int conversion
 * succeeded must be the same for each value. byDriver and byRow each collect one ColumnReading per
 * row of column 0. compare runs byRow twice, asking for the raw bytes before and after the text,
 * so reading the text cannot be seen to change the bytes. Each literal is checked both as a bare
 * SELECT and after being stored in an untyped column. Further tests cover texts kept by a UTF-16
 * file, bound text values and a statement that cannot run.
 */
#include "StorageTestSupport.h"

#include "storage/SqlRows.h"
#include "storage/SqliteHandle.h"
#include "storage/SqliteRow.h"
#include "storage/SqliteRows.h"

#include <QtTest>

#include <optional>

namespace {
// What one column reads as, row by row, through the Qt driver and through
// SQLite's own interface.
struct ColumnReading
{
    // The value as text, its int conversion, and whether that conversion succeeded.
    QString text;
    int integer = 0;
    bool numeric = false;
};

// The driver's reading: SqlRows::text for the text and QVariant::toInt for the number, with
// numeric set only when toInt succeeds.
QList<ColumnReading> byDriver(const QSqlDatabase &db, const QString &select)
{
    QList<ColumnReading> readings;
    SqlRows::each(db, select, {}, [&](const QSqlQuery &row) {
        ColumnReading reading;
        reading.text = SqlRows::text(row, 0);
        reading.integer = row.value(0).toInt(&reading.numeric);
        readings << reading;
    });
    return readings;
}

// The column's bytes, none when the row hands the value over as text only.
using Bytes = std::optional<QByteArray>;

// `bytesFirst`: the column's bytes are looked at before its text (which
// may convert them), else after.
QList<ColumnReading> byRow(const QSqlDatabase &db, const QString &select, bool bytesFirst,
                           QList<Bytes> *plainBytes)
{
    QList<ColumnReading> readings;
    // The sqlite3 handle beneath the Qt connection; the row reader works on it directly.
    sqlite3 *const handle = SqliteHandle::of(db);
    const bool ran = SqliteRows::each(
        handle, select, {}, 1, SqliteRows::isUtf8Database(handle), [&](const SqliteRow &row) {
            QByteArrayView bytes;
            // Bytes are asked for here only on the bytes-first pass; false from utf8 means the row
            // offers the value as text only.
            bool hasBytes = bytesFirst && row.utf8(0, bytes);
            // Copied before text() runs, since reading the text may convert the stored value and
            // the bytes view would then change.
            const QByteArray before = hasBytes ? bytes.toByteArray() : QByteArray();
            ColumnReading reading;
            reading.text = row.text(0);
            reading.integer = row.integer(0, &reading.numeric);
            if (!bytesFirst)
                hasBytes = row.utf8(0, bytes);
            readings << reading;
            *plainBytes << (!hasBytes ? Bytes() : bytesFirst ? before : bytes.toByteArray());
        });
    // A failed run adds one "<failed>" reading, so the size or text comparison fails instead of an
    // empty list passing.
    if (!ran)
        readings << ColumnReading {QStringLiteral("<failed>")};
    return readings;
}

// Bytes that are well-formed UTF-8 of characters an XML document carries.
bool isPlainUtf8(const QByteArray &bytes)
{
    // Round-tripping through QString keeps the bytes only when they are well-formed UTF-8, since
    // bad sequences decode to U+FFFD. The overlong x'61C0AF62' fails this way. x'EFBFBE'
    // round-trips as U+FFFE but is excluded by the noncharacter check.
    const QString text = QString::fromUtf8(bytes);
    return text.toUtf8() == bytes && !text.contains(QChar(0xFFFE)) && !text.contains(QChar(0xFFFF));
}
}

// A row read through SQLite's own interface reads as the driver's row: the
// same texts and numbers, and bytes that are the text's UTF-8 wherever
// they are plain UTF-8.
class TestSqliteRow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<StorageTest::Inspector> m_db;

    // The driver's reading must have at least one row, so an empty result cannot make every
    // comparison pass.
    void compare(const QSqlDatabase &db, const QString &select)
    {
        const QList<ColumnReading> expected = byDriver(db, select);
        QVERIFY(!expected.isEmpty());
        for (bool bytesFirst : {true, false}) {
            QList<Bytes> plainBytes;
            const QList<ColumnReading> got = byRow(db, select, bytesFirst, &plainBytes);
            QCOMPARE(got.size(), expected.size());
            for (qsizetype i = 0; i < got.size(); ++i) {
                QCOMPARE(got.at(i).text, expected.at(i).text);
                QCOMPARE(got.at(i).numeric, expected.at(i).numeric);
                QCOMPARE(got.at(i).integer, expected.at(i).integer);
                // Bytes are compared only when offered and plain UTF-8; otherwise only text and
                // number must agree.
                if (plainBytes.at(i) && isPlainUtf8(*plainBytes.at(i)))
                    QCOMPARE(QString::fromUtf8(*plainBytes.at(i)), expected.at(i).text);
            }
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_db = std::make_unique<StorageTest::Inspector>(m_dir.filePath("rows.db"));
        QVERIFY(m_db->db().isOpen());
    }

    void cleanupTestCase() { m_db.reset(); }

    // Values cover NULL, ints at and past the 32-bit limit, doubles, texts that look numeric,
    // malformed UTF-8 made by casting blobs to text, and blobs.
    void readsAsTheDriver_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("null") << "NULL";
        QTest::newRow("integer") << "42";
        QTest::newRow("negative") << "-7";
        QTest::newRow("largest int") << "2147483647";
        QTest::newRow("past int") << "2147483648";
        QTest::newRow("smallest integer") << "-9223372036854775808";
        QTest::newRow("double") << "1.5";
        QTest::newRow("whole double") << "3.0";
        QTest::newRow("tenth") << "0.1";
        QTest::newRow("large double") << "1e20";
        QTest::newRow("negative zero") << "-0.0";
        QTest::newRow("text") << "'screen 10.0.0.1'";
        QTest::newRow("empty text") << "''";
        QTest::newRow("number text") << "'273'";
        QTest::newRow("number text with blanks") << "' 12 '";
        QTest::newRow("number text with letters") << "'12ab'";
        QTest::newRow("markup") << "'a&b<c>\"d'''";
        QTest::newRow("utf-8 text") << "'T\u00FCr \u65E5\u672C \U0001F600'";
        QTest::newRow("overlong") << "CAST(x'61C0AF62' AS TEXT)";
        QTest::newRow("stray continuation") << "CAST(x'618062' AS TEXT)";
        QTest::newRow("cut short") << "CAST(x'61E697' AS TEXT)";
        QTest::newRow("surrogate") << "CAST(x'EDA080' AS TEXT)";
        QTest::newRow("U+FFFE") << "CAST(x'EFBFBE' AS TEXT)";
        QTest::newRow("no lead") << "CAST(x'F8888080' AS TEXT)";
        QTest::newRow("control") << "CAST(x'610762' AS TEXT)";
        QTest::newRow("nul inside") << "CAST(x'610062' AS TEXT)";
        QTest::newRow("blob") << "x'414243'";
        QTest::newRow("utf-8 blob") << "x'C3BC'";
        QTest::newRow("bad blob") << "x'61FF62C0AF'";
        QTest::newRow("empty blob") << "x''";
    }

    void readsAsTheDriver()
    {
        QFETCH(QString, value);
        // First the literal as a bare expression, then the same value stored in a column with no
        // declared type, which SQLite keeps as given.
        compare(m_db->db(), "SELECT " + value);
        // Stored in a table, read back.
        QVERIFY(m_db->exec("DROP TABLE IF EXISTS stored"));
        QVERIFY(m_db->exec("CREATE TABLE stored (v)"));
        QVERIFY(m_db->exec("INSERT INTO stored VALUES (" + value + ")"));
        compare(m_db->db(), "SELECT v FROM stored");
    }

    // A file that stores texts as UTF-16 keeps a lone surrogate, which the
    // driver hands over as it is; the row reads that text, never one
    // converted through UTF-8.
    void utf16FileKeepsItsTexts()
    {
        StorageTest::Inspector file(m_dir.filePath("utf16.db"));
        // Set before any table exists, since SQLite fixes a file's text encoding once it has
        // content.
        QVERIFY(file.exec("PRAGMA encoding = 'UTF-16le'"));
        QVERIFY(file.exec("CREATE TABLE stored (v)"));
        QSqlQuery insert(file.db());
        QVERIFY(insert.prepare("INSERT INTO stored VALUES (?)"));
        // The lone surrogate U+D800 cannot be written as UTF-8, so it only survives in a UTF-16
        // file.
        insert.addBindValue(QString(QChar(0xD800)) + QStringLiteral("x \u00FC"));
        QVERIFY(insert.exec());
        QVERIFY(insert.exec("INSERT INTO stored VALUES ('plain')"));
        compare(file.db(), "SELECT v FROM stored");
        QList<Bytes> plainBytes;
        byRow(file.db(), "SELECT v FROM stored", true, &plainBytes);
        // On the UTF-16 file neither row offers bytes, not even the plain ASCII one.
        QCOMPARE(plainBytes, QList<Bytes>({Bytes(), Bytes()}));
    }

    void valuesAreBoundAsTexts()
    {
        QVERIFY(m_db->exec("DROP TABLE IF EXISTS named"));
        QVERIFY(m_db->exec("CREATE TABLE named (name TEXT, n)"));
        QVERIFY(m_db->exec("INSERT INTO named VALUES ('\u00FCber', 1), ('other', 2), ('12', 3)"));
        QStringList found;
        for (const QString &name : {QStringLiteral("\u00FCber"), QStringLiteral("12")}) {
            // Each name is bound as the only parameter; the rows found are 1 for the first name
            // and 3 for '12', in the order queried.
            QVERIFY(SqliteRows::each(SqliteHandle::of(m_db->db()),
                                     "SELECT n FROM named WHERE name = ?", {name}, 1, true,
                                     [&](const SqliteRow &row) { found << row.text(0); }));
        }
        QCOMPARE(found, QStringList({"1", "3"}));
    }

    void statementThatCannotRunFails()
    {
        int rows = 0;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SqliteRows::each query error"));
        // The missing table makes the statement fail: each returns false, logs the warning and
        // never calls the callback.
        QVERIFY(!SqliteRows::each(SqliteHandle::of(m_db->db()), "SELECT * FROM missing", {}, 1,
                                  true, [&](const SqliteRow &) { ++rows; }));
        QCOMPARE(rows, 0);
    }
};

QTEST_GUILESS_MAIN(TestSqliteRow)
#include "tst_sqliterow.moc"
