/*
 * Checks the helpers in SystemHelpers against fixed cases: password complexity, version
 * comparison, environment lookups with their fallbacks, and reading a machine id. Each data-driven
 * check has a `_data` slot that adds the rows and a runner of the same name that fetches the
 * columns and compares one helper call with the expected value. The environment checks each make
 * their own TempEnvironment and change variables only through it.
 */
#include "common/SystemHelpers.h"
#include "tests/support/TempEnvironment.h"

#include <QFile>
#include <QtTest>

class TestSystemHelpers : public QObject
{
    Q_OBJECT

private slots:
    void passwordComplexity_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("complex");
        // Eight characters with a capital, a lower-case letter and a digit pass; each failing row
        // below drops one of these or is a character short.
        QTest::newRow("eight mixed") << "Abcdefg1" << true;
        QTest::newRow("long mixed") << "xY9xxxxxxxxxxxxxxx" << true;
        QTest::newRow("lower case only") << "abcdefg1" << false;
        QTest::newRow("no digit") << "Abcdefgh" << false;
        QTest::newRow("seven") << "Abcdef1" << false;
        QTest::newRow("empty") << "" << false;
        // Only an ASCII capital counts, so a leading Ä leaves the password without a capital.
        QTest::newRow("capital outside ascii") << QString::fromUtf8("Äbcdefg1") << false;
        // Counted in UTF-8 bytes: six characters, eight bytes.
        QTest::newRow("short in characters") << QString::fromUtf8("Aä1äbc") << true;
    }

    void passwordComplexity()
    {
        QFETCH(QString, password);
        QFETCH(bool, complex);
        QCOMPARE(isPasswordComplex(password), complex);
    }

    void compareVersions_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("notLower");
        QTest::newRow("equal") << "1.1.0.42" << "1.1.0.42" << true;
        QTest::newRow("offered newer") << "1.1.0.43" << "1.1.0.42" << false;
        QTest::newRow("own longer") << "1.2" << "1.2.5" << true;
        QTest::newRow("offered longer") << "1.2.5" << "1.2" << false;
        // An empty version on either side gives false, even against 1.0.
        QTest::newRow("empty first") << "" << "1.0" << false;
        QTest::newRow("empty second") << "1.0" << "" << false;
        // Gives true, so the part x ranks no higher than the 0 it is compared with.
        QTest::newRow("not a number") << "1.x.3" << "1.0.3" << true;
        QTest::newRow("double dots") << "1..2" << "1.2" << true;
        // Parts compare as numbers: 10 is above 9, so the second version is lower and the result
        // is false, where a text comparison would give true.
        QTest::newRow("numeric not textual") << "1.10" << "1.9" << false;
        QTest::newRow("only dots") << "..." << "1.0" << true;
        QTest::newRow("eleven parts, tenth differs") << "1.1.1.1.1.1.1.1.1.2.9" << "1.1.1.1.1.1.1.1.1.1.9" << false;
        // Only the first ten parts count: the eleventh parts differ, 9 against 1, yet the versions
        // compare as equal.
        QTest::newRow("parts past ten ignored") << "1.1.1.1.1.1.1.1.1.1.9" << "1.1.1.1.1.1.1.1.1.1.1" << true;
        QTest::newRow("thirty parts") << QString("1.").repeated(30) + "1" << QString("1.").repeated(30) + "1" << true;
    }

    void compareVersions()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, notLower);
        QCOMPARE(compareVersion(first, second), notLower);
    }

    void environmentLookup()
    {
        TempEnvironment env;
        QCOMPARE(environmentValue(EnvPublic), env.publicDir());
        QCOMPARE(environmentValue(EnvUserName), QString("pylo-test"));
        env.setVariable("LOCALAPPDATA", QByteArray("C:\\Users\\x\\AppData"));
        QCOMPARE(environmentValue(EnvLocalAppData), QString("C:\\Users\\x\\AppData"));
        // An unset variable gives an empty string rather than some default.
        env.setVariable("USERPROFILE", std::nullopt);
        QVERIFY(environmentValue(EnvUserProfile).isEmpty());
        // Codes with no variable behind them, here 5 and 1000, give an empty string.
        QVERIFY(environmentValue(5).isEmpty());
        QVERIFY(environmentValue(1000).isEmpty());
        // With both usual spellings unset, the lower-case name is still found.
        env.setVariable("SystemRoot", std::nullopt);
        env.setVariable("SYSTEMROOT", std::nullopt);
        env.setVariable("systemroot", QByteArray("C:\\Windows"));
        QCOMPARE(environmentValue(EnvSystemRoot), QString("C:\\Windows"));
    }

    void linuxDefaults()
    {
        TempEnvironment env;
        env.setVariable("USERNAME", std::nullopt);
        // The user name falls back from USERNAME to USER and then to LOGNAME, in that order.
        env.setVariable("USER", QByteArray("alice"));
        QCOMPARE(environmentValue(EnvUserName), QString("alice"));
        env.setVariable("USER", std::nullopt);
        env.setVariable("LOGNAME", QByteArray("bob"));
        QCOMPARE(environmentValue(EnvUserName), QString("bob"));
        env.setVariable("SystemRoot", std::nullopt);
        // With SystemRoot unset, the fixed default is used.
        QCOMPARE(environmentValue(EnvSystemRoot), QString("/var/lib/pylo"));
        // An empty PUBLIC counts as unset, so the public folder becomes the pylo folder below
        // XDG_DATA_HOME.
        env.setVariable("PUBLIC", QByteArray());
        env.setVariable("XDG_DATA_HOME", (env.root() + "/data").toLocal8Bit());
        QCOMPARE(environmentValue(EnvPublic), env.root() + "/data/pylo");
    }

    void machineIdentifier()
    {
        TempEnvironment env;
        const QString file = env.root() + "/machine-id";
        // A missing file gives a null string, not only an empty one.
        QVERIFY(readMachineId(file).isNull());
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("0123456789abcdef0123456789abcdef\n");
        out.close();
        // The trailing newline is dropped from the id.
        QCOMPARE(readMachineId(file), QString("0123456789abcdef0123456789abcdef"));
        // Compared only where the system file exists, so the check is skipped on hosts without it.
        if (QFile::exists("/etc/machine-id"))
            QCOMPARE(getMachineGUID(), readMachineId("/etc/machine-id"));
    }
};

QTEST_GUILESS_MAIN(TestSystemHelpers)
#include "tst_systemhelpers.moc"
