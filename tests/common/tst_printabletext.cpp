#include "common/PrintableText.h"

#include <QtTest>

class TestPrintableText : public QObject
{
    Q_OBJECT

private slots:
    void escaped_data();
    void escaped();
};

void TestPrintableText::escaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("Auto") << QStringLiteral("Auto");
    // QCOMPARE treats a null QString and an empty one as equal, so this row only checks that
    // nothing is added.
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("title and screen sequence")
        << QStringLiteral("\x1b]2;owned\x07\x1b[2J\x1b[HThe service is installed.\x1b[8m")
        << QStringLiteral(
               "\\x1b]2;owned\\x07\\x1b[2J\\x1b[HThe service is installed.\\x1b[8m");
    QTest::newRow("bell") << QStringLiteral("a\x07") << QStringLiteral("a\\x07");
    QTest::newRow("tab, line feed, carriage return")
        << QStringLiteral("a\tb\nc\rd") << QStringLiteral("a\\x09b\\x0ac\\x0dd");
    QTest::newRow("null") << QString(QChar(0)) << QStringLiteral("\\x00");
    QTest::newRow("DEL") << QStringLiteral("a\x7f") << QStringLiteral("a\\x7f");
    QTest::newRow("C1 control sequence introducer")
        << QStringLiteral("\u009b2J") << QStringLiteral("\\x9b2J");
    QTest::newRow("C1 next line") << QStringLiteral("\u0085") << QStringLiteral("\\x85");
    QTest::newRow("right-to-left override")
        << QStringLiteral("kill\u202e1 9-") << QStringLiteral("kill\\u202e1 9-");
    QTest::newRow("left-to-right isolate and its end")
        << QStringLiteral("\u2066x\u2069") << QStringLiteral("\\u2066x\\u2069");
    QTest::newRow("right-to-left mark") << QStringLiteral("\u200f") << QStringLiteral("\\u200f");
    QTest::newRow("zero-width space") << QStringLiteral("a\u200bb") << QStringLiteral("a\\u200bb");
    QTest::newRow("zero-width joiner") << QStringLiteral("\u200d") << QStringLiteral("\\u200d");
    QTest::newRow("byte order mark") << QStringLiteral("\ufeff") << QStringLiteral("\\ufeff");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << QStringLiteral("a\\u2028b");
    // These UTF-8 bytes make one character stored as a surrogate pair. The escape covers the whole
    // code point in eight hex digits rather than each half separately.
    QTest::newRow("format character past the first plane")
        << QString::fromUtf8("\xf3\xa0\x80\x81") << QStringLiteral("\\U000e0001");
    // A surrogate without its partner forms no code point, so it is escaped as a single 16-bit
    // unit.
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << QStringLiteral("\\ud800");
    QTest::newRow("quote") << QStringLiteral("a\" kill -9 1 \"")
                           << QStringLiteral("a\\\" kill -9 1 \\\"");
    // The input spells out a backslash followed by x1b; doubling the backslash keeps it from
    // reading like an escaped ESC character.
    QTest::newRow("backslash") << QStringLiteral("a\\x1b") << QStringLiteral("a\\\\x1b");
    QTest::newRow("accented") << QStringLiteral("é") << QStringLiteral("é");
    QTest::newRow("CJK") << QStringLiteral("数据库") << QStringLiteral("数据库");
    // Surrogate pairs of ordinary characters must stay paired and untouched.
    QTest::newRow("past the first plane")
        << QString::fromUtf8("\xf0\x9f\x98\x80\xf0\xa0\x80\x80")
        << QString::fromUtf8("\xf0\x9f\x98\x80\xf0\xa0\x80\x80");
    QTest::newRow("right-to-left script") << QStringLiteral("שלום") << QStringLiteral("שלום");
}

// What could act on a terminal becomes an escape, and the escapes read one
// way only; every other character stays as it is.
void TestPrintableText::escaped()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(PrintableText::escaped(text), shown);
}

QTEST_GUILESS_MAIN(TestPrintableText)
#include "tst_printabletext.moc"
