/*
 * Qt Test cases for UpgradeServerSettings as read from the Upgrade group of the program's INI
 * file. init makes a temporary environment and points ConfigHandler's program folder at it, so
 * each test starts without settings. _write stores one key at a time, and the tests then call
 * fromSettings and compare its fields with the defaults or with the written values. Further cases
 * check which host name a fallback address is verified against, and that staging depends on a
 * marker file in the current directory.
 */
#include "common/ConfigHandler.h"
#include "tests/support/TempEnvironment.h"
#include "upgrade/UpgradeServerSettings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

class TestUpgradeSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void absentKeysGiveDefaults();
    void keysAreRead();
    void badNumberKeepsDefault_data();
    void badNumberKeepsDefault();
    void fallbackVerifiedAgainstHostName();
    void stagingMarkerInCurrentDirectory();

private:
    void _write(const QString &key, const QString &value);

    std::unique_ptr<TempEnvironment> m_env;
};

void TestUpgradeSettings::init()
{
    m_env = std::make_unique<TempEnvironment>();
    // Each test's settings file and staging marker then live under the fresh temporary root.
    ConfigHandler::setProgramFolder(m_env->root());
}

void TestUpgradeSettings::cleanup()
{
    // Resetting removes the temporary environment before the next init makes a new one.
    m_env.reset();
}

void TestUpgradeSettings::_write(const QString &key, const QString &value)
{
    QSettings ini(ConfigHandler::path(false), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Upgrade/") + key, value);
    // Syncing before the status check makes a failed write fail the test, instead of letting it
    // quietly test the defaults.
    ini.sync();
    QCOMPARE(ini.status(), QSettings::NoError);
}

void TestUpgradeSettings::absentKeysGiveDefaults()
{
    const UpgradeServerSettings settings = UpgradeServerSettings::fromSettings();
    const UpgradeServerSettings defaults = UpgradeServerSettings::defaults();
    QCOMPARE(settings.productionHost, defaults.productionHost);
    QCOMPARE(settings.productionFallback, defaults.productionFallback);
    QCOMPARE(settings.stagingHost, defaults.stagingHost);
    QCOMPARE(settings.stagingFallback, defaults.stagingFallback);
    QCOMPARE(settings.requestTimeoutMs, UpgradeServerSettings::kDefaultRequestTimeoutMs);
    QCOMPARE(settings.maxInstallerBytes, UpgradeServerSettings::kDefaultMaxInstallerBytes);
    // Every default is a usable https base.
    for (bool staging : {false, true}) {
        QVERIFY(settings.base(staging, false).isValid());
        QVERIFY(settings.base(staging, true).isValid());
    }
}

void TestUpgradeSettings::keysAreRead()
{
    _write(QStringLiteral("UpdateServer"), QStringLiteral("https://updates.example.net"));
    _write(QStringLiteral("UpdateServerFallback"), QStringLiteral("https://192.0.2.1:8443"));
    _write(QStringLiteral("StagingUpdateServer"), QStringLiteral("https://staging.example.net"));
    _write(QStringLiteral("StagingUpdateServerFallback"), QStringLiteral("https://192.0.2.2"));
    _write(QStringLiteral("UpdateRequestTimeout"), QStringLiteral("4500"));
    // 6000000000 is past the range of a 32-bit int, so this shows the size limit is read as a
    // 64-bit value.
    _write(QStringLiteral("UpdateMaxInstallerSize"), QStringLiteral("6000000000"));

    const UpgradeServerSettings settings = UpgradeServerSettings::fromSettings();
    QCOMPARE(settings.base(false, false), QUrl(QStringLiteral("https://updates.example.net")));
    QCOMPARE(settings.base(false, true), QUrl(QStringLiteral("https://192.0.2.1:8443")));
    QCOMPARE(settings.base(true, false), QUrl(QStringLiteral("https://staging.example.net")));
    QCOMPARE(settings.base(true, true), QUrl(QStringLiteral("https://192.0.2.2")));
    QCOMPARE(settings.requestTimeoutMs, 4500);
    QCOMPARE(settings.maxInstallerBytes, Q_INT64_C(6000000000));
}

void TestUpgradeSettings::badNumberKeepsDefault_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // Zero, negative and non-numeric values for each of the two keys make 6 rows.
    for (const char *key : {"UpdateRequestTimeout", "UpdateMaxInstallerSize"}) {
        QTest::addRow("%s zero", key) << QString::fromLatin1(key) << QStringLiteral("0");
        QTest::addRow("%s negative", key) << QString::fromLatin1(key) << QStringLiteral("-5");
        QTest::addRow("%s text", key) << QString::fromLatin1(key) << QStringLiteral("soon");
    }
}

void TestUpgradeSettings::badNumberKeepsDefault()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    _write(key, value);
    const UpgradeServerSettings settings = UpgradeServerSettings::fromSettings();
    // Both fields are checked in every row, so a rejected value in one key must leave both at
    // their defaults.
    QCOMPARE(settings.requestTimeoutMs, UpgradeServerSettings::kDefaultRequestTimeoutMs);
    QCOMPARE(settings.maxInstallerBytes, UpgradeServerSettings::kDefaultMaxInstallerBytes);
}

void TestUpgradeSettings::fallbackVerifiedAgainstHostName()
{
    UpgradeServerSettings settings;
    settings.productionHost = QStringLiteral("https://updates.example.net:8443");
    // The fallback is an IP address, yet verifyName(false) gives the main production host name
    // with its port dropped.
    settings.productionFallback = QStringLiteral("https://192.0.2.1");
    settings.stagingHost = QStringLiteral("https://staging.example.net");
    QCOMPARE(settings.verifyName(false), QStringLiteral("updates.example.net"));
    // Staging has no fallback set here, and its verify name still comes from its main host.
    QCOMPARE(settings.verifyName(true), QStringLiteral("staging.example.net"));
}

void TestUpgradeSettings::stagingMarkerInCurrentDirectory()
{
    // The current directory is restored before any QVERIFY, because a failing QVERIFY returns
    // early and would leave the directory changed for later tests.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_env->root()));
    const bool without = UpgradeServerSettings::stagingRequested();
    QFile marker(m_env->root() + QStringLiteral("/enable_debug"));
    // The marker is created empty; only its presence counts.
    const bool made = marker.open(QIODevice::WriteOnly);
    marker.close();
    const bool with = UpgradeServerSettings::stagingRequested();
    QDir::setCurrent(previous);

    QVERIFY(made);
    QVERIFY(!without);
    QVERIFY(with);
}

QTEST_GUILESS_MAIN(TestUpgradeSettings)
#include "tst_upgradesettings.moc"
