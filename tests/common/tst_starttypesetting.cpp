/*
 * Tests StartTypeSetting, which reads the DaemonStartType value. parse accepts Auto or Manual in
 * any case and with blanks around them, and text writes the word back. excerpt shortens a rejected
 * value to one short escaped line, and errorText puts that excerpt into a message naming the ini
 * file. parse and text are checked together, and so are excerpt and errorText, so every row
 * exercises both halves of each pair.
 */
#include "common/StartTypeSetting.h"

#include <QtTest>

class TestStartTypeSetting : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void errorNamesTheValueAndTheIni();
    void excerptIsShortAndOneLine_data();
    void excerptIsShortAndOneLine();
};

void TestStartTypeSetting::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");
    QTest::newRow("Auto") << "Auto" << int(StartTypeSetting::Automatic);
    QTest::newRow("auto") << "auto" << int(StartTypeSetting::Automatic);
    QTest::newRow("AUTO") << "AUTO" << int(StartTypeSetting::Automatic);
    QTest::newRow("Manual") << "Manual" << int(StartTypeSetting::Manual);
    QTest::newRow("manual") << "manual" << int(StartTypeSetting::Manual);
    QTest::newRow("padded") << " Manual " << int(StartTypeSetting::Manual);
    QTest::newRow("tab and line end") << "\tAuto\n" << int(StartTypeSetting::Automatic);
    QTest::newRow("empty") << "" << int(StartTypeSetting::Invalid);
    QTest::newRow("blanks only") << "   " << int(StartTypeSetting::Invalid);
    // Automatic is the name of the enum value, not an accepted word.
    QTest::newRow("Automatic") << "Automatic" << int(StartTypeSetting::Invalid);
    QTest::newRow("1") << "1" << int(StartTypeSetting::Invalid);
    QTest::newRow("two words") << "Manual Auto" << int(StartTypeSetting::Invalid);
}

// Case and blanks aside, only the two words count; the text written back
// is the word itself.
void TestStartTypeSetting::parse()
{
    QFETCH(QString, text);
    QFETCH(int, type);
    const StartTypeSetting::Type parsed = StartTypeSetting::parse(text);
    QCOMPARE(int(parsed), type);
    if (parsed != StartTypeSetting::Invalid)
        QCOMPARE(StartTypeSetting::text(parsed).compare(text.trimmed(), Qt::CaseInsensitive), 0);
    else
        QVERIFY(StartTypeSetting::text(parsed).isEmpty());
}

void TestStartTypeSetting::errorNamesTheValueAndTheIni()
{
    // The value is quoted, and the path appears exactly as given.
    QCOMPARE(
        StartTypeSetting::errorText(QStringLiteral("1"), QStringLiteral("/x/pylo_public.ini")),
        QStringLiteral(
            "DaemonStartType in /x/pylo_public.ini is \"1\", which is neither Auto nor Manual"));
}

void TestStartTypeSetting::excerptIsShortAndOneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString cut = QStringLiteral("\u2026 (%1 characters in all)");
    QTest::newRow("short") << "Automatic" << "Automatic";
    QTest::newRow("80 characters") << QString(80, u'x') << QString(80, u'x');
    // The first 80 characters are kept, and the suffix gives the full count of 900000.
    QTest::newRow("900,000 characters") << QString(900000, u'x') << QString(80, u'x') + cut.arg(900000);
    // QSettings takes the ini's next lines into a value whose quote is
    // never closed; they are not the start type, and a password may be among them.
    const QString unclosed = QStringLiteral("Auto\nport=8080\n[System]\nPrivateUserPassword=Secret123\n");
    QTest::newRow("unclosed quote") << unclosed << "Auto" + cut.arg(unclosed.size());
    // A carriage return also ends the first line; 6 is the length of the whole input.
    QTest::newRow("carriage return") << "Auto\rx" << "Auto" + cut.arg(6);
    // This value is short and on one line, yet ESC is still escaped, with no cut suffix.
    QTest::newRow("control characters") << "\x1b[2J" << "\\x1b[2J";
    // 79 x's, one character stored as two UTF-16 units, then y: 82 units in all. Keeping 80 units
    // would split the pair, so the cut falls after the 79 x's, and the count is given in UTF-16
    // units.
    const QString beyondFirstPlane = QString(79, u'x') + QStringLiteral("\U0001F600") + QStringLiteral("y");
    QTest::newRow("pair at the cut") << beyondFirstPlane << QString(79, u'x') + cut.arg(82);
}

// At most 80 characters of the value's first line, escaped; a cut says so.
void TestStartTypeSetting::excerptIsShortAndOneLine()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(StartTypeSetting::excerpt(text), shown);
    // errorText quotes the excerpt rather than the raw value, so each row also checks the message.
    QCOMPARE(StartTypeSetting::errorText(text, QStringLiteral("/x/pylo.ini")),
             QStringLiteral("DaemonStartType in /x/pylo.ini is \"%1\", which is neither Auto nor Manual").arg(shown));
}

QTEST_GUILESS_MAIN(TestStartTypeSetting)
#include "tst_starttypesetting.moc"
