/*
 * Checks credentialsEqual, which compares a given credential with a stored one: only an exact
 * match counts, so a change of case, one changed digit, or one character more or fewer fails, two
 * empty texts match, and non-Latin text compares like any other.
 */
#include "storage/CredentialCompare.h"

#include <QtTest>

class TestCredentialCompare : public QObject
{
    Q_OBJECT

private slots:
    void compare_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("equal");
        // A 40-digit credential; each row changes one thing about it.
        const QString credential = "0123456789abcdef0123456789abcdef01234567";
        QTest::newRow("same") << credential << credential << true;
        QTest::newRow("case differs") << credential.toUpper() << credential << false;
        QTest::newRow("last digit") << credential.left(39) + "8" << credential << false;
        QTest::newRow("first digit") << "1" + credential.mid(1) << credential << false;
        QTest::newRow("prefix") << credential.left(39) << credential << false;
        QTest::newRow("longer") << credential + "0" << credential << false;
        QTest::newRow("empty given") << "" << credential << false;
        QTest::newRow("empty stored") << credential << "" << false;
        QTest::newRow("both empty") << "" << "" << true;
        QTest::newRow("non-latin") << QString::fromUtf8("pässwörd") << QString::fromUtf8("pässwörd") << true;
        QTest::newRow("non-latin differs") << QString::fromUtf8("pässwörd") << QString::fromUtf8("passwörd") << false;
    }

    void compare()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        QFETCH(bool, equal);
        QCOMPARE(credentialsEqual(given, stored), equal);
    }
};

QTEST_GUILESS_MAIN(TestCredentialCompare)
#include "tst_credentialcompare.moc"
