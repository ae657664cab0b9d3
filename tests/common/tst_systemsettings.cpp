/*
 * Checks how SystemSettings keeps its secrets (the encryption key table, two passwords and the
 * credential salt) in the System group of the public ini. Values are made on first need, kept
 * owner-only and read back on later calls, while malformed or unreachable storage falls back to
 * the default table or to an empty result. Before each test, init makes a fresh TempEnvironment,
 * points ConfigHandler at a program folder below it with the local scope off, and builds one
 * ConfigHandler; after that the public ini exists, which the failure tests rely on when they
 * remove it. The two file helpers read and write the System group directly, to plant values or to
 * check what was stored.
 */
#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "tests/support/SimultaneousRun.h"
#include "tests/support/TempEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {
// The QSettings object writes on destruction at the end of this scope, so the value is on disk
// before SystemSettings reads it.
void writeSystemValue(const QString &ini, const QString &key, const QString &value)
{
    QSettings settings(ini, QSettings::IniFormat);
    settings.setValue("System/" + key, value);
}

// A missing key gives an empty string.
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
        // Set before the ConfigHandler below is built, so that every path resolves inside the
        // temporary root.
        ConfigHandler::setProgramFolder(m_env->root() + "/program");
        ConfigHandler::setLocalScope(false);
        m_publicIni = m_env->publicDir() + "/pylo_public.ini";
        ConfigHandler handler;
    }

    void cleanup() { m_env.reset(); }

    void defaultKeyTableWhenNothingIsStored()
    {
        QCOMPARE(SystemSettings::encryptionKeyTable(), SystemSettings::defaultEncryptionKeyTable());
        QVERIFY(SystemSettings::isValidKeyTable(SystemSettings::defaultEncryptionKeyTable()));
    }

    // No password is built in: each installation makes its own on first
    // need, stores it owner-only and keeps it.
    void passwordsAreMadeOnceAndKept_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("private user") << "PrivateUserPassword";
        QTest::newRow("directory user") << "DirectoryUserPassword";
    }

    void passwordsAreMadeOnceAndKept()
    {
        QFETCH(QString, key);
        const auto password = [&key] {
            // Picks the accessor by key, so one body covers both rows.
            return key == "PrivateUserPassword" ? SystemSettings::privateUserPassword()
                                                : SystemSettings::directoryUserPassword();
        };
        QVERIFY(readSystemValue(m_publicIni, key).isEmpty());
        const QString made = password();
        QCOMPARE(made.size(), 24);
        QVERIFY2(QRegularExpression("^[A-Za-z0-9]+$").match(made).hasMatch(), "letters and digits only");
        QCOMPARE(readSystemValue(m_publicIni, key), made);
        QCOMPARE(password(), made);
        const QFile::Permissions others = QFile::ReadGroup | QFile::ReadOther;
        // The group and others read bits must both be clear.
        QCOMPARE(QFile::permissions(m_publicIni) & others, QFile::Permissions());

        // A second environment and handler act as another installation; the password drawn there
        // must differ from this one's.
        TempEnvironment other;
        ConfigHandler handler;
        const QString elsewhere = password();
        QCOMPARE(elsewhere.size(), 24);
        QVERIFY(elsewhere != made);
    }

    void bothPasswordsDiffer()
    {
        QVERIFY(SystemSettings::privateUserPassword() != SystemSettings::directoryUserPassword());
    }

    // Threads of one program asking at once all get the one stored value.
    void concurrentFirstUseAgrees()
    {
        constexpr int kThreads = 8;
        // Each thread writes only its own slot, so the list needs no lock.
        QStringList seen(kThreads);
        runSimultaneously(kThreads, [&seen](int i) { seen[i] = SystemSettings::privateUserPassword(); });
        const QString stored = readSystemValue(m_publicIni, "PrivateUserPassword");
        QCOMPARE(stored.size(), 24);
        QCOMPARE(seen, QStringList(kThreads, stored));
    }

    void passwordFailureIsEmpty()
    {
        // A folder put where the ini was leaves no file to read or write; both accessors then give
        // empty rather than a password that was never stored.
        QVERIFY(QFile::remove(m_publicIni));
        QVERIFY(QDir().mkdir(m_publicIni));
        QVERIFY(SystemSettings::privateUserPassword().isEmpty());
        QVERIFY(SystemSettings::directoryUserPassword().isEmpty());
    }

    void storedValuesWin()
    {
        writeSystemValue(m_publicIni, "PrivateUserPassword", "Other123");
        writeSystemValue(m_publicIni, "DirectoryUserPassword", "Dir45678");
        QByteArray table;
        // 32 distinct bytes, 253, 250 and so on down to 160, stored as hex text.
        for (int i = 0; i < 32; ++i)
            table.append(char(253 - i * 3));
        writeSystemValue(m_publicIni, "EncryptionKeyTable", QString::fromLatin1(table.toHex()));
        QCOMPARE(SystemSettings::privateUserPassword(), QString("Other123"));
        QCOMPARE(SystemSettings::directoryUserPassword(), QString("Dir45678"));
        // The stored table replaces the default.
        QCOMPARE(SystemSettings::encryptionKeyTable(), table);
    }

    // The secrets are kept in memory between reads: a change of the file,
    // by another program or in place, is read all the same.
    void changedSecretIsPickedUp_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("saved by another program") << false;
        QTest::newRow("rewritten in place, same size") << true;
    }

    void changedSecretIsPickedUp()
    {
        QFETCH(bool, inPlace);
        writeSystemValue(m_publicIni, "PrivateUserPassword", "FirstPw1");
        // An hour before now, so the file counts as written long ago.
        const QDateTime longAgo = QDateTime::currentDateTime().addSecs(-3600);
        const auto backdate = [this, &longAgo] {
            QFile file(m_publicIni);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
        };
        // Written long ago: the value read now is kept.
        backdate();
        QCOMPARE(SystemSettings::privateUserPassword(), QString("FirstPw1"));
        // The second read gives the same value.
        QCOMPARE(SystemSettings::privateUserPassword(), QString("FirstPw1"));

        if (inPlace) {
            QFile file(m_publicIni);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray content = file.readAll();
            // OtherPw2 is as long as FirstPw1, so the rewrite keeps the file size and the write
            // must return exactly that many bytes.
            const qint64 size = content.size();
            content.replace("FirstPw1", "OtherPw2");
            QVERIFY(file.seek(0));
            QCOMPARE(file.write(content), size);
        } else {
            writeSystemValue(m_publicIni, "PrivateUserPassword", "OtherPw2");
        }
        QCOMPARE(SystemSettings::privateUserPassword(), QString("OtherPw2"));
    }

    void malformedKeyTableFallsBack_data()
    {
        QTest::addColumn<QByteArray>("table");
        QByteArray valid = SystemSettings::defaultEncryptionKeyTable();
        QByteArray duplicate = valid;
        // Copying entry 6 onto entry 5 makes one index appear twice.
        duplicate[5] = duplicate[6];
        QByteArray outOfRange = valid;
        // 254 lies past the indices a valid table may hold.
        outOfRange[0] = char(254);
        // A valid table has exactly 32 bytes: 31 and 33 both fail.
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
        // An invalid stored table is ignored and the default is returned.
        QCOMPARE(SystemSettings::encryptionKeyTable(), SystemSettings::defaultEncryptionKeyTable());
    }

    void saltIsMadeOnceAndKept()
    {
        const QByteArray salt = SystemSettings::credentialSalt();
        QVERIFY(SystemSettings::isValidSalt(salt));
        // The salt is stored as Latin-1 text and read back unchanged.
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
        // Returned exactly as stored, punctuation included.
        QCOMPARE(SystemSettings::credentialSalt(), QByteArray("k#9~Zq!2p"));
    }

    void saltFailureIsEmpty()
    {
        QVERIFY(QFile::remove(m_publicIni));
        QVERIFY(QDir().mkdir(m_publicIni));
        QVERIFY(SystemSettings::credentialSalt().isEmpty());
    }

    // When the public ini cannot be made the programs fall back to the
    // program folder's template: it is shared by every installation and must
    // never receive a secret.
    void templateIniNeverReceivesASecret()
    {
        const QString programIni = m_env->root() + "/program/pylo.ini";
        const QByteArray shipped = "[listener]\nport=9443\n";
        QVERIFY(QDir().mkpath(m_env->root() + "/program"));
        QFile out(programIni);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(shipped);
        out.close();
        // The blocker is a plain file, so a PUBLIC folder below it cannot be made and the ini path
        // falls back to the program folder's template.
        QFile blocker(m_env->root() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        m_env->setVariable("PUBLIC", (m_env->root() + "/blocker/public").toLocal8Bit());
        QCOMPARE(ConfigHandler::path(false), programIni);

        QVERIFY(SystemSettings::credentialSalt().isEmpty());
        // Storing a salt into the template is refused outright.
        QVERIFY(!SystemSettings::storeCredentialSalt(programIni, "Abcdefgh1"));
        QVERIFY(SystemSettings::privateUserPassword().isEmpty());
        QFile in(programIni);
        QVERIFY(in.open(QIODevice::ReadOnly));
        // The template still holds exactly the bytes written above.
        QCOMPARE(in.readAll(), shipped);
    }
};

QTEST_GUILESS_MAIN(TestSystemSettings)
#include "tst_systemsettings.moc"
