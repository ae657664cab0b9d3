/*
 * Checks how InstalledServiceTarget reads the installed service's port from the settings-owner
 * record in a temporary system root, and how it decides whether a host names this machine. init
 * gives each case a fresh TempEnvironment with its system root created, and cleanup drops it, so
 * no record carries over between cases. Records written through SettingsOwnerRecord give their
 * port back, while hand-written malformed records must give 0.
 */
#include "app/login/InstalledServiceTarget.h"

#include "service/SettingsOwnerRecord.h"
#include "servicecontrol/SettingsOwnerNotice.h"
#include "tests/support/TempEnvironment.h"

#include <QFile>
#include <QtTest>

#include <memory>
#include <optional>

#include <unistd.h>

// The installed service is told by the port root records with the
// settings' owner, which every account reads alike; a record that gives no
// usable port names no installed service.
class TestInstalledServiceTarget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rootsRecordGivesThePort_data();
    void rootsRecordGivesThePort();
    void otherRecordsGiveNoPort_data();
    void otherRecordsGiveNoPort();
    void thisMachineIsKnown_data();
    void thisMachineIsKnown();

private:
    QString recordPath() const
    {
        // The record file's path inside the temporary system root.
        return m_env->systemRoot() + QLatin1Char('/') + SettingsOwnerNotice::recordName();
    }

    std::unique_ptr<TempEnvironment> m_env;
};

void TestInstalledServiceTarget::init()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    QVERIFY(QDir().mkpath(m_env->systemRoot()));
}

void TestInstalledServiceTarget::cleanup()
{
    m_env.reset();
}

void TestInstalledServiceTarget::rootsRecordGivesThePort_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("a port") << 29200;
    QTest::newRow("the highest port") << 65535;
    // A written port of 0 reads back as 0, the same value an absent or malformed record gives.
    QTest::newRow("no port known") << 0;
}

// As root's copies write it: the owner read back as root reads it, the
// port as every account's management program reads it.
void TestInstalledServiceTarget::rootsRecordGivesThePort()
{
    QFETCH(int, port);
    SettingsOwnerRecord record(m_env->systemRoot(), SettingsOwnerNotice::recordName());
    // Written with this process's effective uid; a failed write shows the record's own error text.
    QVERIFY2(record.write(::geteuid(), port), qPrintable(record.errorText()));
    QCOMPARE(InstalledServiceTarget::installedPort(), port);
    std::optional<uid_t> owner;
    QVERIFY2(record.read(owner), qPrintable(record.errorText()));
    QCOMPARE(owner, std::optional<uid_t>(::geteuid()));
    // The record names this account because the uid written was geteuid.
    QVERIFY(SettingsOwnerNotice::namesThisAccount(m_env->systemRoot()));
}

void TestInstalledServiceTarget::otherRecordsGiveNoPort_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("an owner alone, as earlier copies wrote it") << QByteArray("1000\n");
    // 65536 is one past the largest port number, so it must be rejected.
    QTest::newRow("a port past the last") << QByteArray("1000\n65536\n");
    QTest::newRow("a port that is no number") << QByteArray("1000\nhttps\n");
    QTest::newRow("no owner") << QByteArray("someone\n29200\n");
    QTest::newRow("empty") << QByteArray();
}

void TestInstalledServiceTarget::otherRecordsGiveNoPort()
{
    QFETCH(QByteArray, content);
    // No record exists at the start of each case, and that also gives 0.
    QCOMPARE(InstalledServiceTarget::installedPort(), 0);
    QFile record(recordPath());
    QVERIFY(record.open(QIODevice::WriteOnly));
    // The whole content must reach the file before installedPort reads it.
    QCOMPARE(record.write(content), qint64(content.size()));
    record.close();
    QCOMPARE(InstalledServiceTarget::installedPort(), 0);
}

void TestInstalledServiceTarget::thisMachineIsKnown_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("thisMachine");
    QTest::newRow("localhost") << "LocalHost" << true;
    QTest::newRow("IPv4 loopback") << "127.0.0.1" << true;
    QTest::newRow("another IPv4 loopback address") << "127.0.0.2" << true;
    QTest::newRow("IPv6 loopback") << "::1" << true;
    QTest::newRow("an address for documentation") << "192.0.2.1" << false;
    QTest::newRow("another host's name") << "db.example.invalid" << false;
}

void TestInstalledServiceTarget::thisMachineIsKnown()
{
    QFETCH(QString, host);
    QFETCH(bool, thisMachine);
    QCOMPARE(InstalledServiceTarget::isThisMachine(host), thisMachine);
}

QTEST_GUILESS_MAIN(TestInstalledServiceTarget)
#include "tst_installedservicetarget.moc"
