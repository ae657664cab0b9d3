/*
 * Checks the message table behind Messages::instance()->text(). Chosen entries are compared with
 * their exact English text. Entry 53 is the single entry that is empty but not null, and every
 * number from 104 up gives null. The tests also show which entries go through translation. A local
 * QTranslator subclass adds a "T:" prefix to every text looked up in the "Messages" context, so a
 * prefixed result shows that the translation call was made. Messages::setTable switches a table
 * shared by the whole process, so cleanup has to restore it after each test.
 */
#include "common/Messages.h"

#include <QCoreApplication>
#include <QTranslator>
#include <QtTest>

namespace {
// Marks every text that went through the translation call of "Messages".
class MarkingTranslator : public QTranslator
{
public:
    // Disambiguation and plural count are ignored. A null result for any other context lets Qt
    // fall back to the source text.
    QString translate(const char *context, const char *sourceText, const char *,
                      int) const override
    {
        if (qstrcmp(context, "Messages") != 0)
            return QString();
        return QStringLiteral("T:") + QString::fromUtf8(sourceText);
    }
    // QTranslator reports itself empty when no translation file was loaded; this one loads none,
    // so it reports content instead.
    bool isEmpty() const override { return false; }
};
}

class TestMessages : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function, so the Controller table chosen in controllerTable never
    // carries over into a later test.
    void cleanup() { Messages::setTable(Messages::Table::Management); }

    void texts_data()
    {
        QTest::addColumn<uint>("number");
        QTest::addColumn<QString>("text");
        // The rows take the first and last entries and both neighbours of the empty entry 53, so a
        // shift around the gap or at either end shows up as a mismatch.
        QTest::newRow("first") << 0u << "Offline.";
        QTest::newRow("fail") << 4u << "Fail";
        QTest::newRow("before the empty one") << 52u << "Moderator settings are removed successfully.";
        QTest::newRow("after the empty one") << 54u << "Password doesn't match.";
        QTest::newRow("password rule") << 73u << "Password must have at least 8 characters, with A-Z, a-z and 0-9";
        QTest::newRow("guid rule")
            << 97u
            << "GUID must be 32 hexadecimal digits, or in the dashed form "
               "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, with or without braces";
        QTest::newRow("sync failure") << 79u << "Failed to sync data with DB Server";
        QTest::newRow("xml filter") << 92u << "*.xml";
        QTest::newRow("exit question") << 93u << "Do you want to exit this program?";
        QTest::newRow("invalid access") << 102u << "Invalid access";
        QTest::newRow("last") << 103u << "You must restart the program and login again";
    }

    void texts()
    {
        QFETCH(uint, number);
        QFETCH(QString, text);
        QCOMPARE(Messages::instance()->text(number), text);
    }

    void emptyEntryIsEmptyNotNull()
    {
        // Entry 53 exists but holds no text, so it is empty yet not null; numbers past the end
        // give null instead.
        const QString text = Messages::instance()->text(53);
        QVERIFY(text.isEmpty());
        QVERIFY(!text.isNull());
    }

    void everyEntryUpToTheEndHasText()
    {
        for (uint number = 0; number < 104; ++number) {
            if (number != 53)
                QVERIFY2(!Messages::instance()->text(number).isEmpty(), qPrintable(QString::number(number)));
        }
    }

    void pastTheEndIsNull_data()
    {
        QTest::addColumn<uint>("number");
        QTest::newRow("104") << 104u;
        QTest::newRow("1000") << 1000u;
        // The largest uint must still give null rather than reach an entry.
        QTest::newRow("largest") << std::numeric_limits<uint>::max();
    }

    void pastTheEndIsNull()
    {
        QFETCH(uint, number);
        QVERIFY(Messages::instance()->text(number).isNull());
    }

    void fileNameFillsTwoLines()
    {
        // Entry 62 keeps a %1 on its second line; after filling it, splitting at '\n' must leave
        // exactly the two lines.
        const QString text = Messages::instance()->text(62).arg("/tmp/a.xml");
        QCOMPARE(text.split('\n'), QStringList({"Cannot open file:", "/tmp/a.xml"}));
    }

    void translationCallExceptTwoEntries()
    {
        // Entry 4 comes back with the prefix, so it passes through the "Messages" context; entries
        // 53 and 92 come back bare, so they skip the translation call. The translator is removed
        // before any check, so a failed check leaves no translator installed.
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        const QString fail = Messages::instance()->text(4);
        const QString empty = Messages::instance()->text(53);
        const QString filter = Messages::instance()->text(92);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(fail, QString("T:Fail"));
        QCOMPARE(empty, QString(""));
        QCOMPARE(filter, QString("*.xml"));
    }

    void controllerTable()
    {
        const QString copyright = Messages::instance()->text(101);
        Messages::setTable(Messages::Table::Controller);
        Messages *messages = Messages::instance();
        QCOMPARE(messages->text(4), QString("Fail"));
        // Of the entries checked here, only entry 79 has different text in the two tables.
        QCOMPARE(messages->text(79), QString("Failed to sync data with Pylo Backend Server"));
        QCOMPARE(messages->text(93), QString("Do you want to exit this program?"));
        // One copyright line in both programs; the year comes from the version.
        QCOMPARE(messages->text(101), copyright);
        QVERIFY(copyright.contains(QLatin1String("%1")));
        // The Controller table stops before 102, while the Management table has text up to 103.
        QVERIFY(messages->text(102).isNull());
        QVERIFY(messages->text(103).isNull());
        QVERIFY(messages->text(53).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
