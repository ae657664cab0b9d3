#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "tests/support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {
void writeSystemValue(const QString &ini, const QString &key, const QString &value)
{
    QSettings settings(ini, QSettings::IniFormat);
    settings.setValue("System/" + key, value);
}

QString readSystemValue(const QString &ini, const QString &key)
{
    return QSettings(ini, QSettings::IniFormat).value("System/" + key).toString();
}
}

class TestSystemSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempEnvironment> m_env;
    QString m_publicIni;

private slots:
    void init()
    {
        m_env = std::make_unique<TempEnvironment>();
        QVERIFY(m_env->isValid());
        ConfigHandler::setProgramFolder(m_env->root() + "/program");
        ConfigHandler::setLocalScope(false);
        m_publicIni = m_env->publicDir() + "/pylo_public.ini";
        ConfigHandler handler;
    }

    void cleanup() { m_env.reset(); }

    void defaultsWhenNothingIsStored()
    {
        QCOMPARE(SystemSettings::privateUserPassword(), QString("Quill583"));
        QCOMPARE(SystemSettings::directoryUserPassword(), QString("Lomb7960"));
        QCOMPARE(SystemSettings::encryptionKeyTable(), SystemSettings::defaultEncryptionKeyTable());
        QVERIFY(SystemSettings::isValidKeyTable(SystemSettings::defaultEncryptionKeyTable()));
    }

    void storedValuesWin()
    {
        writeSystemValue(m_publicIni, "PrivateUserPassword", "Other123");
        writeSystemValue(m_publicIni, "DirectoryUserPassword", "Dir45678");
        QByteArray table;
        for (int i = 0; i < 32; ++i)
            table.append(char(253 - i * 3));
        writeSystemValue(m_publicIni, "EncryptionKeyTable", QString::fromLatin1(table.toHex()));
        QCOMPARE(SystemSettings::privateUserPassword(), QString("Other123"));
        QCOMPARE(SystemSettings::directoryUserPassword(), QString("Dir45678"));
        QCOMPARE(SystemSettings::encryptionKeyTable(), table);
    }

    void malformedKeyTableFallsBack_data()
    {
        QTest::addColumn<QByteArray>("table");
        QByteArray valid = SystemSettings::defaultEncryptionKeyTable();
        QByteArray duplicate = valid;
        duplicate[5] = duplicate[6];
        QByteArray outOfRange = valid;
        outOfRange[0] = char(254);
        QTest::newRow("too short") << valid.left(31);
        QTest::newRow("too long") << valid + char(1);
        QTest::newRow("duplicate index") << duplicate;
        QTest::newRow("index past the header") << outOfRange;
    }

    void malformedKeyTableFallsBack()
    {
        QFETCH(QByteArray, table);
        QVERIFY(!SystemSettings::isValidKeyTable(table));
        writeSystemValue(m_publicIni, "EncryptionKeyTable", QString::fromLatin1(table.toHex()));
        QCOMPARE(SystemSettings::encryptionKeyTable(), SystemSettings::defaultEncryptionKeyTable());
    }

    void saltIsMadeOnceAndKept()
    {
        const QByteArray salt = SystemSettings::credentialSalt();
        QVERIFY(SystemSettings::isValidSalt(salt));
        QCOMPARE(readSystemValue(m_publicIni, "CredentialSalt").toLatin1(), salt);
        QCOMPARE(SystemSettings::credentialSalt(), salt);
        const QFile::Permissions others = QFile::ReadGroup | QFile::ReadOther;
        QCOMPARE(QFile::permissions(m_publicIni) & others, QFile::Permissions());

        // Another installation draws another salt.
        TempEnvironment other;
        ConfigHandler handler;
        QVERIFY(SystemSettings::credentialSalt() != salt);
    }

    void storedSaltIsUsedAsIs()
    {
        writeSystemValue(m_publicIni, "CredentialSalt", "k#9~Zq!2p");
        QCOMPARE(SystemSettings::credentialSalt(), QByteArray("k#9~Zq!2p"));
    }

    void saltFailureIsEmpty()
    {
        QVERIFY(QFile::remove(m_publicIni));
        QVERIFY(QDir().mkdir(m_publicIni));
        QVERIFY(SystemSettings::credentialSalt().isEmpty());
    }

    void systemScopeCopyCarriesTheSettings()
    {
        const QByteArray salt = SystemSettings::credentialSalt();
        writeSystemValue(m_publicIni, "PrivateUserPassword", "Other123");
        QVERIFY(ConfigHandler::syncToSystemScope());
        const QString work = m_env->systemRoot() + "/System32";
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work));
        ConfigHandler::setLocalScope(true);
        const QByteArray serviceSalt = SystemSettings::credentialSalt();
        const QString servicePassword = SystemSettings::privateUserPassword();
        ConfigHandler::setLocalScope(false);
        QDir::setCurrent(previous);
        QCOMPARE(serviceSalt, salt);
        QCOMPARE(servicePassword, QString("Other123"));
    }

    void systemScopeSaltSurvivesANewPublicIni()
    {
        const QByteArray salt = SystemSettings::credentialSalt();
        QVERIFY(ConfigHandler::syncToSystemScope());
        QVERIFY(QFile::remove(m_publicIni));
        ConfigHandler handler;
        QVERIFY(ConfigHandler::syncToSystemScope());
        QCOMPARE(SystemSettings::credentialSalt(), salt);
        const QString target = m_env->systemRoot() + "/System32/Pylo/Kestrum_DB_Server/pylo.ini";
        QCOMPARE(readSystemValue(target, "CredentialSalt").toLatin1(), salt);
    }
};

QTEST_GUILESS_MAIN(TestSystemSettings)
#include "tst_systemsettings.moc"
