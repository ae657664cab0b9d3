/*
 * Starts the real service on a fresh installation and checks over HTTPS what it generates for
 * itself. initTestCase prepares no users, sets EnableAdCert, deletes the key pair and opens the
 * public folder to everyone before the first start, then stores directory, local and burst users
 * through a session of the private user. login and send build Basic-auth requests on one
 * HttpsTest::Client trusting the service's CA file; iniValue and setIniValue reread and rewrite
 * the service's ini with QSettings on each call. The slots share that running service and those
 * users, and depend on declaration order: changedPasswordTakesEffectAtNextStart restarts the
 * service and must come last.
 */
#include "ServiceUnderTest.h"

#include "model/DataSetXml.h"
#include "tests/support/HttpsTestClient.h"
#include "tests/support/SimultaneousRun.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

// A fresh installation of the real service over HTTPS: the secrets it makes
// for itself, the files it creates owner-only, the directory accounts that
// log in only while directory logins are on, and a burst of logins.
class TestInstallationSecrets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void keyPairIsMadeUnderAnExistingIni();
    void secretsAreMadeForThisInstallation();
    void databaseIsOwnerOnly();
    void builtInPasswordsAreRefused_data();
    void builtInPasswordsAreRefused();
    void madePrivatePasswordWorks();
    void directoryAccounts_data();
    void directoryAccounts();
    void simultaneousLoginsAllSucceed();
    void changedPasswordTakesEffectAtNextStart();

private:
    // Result of one login: user and token stay empty unless the reply is 200 and parses to exactly
    // one item, which directoryAccounts relies on when it expects an empty sessionUser.
    struct Login
    {
        long status = 0;
        QString user;
        QString token;
    };

    static constexpr int kBurst = 24;
    // Sent with every request, whatever the body.
    static constexpr const char *kOctet = "Content-Type: application/octet-stream";

    Login login(const QByteArray &userAndPassword, const QByteArray &body = "Empty") const;
    HttpsTest::ClientReply send(const QByteArray &method, const QByteArray &path,
                                const QByteArray &userAndPassword, const QByteArray &token,
                                const QByteArray &body = QByteArray()) const;
    QString iniValue(const QString &key) const;
    void setIniValue(const QString &key, const QString &value) const;
    bool storeUsers(const QList<QStringList> &users) const;
    QByteArray privateLogin() const;
    QByteArray directoryLogin(const QByteArray &name) const;

    ServiceUnderTest m_service;
    std::unique_ptr<HttpsTest::Client> m_client;
};

TestInstallationSecrets::Login TestInstallationSecrets::login(const QByteArray &userAndPassword,
                                                              const QByteArray &body) const
{
    const HttpsTest::ClientReply reply =
        send("POST", "Login", userAndPassword, QByteArray(), body);
    Login result;
    result.status = reply.status;
    DataSetItemList items;
    if (reply.status == 200 && dataObjXMLtoDataObjList(reply.body, items) == 0 && items.size() == 1) {
        result.user = items.first().data->value(UserData::e_user_name);
        // The session token comes back in the extension1 field of the returned user record.
        result.token = items.first().data->value(UserData::e_extension1);
    }
    return result;
}

HttpsTest::ClientReply TestInstallationSecrets::send(const QByteArray &method,
                                                     const QByteArray &path,
                                                     const QByteArray &userAndPassword,
                                                     const QByteArray &token,
                                                     const QByteArray &body) const
{
    HttpsTest::ClientRequest request;
    request.method = method;
    request.target = "/Quenta/v1/DataStorage/" + path;
    request.headers = {"Authorization: Basic " + userAndPassword.toBase64(), kOctet};
    // Omitted when empty, so a login carries Basic credentials only.
    if (!token.isEmpty())
        request.headers.append("token: " + token);
    request.body = body;
    return m_client->send(m_service.port(), request);
}

QString TestInstallationSecrets::iniValue(const QString &key) const
{
    // A new QSettings each call, so values the service wrote to the ini since the last read are
    // seen.
    return QSettings(m_service.iniFile(), QSettings::IniFormat).value(key).toString();
}

void TestInstallationSecrets::setIniValue(const QString &key, const QString &value) const
{
    QSettings ini(m_service.iniFile(), QSettings::IniFormat);
    ini.setValue(key, value);
    // Flushed before returning so the file holds the value before the next request or service
    // start.
    ini.sync();
}

// Each entry: name, password, login_info.
bool TestInstallationSecrets::storeUsers(const QList<QStringList> &users) const
{
    // The private user's session token authorises writing the user records.
    const Login system = login(privateLogin());
    DataSetItemList items;
    for (const QStringList &each : users) {
        auto user = QSharedPointer<UserData>::create();
        user->setValue(UserData::e_user_name, each.at(0));
        // Each entry must hold three strings, or at() fails on the missing one.
        user->setValue(UserData::e_credential, each.at(1));
        user->setValue(UserData::e_login_info, each.at(2));
        // Every user stored here gets class 1.
        user->setValue(UserData::e_user_class, QStringLiteral("1"));
        items.append({DataSet::e_write, user});
    }
    QByteArray body;
    dataObjListToDataObjXML(items, nullptr, body);
    // The write is only attempted after a successful login, and counts only with a 200 reply.
    return system.status == 200
           && send("POST", "UserData", privateLogin(), system.token.toLatin1(), body).status == 200;
}

QByteArray TestInstallationSecrets::privateLogin() const
{
    // The password is reread from the ini each time, so after the operator's change this yields
    // the new password.
    return QByteArray(LocalStorage::kPrivateUserName) + ':'
           + iniValue(QStringLiteral("System/PrivateUserPassword")).toLatin1();
}

QByteArray TestInstallationSecrets::directoryLogin(const QByteArray &name) const
{
    return name + ':' + iniValue(QStringLiteral("System/DirectoryUserPassword")).toLatin1();
}

void TestInstallationSecrets::initTestCase()
{
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    // No user stored by the test: the service makes the database and the
    // secrets itself.
    QVERIFY(m_service.prepare({}));
    // Set before the first start; the check below shows the service has made no System secrets
    // yet.
    setIniValue(QStringLiteral("EnableAdCert"), QStringLiteral("True"));
    QVERIFY(!QSettings(m_service.iniFile(), QSettings::IniFormat).childGroups().contains("System"));
    // An installation whose ini exists but whose key pair is gone.
    QVERIFY(QDir(m_service.publicDir() + QStringLiteral("/ssl")).removeRecursively());
    // A public folder an operator opened to everyone.
    QVERIFY(QFile::setPermissions(m_service.publicDir(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::ExeOther));
    QVERIFY2(m_service.start(), m_service.output().constData());
    // Created only after the start, since the CA file belongs to the service's key pair.
    m_client = std::make_unique<HttpsTest::Client>(QString::fromLocal8Bit(m_service.caFile()));

    // A directory login through a group makes the service need the
    // directory password.
    QCOMPARE(login("{guid-jdoe}:guess", "{guid-any}").status, 401L);
    // Present after the refused login; the directory users below are stored with this generated
    // password.
    const QString directoryPassword = iniValue(QStringLiteral("System/DirectoryUserPassword"));
    QVERIFY(!directoryPassword.isEmpty());
    QList<QStringList> users = {
        {"{guid-group}", directoryPassword, "AD Group"},
        {"{guid-user}", directoryPassword, "AD User"},
        {"local", "localpw", "Local User"},
    };
    // burst0 to burst23, each with password pw0 to pw23, for the simultaneous-login slot.
    for (int i = 0; i < kBurst; ++i)
        users.append({QStringLiteral("burst%1").arg(i), QStringLiteral("pw%1").arg(i), "Local User"});
    QVERIFY(storeUsers(users));
}

void TestInstallationSecrets::cleanupTestCase()
{
    // Guarded because a failed restart in the last slot can leave the service down.
    if (m_service.isRunning())
        QCOMPARE(m_service.stop(), 0);
    curl_global_cleanup();
}

void TestInstallationSecrets::keyPairIsMadeUnderAnExistingIni()
{
    const QString ssl = m_service.publicDir() + QStringLiteral("/ssl");
    QVERIFY(QFile::exists(ssl + QStringLiteral("/my.cert")));
    const QFile::Permissions others = QFile::ReadGroup | QFile::ReadOther;
    // The private key must not be readable by group or others.
    QCOMPARE(QFile::permissions(ssl + QStringLiteral("/my.key")) & others, QFile::Permissions());
    // Served with the new pair, checked against its certificate.
    const HttpsTest::ClientReply status = send("GET", "Status", "anyone:any", QByteArray());
    QCOMPARE(status.result, CURLE_OK);
    QCOMPARE(status.status, 200L);
}

void TestInstallationSecrets::secretsAreMadeForThisInstallation()
{
    // Exactly 24 characters, letters and digits only.
    const QRegularExpression password(QStringLiteral("^[A-Za-z0-9]{24}$"));
    const QString privatePassword = iniValue(QStringLiteral("System/PrivateUserPassword"));
    const QString directoryPassword = iniValue(QStringLiteral("System/DirectoryUserPassword"));
    QVERIFY2(password.match(privatePassword).hasMatch(), "24 letters and digits");
    QVERIFY2(password.match(directoryPassword).hasMatch(), "24 letters and digits");
    QVERIFY(privatePassword != directoryPassword);
    // The salt is checked only for its length of nine characters.
    QCOMPARE(iniValue(QStringLiteral("System/CredentialSalt")).size(), 9);
    const QFile::Permissions others = QFile::ReadGroup | QFile::ReadOther;
    QCOMPARE(QFile::permissions(m_service.iniFile()) & others, QFile::Permissions());
}

void TestInstallationSecrets::databaseIsOwnerOnly()
{
    const QFile::Permissions groupAndOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther
                                              | QFile::WriteOther;
    QVERIFY(QFile::exists(m_service.databaseFile()));
    QCOMPARE(QFile::permissions(m_service.databaseFile()) & groupAndOthers, QFile::Permissions());
    // The folder the test opened to everyone stays readable by others: only the database file is
    // narrowed.
    QVERIFY(QFile::permissions(m_service.publicDir()) & QFile::ReadOther);
}

void TestInstallationSecrets::builtInPasswordsAreRefused_data()
{
    QTest::addColumn<QByteArray>("userAndPassword");
    QTest::addColumn<QByteArray>("body");
    // Fixed passwords that must all be refused once the installation made its own secrets.
    QTest::newRow("private user") << QByteArray(LocalStorage::kPrivateUserName) + ":Quill583"
                                  << QByteArray("Empty");
    QTest::newRow("directory user") << QByteArray("{guid-user}:Lomb7960") << QByteArray("Empty");
    QTest::newRow("directory group") << QByteArray("{guid-group}:Lomb7960") << QByteArray("Empty");
    QTest::newRow("through a group") << QByteArray("{guid-jdoe}:Lomb7960")
                                     << QByteArray("{guid-group}");
}

void TestInstallationSecrets::builtInPasswordsAreRefused()
{
    QFETCH(QByteArray, userAndPassword);
    QFETCH(QByteArray, body);
    QCOMPARE(login(userAndPassword, body).status, 401L);
}

void TestInstallationSecrets::madePrivatePasswordWorks()
{
    const Login system = login(privateLogin());
    QCOMPARE(system.status, 200L);
    // A private-user login yields a system token with the sp_ prefix.
    QVERIFY(system.token.startsWith(QStringLiteral("sp_")));
    // The system token reads every user.
    const HttpsTest::ClientReply users =
        send("GET", "UserData?OptTag=RUALL&Protocol=" + QByteArray("abc").toBase64(), privateLogin(),
             system.token.toLatin1());
    QCOMPARE(users.status, 200L);
}

void TestInstallationSecrets::directoryAccounts_data()
{
    QTest::addColumn<QString>("enableAdCert");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("directoryPassword");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("sessionUser");  // empty: refused with 401

    // The rows for lowercase "true" expect the same refusals as "False", so only the exact value
    // "True" turns directory logins on.
    for (const QString &off : {QStringLiteral("False"), QStringLiteral("true")}) {
        const QByteArray tag = "EnableAdCert " + off.toLatin1() + ": ";
        QTest::newRow(tag + "directory user") << off << QByteArray("{guid-user}") << true
                                              << QByteArray("Empty") << QString();
        QTest::newRow(tag + "directory group") << off << QByteArray("{guid-group}") << true
                                               << QByteArray("Empty") << QString();
        QTest::newRow(tag + "through a group") << off << QByteArray("{guid-jdoe}") << true
                                               << QByteArray("{guid-group}") << QString();
        // A local user logs in with its own password whether directory logins are on or off.
        QTest::newRow(tag + "local user") << off << QByteArray("local") << false
                                          << QByteArray("Empty") << "local";
        // The GUID list is ignored: the caller logs in as itself.
        QTest::newRow(tag + "local user with GUIDs") << off << QByteArray("local") << false
                                                     << QByteArray("{guid-group}") << "local";
    }
    const QString on = QStringLiteral("True");
    QTest::newRow("on: directory user") << on << QByteArray("{guid-user}") << true
                                        << QByteArray("Empty") << "{guid-user}";
    QTest::newRow("on: directory group") << on << QByteArray("{guid-group}") << true
                                         << QByteArray("Empty") << "{guid-group}";
    // With several GUIDs joined by &, the session belongs to the one that names a stored group,
    // here the second.
    QTest::newRow("on: through a group") << on << QByteArray("{guid-jdoe}") << true
                                         << QByteArray("{guid-x}&{guid-group}") << "{guid-group}";
    // Through a group, the local password is refused even though the group exists.
    QTest::newRow("on: through a group, other password")
        << on << QByteArray("{guid-jdoe}") << false << QByteArray("{guid-group}") << QString();
    QTest::newRow("on: local user with GUIDs matching none")
        << on << QByteArray("local") << false << QByteArray("{guid-x}") << "local";
}

void TestInstallationSecrets::directoryAccounts()
{
    QFETCH(QString, enableAdCert);
    QFETCH(QByteArray, name);
    QFETCH(bool, directoryPassword);
    QFETCH(QByteArray, body);
    QFETCH(QString, sessionUser);
    setIniValue(QStringLiteral("EnableAdCert"), enableAdCert);
    // Directory rows use the generated directory password from the ini; the others use the local
    // user's password.
    const QByteArray userAndPassword = directoryPassword ? directoryLogin(name) : name + ":localpw";
    const Login reply = login(userAndPassword, body);
    // Restored before comparing, so a failing row does not leave directory logins off for later
    // rows and slots.
    setIniValue(QStringLiteral("EnableAdCert"), QStringLiteral("True"));
    // An empty expected user stands for a 401; otherwise the login must succeed as that user.
    QCOMPARE(reply.status, sessionUser.isEmpty() ? 401L : 200L);
    QCOMPARE(reply.user, sessionUser);
}

// Logins of distinct users at the same moment each write their login time;
// they queue for the storage instead of being turned away.
void TestInstallationSecrets::simultaneousLoginsAllSucceed()
{
    QList<long> statuses(kBurst);
    // Each thread writes only its own slot of statuses, so no lock is needed.
    runSimultaneously(kBurst, [this, &statuses](int i) {
        statuses[i] = login(QStringLiteral("burst%1:pw%1").arg(i).toLatin1()).status;
    });
    QCOMPARE(statuses, QList<long>(kBurst, 200L));
}

void TestInstallationSecrets::changedPasswordTakesEffectAtNextStart()
{
    // Taken before the stop, so it holds the password the service generated.
    const QByteArray before = privateLogin();
    QCOMPARE(m_service.stop(), 0);
    // Changed while the service is down; the restarted service must refuse the old password and
    // accept this one.
    setIniValue(QStringLiteral("System/PrivateUserPassword"), QStringLiteral("ChangedByTheOperator7"));
    QVERIFY2(m_service.start(), m_service.output().constData());
    QCOMPARE(login(before).status, 401L);
    const Login after = login(privateLogin());
    QCOMPARE(after.status, 200L);
    QVERIFY(after.token.startsWith(QStringLiteral("sp_")));
}

QTEST_GUILESS_MAIN(TestInstallationSecrets)
#include "tst_installationsecrets.moc"
