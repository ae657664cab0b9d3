#include "common/StartTypeSetting.h"

#include <QtTest>

class TestStartTypeSetting : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void errorNamesTheValueAndTheIni();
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
    QCOMPARE(
        StartTypeSetting::errorText(QStringLiteral("1"), QStringLiteral("/x/pylo_public.ini")),
        QStringLiteral(
            "DaemonStartType in /x/pylo_public.ini is \"1\", which is neither Auto nor Manual"));
}

QTEST_GUILESS_MAIN(TestStartTypeSetting)
#include "tst_starttypesetting.moc"
