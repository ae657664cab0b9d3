/*
 * Exercises ConfigHandler, which creates, fills and reads the ini and SSL key pair a server uses,
 * and CertificateGenerator, which makes such a pair. init gives each test a fresh TempEnvironment:
 * a program folder that may hold a template ini and key pair, and a public folder where the
 * handler places pylo_public.ini. Constructing a ConfigHandler prepares the scope. It copies or
 * creates the ini, refills empty Daemon keys, and copies or generates the key pair, so most tests
 * lay out files first and then construct one. The helpers read files, list sorted ini keys, check
 * group and other mode bits, and ask OpenSSL whether a key fits its certificate.
 */
#include "common/CertificateGenerator.h"
#include "common/ConfigHandler.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QtTest>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace {
constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

// An unreadable or absent file gives an empty array, so it compares unequal to any expected
// non-empty content instead of stopping here.
QByteArray readAll(const QString &file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Parent folders are made first so files can go where no folder exists yet; a failed open is
// recorded as a test failure and returns from this helper only.
void writeFile(const QString &file, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(content);
}

// QSettings lists General keys bare and the others as "group/key"; sorting makes the list
// comparable with kCreatedKeys whatever the order in the file.
QStringList iniKeys(const QString &file)
{
    QSettings settings(file, QSettings::IniFormat);
    QStringList keys = settings.allKeys();
    keys.sort();
    return keys;
}

// The mode bits that matter for secrets: nobody but the owner.
bool ownerOnly(const QString &path)
{
    // Execute bits are included so the same check also fits folders, such as the public folder in
    // linuxDefaultsWithoutVariables.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                      | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    return (QFile::permissions(path) & others) == 0;
}

// Both PEM texts are parsed from memory. A match needs both to parse, the key to fit the
// certificate's public key, and the certificate's signature to verify under that key, which holds
// for a certificate self-signed with it. Placeholder text such as "shipped key" does not parse, so
// the result is false.
bool keyMatchesCertificate(const QString &certFile, const QString &keyFile)
{
    const QByteArray certPem = readAll(certFile);
    const QByteArray keyPem = readAll(keyFile);
    BIO *certBio = BIO_new_mem_buf(certPem.constData(), int(certPem.size()));
    BIO *keyBio = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
    X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    const bool matches = cert && key && X509_check_private_key(cert, key) == 1
                         && X509_verify(cert, key) == 1;
    // The OpenSSL free functions accept null, so cleanup runs the same whether or not parsing
    // succeeded.
    EVP_PKEY_free(key);
    X509_free(cert);
    BIO_free(keyBio);
    BIO_free(certBio);
    return matches;
}

// The sorted key list of a freshly created public ini. The sort is case-sensitive, so LanguageID
// ('L') falls after the Daemon keys and before the lowercase listener keys.
const QStringList kCreatedKeys = {
    "Daemon/DaemonClientSessionExpireInterval", "Daemon/DaemonExecutionEnable", "Daemon/DaemonHost",
    "Daemon/DaemonKeepAliveInterval", "Daemon/DaemonPort", "Daemon/DaemonStartType",
    "LanguageID", "listener/cleanupInterval", "listener/maxMultiPartSize",
    "listener/maxRequestSize", "listener/maxThreads", "listener/minThreads", "listener/port",
    "listener/readTimeout", "listener/sslCertFile", "listener/sslKeyFile"};
}

class TestConfigHandler : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempEnvironment> m_env;
    // The program folder handed to ConfigHandler as the source of the template ini and shipped key
    // pair.
    QString m_program;
    // Where the public-scope ini is expected inside the environment's public folder.
    QString m_publicIni;

    // The template's LanguageID 7 and port 9443 differ from the created defaults, so a copied ini
    // can be told from a created one. The key pair is placeholder text, so its copy can be
    // recognised byte for byte.
    void shipProgramFiles(bool withKeyPair)
    {
        writeFile(m_program + "/pylo.ini", "[General]\nLanguageID=7\n\n[listener]\nport=9443\n");
        if (withKeyPair) {
            writeFile(m_program + "/ssl/my.cert", "shipped certificate");
            writeFile(m_program + "/ssl/my.key", "shipped key");
        }
    }

private slots:
    // Runs before each test; the static program folder and scope are set again because every test
    // gets a new temp environment.
    void init()
    {
        m_env = std::make_unique<TempEnvironment>();
        QVERIFY(m_env->isValid());
        m_program = m_env->root() + "/program";
        QVERIFY(QDir().mkpath(m_program));
        ConfigHandler::setProgramFolder(m_program);
        // Public scope is the starting point for every test; only the local-scope tests switch it
        // on.
        ConfigHandler::setLocalScope(false);
        m_publicIni = m_env->publicDir() + "/pylo_public.ini";
    }

    // The local-scope switch is static, so it is reset here or it would carry into the next test.
    void cleanup()
    {
        ConfigHandler::setLocalScope(false);
        m_env.reset();
    }

    // Indexes 0–6 are in group 0, 7–15 in group 1 and 16–21 in group 2. Out-of-range indexes give
    // a null name, with group 0 for a negative index and group 1 for any index past the end.
    void keyNameAndGroup_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("group");
        QTest::newRow("first") << 0 << "LanguageID" << 0;
        QTest::newRow("last general") << 6 << "RoleMap" << 0;
        QTest::newRow("first listener") << 7 << "port" << 1;
        QTest::newRow("last listener") << 15 << "maxMultiPartSize" << 1;
        QTest::newRow("first daemon") << 16 << "DaemonExecutionEnable" << 2;
        QTest::newRow("last") << 21 << "DaemonClientSessionExpireInterval" << 2;
        QTest::newRow("negative") << -1 << QString() << 0;
        QTest::newRow("past the end") << 22 << QString() << 1;
        QTest::newRow("far past the end") << 100 << QString() << 1;
    }

    void keyNameAndGroup()
    {
        QFETCH(int, key);
        QFETCH(QString, name);
        QFETCH(int, group);
        QCOMPARE(ConfigHandler::keyName(key), name);
        // Null and empty QStrings compare equal, so nullness is checked on its own.
        QCOMPARE(ConfigHandler::keyName(key).isNull(), name.isNull());
        QCOMPARE(ConfigHandler::keyGroup(key), group);
    }

    // With no ini and nothing shipped, construction writes exactly the kCreatedKeys defaults and
    // generates a key pair in the public ssl folder.
    void creationValuesWhenNoIniExists()
    {
        ConfigHandler handler;
        QVERIFY(QFile::exists(m_publicIni));
        QCOMPARE(iniKeys(m_publicIni), kCreatedKeys);
        // A created ini holds "True", while refilling an existing ini writes "true", as the next
        // test expects.
        QCOMPARE(handler.value(ConfigHandlerKey::DaemonExecutionEnable), QString("True"));
        QCOMPARE(handler.value(ConfigHandlerKey::port), QString("8080"));
        QCOMPARE(handler.value(ConfigHandlerKey::sslKeyFile), QString("ssl/my.key"));
        // EnableAdCert is not among the created keys, so the given fallback is returned.
        QCOMPARE(handler.value(ConfigHandlerKey::EnableAdCert, "False"), QString("False"));
        QVERIFY(ownerOnly(m_publicIni));
        // No pair to copy: one is made for this installation.
        QVERIFY(keyMatchesCertificate(m_env->publicDir() + "/ssl/my.cert",
                                      m_env->publicDir() + "/ssl/my.key"));
    }

    // An existing ini keeps its values and only empty or absent Daemon keys get defaults: the
    // empty DaemonPort becomes 8080 while DaemonHost stays 10.1.2.3.
    void refillOfMissingDaemonKeys()
    {
        writeFile(m_publicIni, "[Daemon]\nDaemonHost=10.1.2.3\nDaemonPort=\n");
        ConfigHandler handler;
        QCOMPARE(handler.value(ConfigHandlerKey::DaemonExecutionEnable), QString("true"));
        QCOMPARE(handler.value(ConfigHandlerKey::DaemonHost), QString("10.1.2.3"));
        QCOMPARE(handler.value(ConfigHandlerKey::DaemonPort), QString("8080"));
        QCOMPARE(handler.value(ConfigHandlerKey::DaemonStartType), QString("Auto"));
        QCOMPARE(handler.value(ConfigHandlerKey::DaemonKeepAliveInterval), QString("1000"));
        QCOMPARE(handler.value(ConfigHandlerKey::DaemonClientSessionExpireInterval),
                 QString("60000"));
        // Keys below DaemonExecutionEnable, the General and listener ones, are not refilled, so
        // each reads as null; the key name labels a failure.
        for (int key = 0; key < ConfigHandlerKey::DaemonExecutionEnable; ++key)
            QVERIFY2(handler.value(key).isNull(), qPrintable(ConfigHandler::keyName(key)));
    }

    // The template becomes the public ini as is. Port 9443 and LanguageID 7 come from it,
    // minThreads stays unset and only Daemon keys are added. The pair is copied byte for byte,
    // with the key and ini owner-only.
    void firstUseCopiesIniAndKeyPair()
    {
        shipProgramFiles(true);
        ConfigHandler handler;
        QCOMPARE(ConfigHandler::path(false), m_publicIni);
        QCOMPARE(handler.value(ConfigHandlerKey::port), QString("9443"));
        QCOMPARE(handler.value(ConfigHandlerKey::LanguageID), QString("7"));
        QVERIFY(handler.value(ConfigHandlerKey::minThreads).isNull());
        QCOMPARE(handler.value(ConfigHandlerKey::DaemonExecutionEnable), QString("true"));
        QCOMPARE(readAll(m_env->publicDir() + "/ssl/my.cert"), QByteArray("shipped certificate"));
        QCOMPARE(readAll(m_env->publicDir() + "/ssl/my.key"), QByteArray("shipped key"));
        QVERIFY(ownerOnly(m_env->publicDir() + "/ssl/my.key"));
        QVERIFY(ownerOnly(m_publicIni));
        // The template stays in the program folder after the copy.
        QCOMPARE(readAll(m_program + "/pylo.ini").left(11), QByteArray("[General]\nL"));
    }

    // A pair already in the public ssl folder is not overwritten by the shipped one, while the ini
    // is still copied from the template.
    void existingKeyPairIsKept()
    {
        shipProgramFiles(true);
        writeFile(m_env->publicDir() + "/ssl/my.cert", "own certificate");
        writeFile(m_env->publicDir() + "/ssl/my.key", "own key");
        ConfigHandler handler;
        QCOMPARE(handler.value(ConfigHandlerKey::port), QString("9443"));
        QCOMPARE(readAll(m_env->publicDir() + "/ssl/my.cert"), QByteArray("own certificate"));
        QCOMPARE(readAll(m_env->publicDir() + "/ssl/my.key"), QByteArray("own key"));
    }

    // The ini's own port 1234 wins over the template's 9443.
    void existingPublicIniIsNeverReplaced()
    {
        shipProgramFiles(true);
        writeFile(m_publicIni, "[listener]\nport=1234\n");
        ConfigHandler handler;
        QCOMPARE(handler.value(ConfigHandlerKey::port), QString("1234"));
    }

    // An ini whose key pair is gone (never made, or its ssl folder removed)
    // gets one at the next start, copied when one is shipped, else made.
    void keyPairIsMadeUnderAnExistingIni_data()
    {
        QTest::addColumn<bool>("shipped");
        QTest::addColumn<bool>("emptySslFolder");
        QTest::newRow("shipped pair, no ssl folder") << true << false;
        QTest::newRow("shipped pair, empty ssl folder") << true << true;
        QTest::newRow("nothing shipped, no ssl folder") << false << false;
        QTest::newRow("nothing shipped, empty ssl folder") << false << true;
    }

    // A shipped pair is recognised by its placeholder text, otherwise the generated pair must
    // verify; in every row the ini's own port survives.
    void keyPairIsMadeUnderAnExistingIni()
    {
        QFETCH(bool, shipped);
        QFETCH(bool, emptySslFolder);
        shipProgramFiles(shipped);
        writeFile(m_publicIni, "[listener]\nport=1234\n");
        if (emptySslFolder)
            QVERIFY(QDir().mkpath(m_env->publicDir() + "/ssl"));
        ConfigHandler handler;
        const QString cert = m_env->publicDir() + "/ssl/my.cert";
        const QString key = m_env->publicDir() + "/ssl/my.key";
        QVERIFY(ownerOnly(key));
        if (shipped)
            QCOMPARE(readAll(cert), QByteArray("shipped certificate"));
        else
            QVERIFY(keyMatchesCertificate(cert, key));
        QCOMPARE(handler.value(ConfigHandlerKey::port), QString("1234"));
    }

    void firstUseGeneratesKeyPairWhenNoneIsShipped()
    {
        shipProgramFiles(false);
        ConfigHandler handler;
        const QString cert = m_env->publicDir() + "/ssl/my.cert";
        const QString key = m_env->publicDir() + "/ssl/my.key";
        QVERIFY(QFile::exists(cert));
        QVERIFY(ownerOnly(key));
        QVERIFY(keyMatchesCertificate(cert, key));
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(cert);
        QCOMPARE(certs.size(), 1);
        const auto altNames = certs.first().subjectAlternativeNames();
        QVERIFY(altNames.values(QSsl::DnsEntry).contains("localhost"));
        QVERIFY(altNames.values(QSsl::IpAddressEntry).contains("127.0.0.1"));
        const QString host = CertificateGenerator::hostDnsName();
        // The host name is only checked when hostDnsName finds one.
        if (!host.isEmpty())
            QVERIFY(altNames.values(QSsl::DnsEntry).contains(host));
        QVERIFY(certs.first().expiryDate() > QDateTime::currentDateTimeUtc().addYears(1));
        QFile keyFile(key);
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        QVERIFY(!QSslKey(&keyFile, QSsl::Ec).isNull());
    }

    // An existing key file makes generation fail with a message, leaving that file as it was and
    // writing no certificate.
    void generatorRefusesToReplaceFiles()
    {
        const QString cert = m_env->root() + "/a.cert";
        const QString key = m_env->root() + "/a.key";
        writeFile(key, "existing");
        QString error;
        QVERIFY(!CertificateGenerator::generate(cert, key, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readAll(key), QByteArray("existing"));
        QVERIFY(!QFile::exists(cert));
    }

    // setValue stores texts verbatim, non-ASCII included, and an unset key returns the given
    // fallback.
    void valuesAreTextsWithFallbacks()
    {
        ConfigHandler handler;
        QVERIFY(handler.setValue(ConfigHandlerKey::RoleMap, "a=1,b=2"));
        QCOMPARE(handler.value(ConfigHandlerKey::RoleMap), QString("a=1,b=2"));
        QVERIFY(handler.setValue(ConfigHandlerKey::AdServerUrl, QString::fromUtf8("ldap://höst")));
        QCOMPARE(handler.value(ConfigHandlerKey::AdServerUrl), QString::fromUtf8("ldap://höst"));
        QCOMPARE(handler.value(ConfigHandlerKey::AdServerPort, "389"), QString("389"));
        // A hand-edited value with commas is read as the text it is.
        QFile ini(m_publicIni);
        QVERIFY(ini.open(QIODevice::Append));
        ini.write("\n[General]\nAdServerQueryBase=dc=example,dc=com\n");
        ini.close();
        // The handler must see a change made on disk after it wrote the file.
        QCOMPARE(handler.value(ConfigHandlerKey::AdServerQueryBase), QString("dc=example,dc=com"));
        // Writes through setValue keep the ini owner-only.
        QVERIFY(ownerOnly(m_publicIni));
    }

    // A folder of the same name in the ini's place makes the write impossible, and setValue must
    // report that by returning false.
    void writeFailureIsReported()
    {
        ConfigHandler handler;
        QVERIFY(QFile::remove(m_publicIni));
        QVERIFY(QDir().mkdir(m_publicIni));
        QVERIFY(!handler.setValue(ConfigHandlerKey::port, "9000"));
    }

    // PUBLIC points below a regular file, so the public folder cannot be made. Construction still
    // goes through, while createIfNotExists returns -1 and no ini exists.
    void createReportsFailure()
    {
        writeFile(m_env->root() + "/blocker", "a file in the way");
        m_env->setVariable("PUBLIC", (m_env->root() + "/blocker/public").toLocal8Bit());
        ConfigHandler handler;
        QCOMPARE(handler.createIfNotExists(), -1);
        QVERIFY(!handler.iniExists());
    }

    // openSettings places the settings in a group by number: 0 is the root, 1 listener, 2 Daemon,
    // and the unknown 7 falls back to the root.
    void openSettingsGroups()
    {
        ConfigHandler handler;
        QCOMPARE(handler.openSettings(0)->group(), QString());
        QCOMPARE(handler.openSettings(1)->group(), QString("listener"));
        QCOMPARE(handler.openSettings(2)->group(), QString("Daemon"));
        QCOMPARE(handler.openSettings(7)->group(), QString());
        QCOMPARE(handler.openSettings(1)->value("port").toString(), QString("8080"));
        QCOMPARE(handler.openSettings(1)->fileName(), m_publicIni);
        // A relative path such as "ssl/my.key" resolves against the folder of the public ini,
        // while an absolute one is returned unchanged.
        QCOMPARE(ConfigHandler::iniRelativePath(handler.value(ConfigHandlerKey::sslKeyFile)),
                 m_env->publicDir() + "/ssl/my.key");
        QCOMPARE(ConfigHandler::iniRelativePath("/etc/pylo/my.cert"), QString("/etc/pylo/my.cert"));
    }

    // Paths come from environment variables with backslashes turned into slashes. A lowercase
    // public is read when PUBLIC is unset, and SystemRoot gives the System32 base of the system
    // scope.
    void environmentPaths()
    {
        m_env->setVariable("PUBLIC", QByteArray("C:\\Users\\Public"));
        QCOMPARE(ConfigHandler::publicFolderPath(), QString("C:/Users/Public"));
        QCOMPARE(ConfigHandler::path(false), QString("C:/Users/Public/pylo_public.ini"));
        QCOMPARE(ConfigHandler::dataDbPath(), QString("C:/Users/Public/data.db"));
        m_env->setVariable("PUBLIC", std::nullopt);
        m_env->setVariable("public", QByteArray("/srv/lower"));
        QCOMPARE(ConfigHandler::publicFolderPath(), QString("/srv/lower"));
        m_env->setVariable("SystemRoot", QByteArray("D:\\Windows"));
        QCOMPARE(ConfigHandler::systemScopeBasePath(), QString("D:/Windows/System32"));
    }

    // Without PUBLIC and SystemRoot, the public folder is XDG_DATA_HOME/pylo and the system root
    // /var/lib/pylo; creating the ini there leaves that folder owner-only.
    void linuxDefaultsWithoutVariables()
    {
        m_env->setVariable("PUBLIC", std::nullopt);
        m_env->setVariable("SystemRoot", std::nullopt);
        m_env->setVariable("XDG_DATA_HOME", (m_env->root() + "/xdg").toLocal8Bit());
        QCOMPARE(ConfigHandler::publicFolderPath(), m_env->root() + "/xdg/pylo");
        QCOMPARE(ConfigHandler::systemRootPath(), QString("/var/lib/pylo"));
        ConfigHandler handler;
        QVERIFY(QFile::exists(m_env->root() + "/xdg/pylo/pylo_public.ini"));
        QVERIFY(ownerOnly(m_env->root() + "/xdg/pylo"));
    }

    // In local scope, paths are relative to the working directory under Pylo/Kestrum_DB_Server.
    // The ssl folder already exists before any handler is built, so path(true) itself prepares the
    // scope.
    void localScopeWorksBelowTheWorkingDirectory()
    {
        const QString work = m_env->root() + "/work";
        QVERIFY(QDir().mkpath(work));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work));
        ConfigHandler::setLocalScope(true);
        const QString iniPath = ConfigHandler::path(true);
        const bool sslMade = QFileInfo(work + "/Pylo/Kestrum_DB_Server/ssl").isDir();
        ConfigHandler handler;
        const QString port = handler.value(ConfigHandlerKey::port);
        const QString db = ConfigHandler::dataDbPath();
        const QString app = ConfigHandler::publicAppFolderPath();
        // Every value is taken before the working directory is restored, so relative paths
        // resolved under work. The checks come after, so a failure cannot leave the directory
        // changed.
        QDir::setCurrent(previous);
        QCOMPARE(iniPath, QString("Pylo/Kestrum_DB_Server/pylo.ini"));
        QVERIFY(sslMade);
        QCOMPARE(port, QString("8080"));
        QVERIFY(QFile::exists(work + "/Pylo/Kestrum_DB_Server/pylo.ini"));
        QCOMPARE(db, QString("Pylo/Kestrum_DB_Server/data.db"));
        QCOMPARE(app, QString("./Pylo"));
    }

    // Settings and secrets are read on every request: the first read in a
    // working directory prepares the local scope there, later reads copy
    // nothing, not even a certificate that has gone meanwhile.
    void localScopeIsPreparedOncePerWorkingDirectory()
    {
        shipProgramFiles(true);
        const QString first = m_env->root() + "/first";
        const QString second = m_env->root() + "/second";
        QVERIFY(QDir().mkpath(first));
        QVERIFY(QDir().mkpath(second));
        const QString previous = QDir::currentPath();
        // The guard restores the working directory even when a QVERIFY returns early.
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
        const QString sslFolder = "/Pylo/Kestrum_DB_Server/ssl/";
        ConfigHandler::setLocalScope(true);

        QVERIFY(QDir::setCurrent(first));
        const QString firstPath = ConfigHandler::path(true);
        QCOMPARE(readAll(first + sslFolder + "my.cert"), QByteArray("shipped certificate"));
        // Removing the certificate after preparation shows that the handler and later path calls
        // prepare nothing again.
        QVERIFY(QFile::remove(first + sslFolder + "my.cert"));
        ConfigHandler handler;
        QCOMPARE(handler.value(ConfigHandlerKey::port), QString("8080"));
        QCOMPARE(ConfigHandler::path(true), firstPath);
        QVERIFY(!QFileInfo::exists(first + sslFolder + "my.cert"));
        QCOMPARE(readAll(first + sslFolder + "my.key"), QByteArray("shipped key"));

        // A new working directory gives the same relative path but is prepared afresh, so the
        // shipped certificate is copied there too.
        QVERIFY(QDir::setCurrent(second));
        QCOMPARE(ConfigHandler::path(true), firstPath);
        QCOMPARE(readAll(second + sslFolder + "my.cert"), QByteArray("shipped certificate"));
    }

    void unpreparedReadGivesThePreparedValues_data()
    {
        QTest::addColumn<bool>("localScope");
        QTest::addColumn<bool>("shipped");
        // The scope's ini as it is before the read; none when empty.
        QTest::addColumn<QByteArray>("ini");
        QTest::newRow("public, nothing") << false << false << QByteArray();
        QTest::newRow("public, the template alone") << false << true << QByteArray();
        QTest::newRow("public, empty Daemon keys")
            << false << true << QByteArray("[Daemon]\nDaemonHost=10.1.2.3\nDaemonPort=\n\n"
                                           "[listener]\nport=1234\n");
        QTest::newRow("local, nothing") << true << true << QByteArray();
        QTest::newRow("local, empty Daemon keys")
            << true << false << QByteArray("[Daemon]\nDaemonStartType=Manual\nDaemonPort=\n");
    }

    // A run that only reads the configuration (the service program's
    // switches) gets every key as the prepared ini then gives it, and makes
    // no file or folder.
    void unpreparedReadGivesThePreparedValues()
    {
        QFETCH(bool, localScope);
        QFETCH(bool, shipped);
        QFETCH(QByteArray, ini);
        const QString work = m_env->root() + "/work";
        QVERIFY(QDir().mkpath(work));
        const QString previous = QDir::currentPath();
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
        QVERIFY(QDir::setCurrent(work));
        ConfigHandler::setLocalScope(localScope);
        if (shipped)
            shipProgramFiles(false);
        if (!ini.isEmpty())
            writeFile(localScope ? work + "/Pylo/Kestrum_DB_Server/pylo.ini" : m_publicIni, ini);
        // Lists every entry under the temp root, hidden ones included, so any file or folder made
        // by the reads shows up as a difference.
        const auto entries = [this] {
            QStringList all;
            QDirIterator it(m_env->root(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                all << it.next();
            all.sort();
            return all;
        };
        const QStringList before = entries();
        QStringList unprepared;
        // unpreparedValue is read for every key before any handler exists; afterwards each must
        // equal what the prepared handler returns.
        for (int key = 0; key < ConfigHandlerKey::KeyCount; ++key)
            unprepared << ConfigHandler::unpreparedValue(key);
        QCOMPARE(entries(), before);

        ConfigHandler handler;
        for (int key = 0; key < ConfigHandlerKey::KeyCount; ++key)
            QVERIFY2(unprepared.at(key) == handler.value(key),
                     qPrintable(ConfigHandler::keyName(key) + ": " + unprepared.at(key)));
        // KeyCount is one past the last key and yields null.
        QVERIFY(ConfigHandler::unpreparedValue(ConfigHandlerKey::KeyCount).isNull());
    }

    // Asking for the app folder creates it, while the server folder path is only computed.
    void appFolders()
    {
        QCOMPARE(ConfigHandler::publicAppFolderPath(), m_env->publicDir() + "/Pylo");
        QVERIFY(QFileInfo(m_env->publicDir() + "/Pylo").isDir());
        QCOMPARE(ConfigHandler::publicServerFolderPath(),
                 m_env->publicDir() + "/Pylo/Kestrum_DB_Server");
        QVERIFY(!QFileInfo::exists(m_env->publicDir() + "/Pylo/Kestrum_DB_Server"));
    }
};

QTEST_GUILESS_MAIN(TestConfigHandler)
#include "tst_confighandler.moc"
