#include "app/pages/DescriptionText.h"

#include <QtTest>

// Descriptions are stored and sent as written; the misspelling of the one
// the storage writes for power users is not shown, and an edit that leaves
// the shown text alone stores the text as it was.
class TestDescriptionText : public QObject
{
    Q_OBJECT

private slots:
    void shownAndStored_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("the storage's power user") << "This user has privilidges to manage DB Server"
                                                  << "This user has privileges to manage DB Server";
        QTest::newRow("the service link's power user") << "This user has management privilidges."
                                                       << "This user has management privileges.";
        QTest::newRow("any other") << "Night shift" << "Night shift";
        QTest::newRow("empty") << "" << "";
    }

    void shownAndStored()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(DescriptionText::shown(stored), shown);
        // Left as shown: stored as it was.
        QCOMPARE(DescriptionText::toStore(shown, stored), stored);
        // Changed: stored as typed, spelling included.
        QCOMPARE(DescriptionText::toStore(QStringLiteral("Day shift"), stored), QStringLiteral("Day shift"));
    }
};

QTEST_GUILESS_MAIN(TestDescriptionText)
#include "tst_descriptiontext.moc"
