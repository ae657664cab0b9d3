/*
 * Checks the directory login handlers and LdapConnection against a slapd started on loopback, with
 * its own certificate authority and entries built as LDIF in this file; every case is skipped when
 * slapd is missing. People go under ou=people with a cn, an account name, a distinguishedName, a
 * shared password and optional objectGUID and memberOf lines. Groups go under ou=groups with their
 * own GUIDs. Each case logs in through the SimpleLdapLoginHandler singleton, which init resets to
 * the plain URL, port and suffix. Cases that change process-wide LdapConnection settings (TLS
 * port, trusted CA file, time limits) put them back right after the login, before any check can
 * end the case.
 */
#include "app/login/LdapConnection.h"
#include "app/login/LdapLoginHandler.h"
#include "app/login/SimpleLdapLoginHandler.h"
#include "model/StatusCodes.h"
#include "tests/app/login/LoginAnswers.h"
#include "tests/support/TestDirectoryServer.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <ldap.h>

// The directory login against a real slapd on loopback. The test directory
// knows no user principal names, so each account binds with its DN and is
// found by the DN it carries as distinguishedName.
namespace {
const QString kBase = QString::fromLatin1(TestDirectoryServer::kSuffix);
const QString kPassword = QStringLiteral("S3cretPass");

// Builds the DN of a person entry under ou=people, with the cn put in as given, special characters
// included.
QString dnOf(const QString &cn)
{
    return QStringLiteral("cn=%1,ou=people,%2").arg(cn, kBase);
}
QString groupDn(const QString &cn)
{
    return QStringLiteral("cn=%1,ou=groups,%2").arg(cn, kBase);
}

// Byte orders that a GUID conversion could confuse give different texts.
const QByteArray kAliceGuid = QByteArray::fromHex("1032547698badcfe0123456789abcdef");
const QByteArray kBobGuid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray kOddGuid = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
const QByteArray kAdminsGuid = QByteArray::fromHex("a1a2a3a4b1b2c1c2d1d2e1e2e3e4e5e6");
const QByteArray kStaffGuid = QByteArray::fromHex("5a5b5c5d6a6b7a7b8a8b9a9b9c9d9e9f");
// An account name with every character that filter syntax gives a meaning.
const QString kOddName = QStringLiteral("a*(b)\\5Cc");

QString hexOf(const QByteArray &guid)
{
    // The bytes in stored order as upper-case hex, the form that objectGUID and groupGUIDs are
    // compared against.
    return QString::fromLatin1(guid.toHex().toUpper());
}

// One LDIF record: the dn line, each attribute line, then the blank line that ends the record.
QByteArray entry(const QString &dn, const QStringList &lines)
{
    QByteArray text = "dn: " + dn.toUtf8() + '\n';
    for (const QString &line : lines)
        text += line.toUtf8() + '\n';
    return text + '\n';
}

QString guidLine(const QByteArray &guid)
{
    // In LDIF, '::' marks a base64 value, which is how the binary GUID is stored.
    return QStringLiteral("objectGUID:: ") + QString::fromLatin1(guid.toBase64());
}

QByteArray person(const QString &cn, const QString &dn, const QStringList &extra)
{
    // Every person gets the same password, and its distinguishedName comes from the dn argument,
    // while the entry's own DN is always built from cn.
    QStringList lines{QStringLiteral("objectClass: user"), QStringLiteral("cn: ") + cn,
                      QStringLiteral("sAMAccountName: ") + cn, QStringLiteral("distinguishedName: ") + dn,
                      QStringLiteral("userPassword: ") + kPassword};
    return entry(dnOf(cn), lines + extra);
}

QByteArray directoryEntries()
{
    QByteArray ldif;
    // The suffix entry and both OUs come first, before any entry under them.
    ldif += entry(kBase, {QStringLiteral("objectClass: dcObject"), QStringLiteral("objectClass: organization"),
                          QStringLiteral("dc: example"), QStringLiteral("o: Example")});
    for (const char *ou : {"people", "groups"})
        ldif += entry(QStringLiteral("ou=%1,%2").arg(QLatin1String(ou), kBase),
                      {QStringLiteral("objectClass: organizationalUnit"), QStringLiteral("ou: ") + QLatin1String(ou)});
    ldif += entry(groupDn(QStringLiteral("admins")), {QStringLiteral("objectClass: group"),
                                                      QStringLiteral("cn: admins"), guidLine(kAdminsGuid)});
    ldif += entry(groupDn(QStringLiteral("staff")), {QStringLiteral("objectClass: group"),
                                                     QStringLiteral("cn: staff"), guidLine(kStaffGuid)});
    // alice belongs to both groups through her two memberOf lines.
    ldif += person(QStringLiteral("alice"), dnOf(QStringLiteral("alice")),
                   {guidLine(kAliceGuid), QStringLiteral("memberOf: ") + groupDn(QStringLiteral("admins")),
                    QStringLiteral("memberOf: ") + groupDn(QStringLiteral("staff"))});
    ldif += person(QStringLiteral("bob"), dnOf(QStringLiteral("bob")), {guidLine(kBobGuid)});
    // carol has no objectGUID, the row that refusals expects to fail after a working bind.
    ldif += person(QStringLiteral("carol"), dnOf(QStringLiteral("carol")), {});
    // Two entries answer to one account name.
    ldif += person(QStringLiteral("twin"), dnOf(QStringLiteral("twin")), {guidLine(kBobGuid)});
    // twin2's distinguishedName is twin's DN, so a lookup by that DN finds two entries.
    ldif += person(QStringLiteral("twin2"), dnOf(QStringLiteral("twin")), {guidLine(kAliceGuid)});
    ldif += person(kOddName, dnOf(kOddName), {guidLine(kOddGuid)});
    // Would match the odd account if its "*" were taken as a wildcard.
    ldif += person(QStringLiteral("decoy"), dnOf(QStringLiteral("aXYZ(b)\\5Cc")), {guidLine(kBobGuid)});
    return ldif;
}

SimpleLdapLoginHandler *directory()
{
    return SimpleLdapLoginHandler::instance();
}

// Logs in and waits for the one answer.
LoginAnswers::Answer login(const QString &user, const QString &password)
{
    LoginAnswers answers;
    directory()->login(user, password, answers.callback());
    // After 60 seconds without an answer, an answer with message 'no answer' and status 1 is
    // returned so the caller's compare fails.
    if (!QTest::qWaitFor([&] { return answers.count() > 0; }, 60000))
        return {QStringLiteral("no answer"), 1, false, {}};
    return answers.last();
}
}

class TestLdapLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (TestDirectoryServer::slapdProgram().isEmpty())
            QSKIP("slapd is not installed (Debian package slapd); the directory tests need it");
        QVERIFY(m_dir.isValid());
        // The main server is started with true in a 'tls' folder; startTlsRefused starts another
        // with false in 'plain'.
        QVERIFY2(m_server.start(m_dir.filePath(QStringLiteral("tls")), directoryEntries(), true),
                 qPrintable(m_server.errorText()));
        // Clients trust this server's CA; untrustedCertificateRefused swaps it out for one login
        // and then restores it.
        LdapConnection::setTrustedCaFile(m_server.caFile());
    }

    void init()
    {
        directory()->setParam(QStringLiteral("ldap://127.0.0.1"), m_server.port(), kBase);
    }

    void escapesFilterValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "alice" << "alice";
        // Each special character becomes a backslash and two lower-case hex digits: '*' becomes
        // \2a, '(' \28, ')' \29, a backslash \5c and NUL \00.
        QTest::newRow("wildcard") << "a*" << "a\\2a";
        QTest::newRow("parentheses") << "(x)" << "\\28x\\29";
        QTest::newRow("backslash") << "a\\b" << "a\\5cb";
        QTest::newRow("nul") << QString(QChar(0)) << "\\00";
    }
    void escapesFilterValues()
    {
        QFETCH(QString, value);
        QFETCH(QString, escaped);
        QCOMPARE(LdapConnection::escapeFilterValue(value), escaped);
    }

    void userWithTwoGroups()
    {
        const LoginAnswers::Answer answer = login(dnOf(QStringLiteral("alice")), kPassword);
        QCOMPARE(answer.status, 0);
        // A successful login carries no values.
        QVERIFY(!answer.hasValues);
        QCOMPARE(directory()->status(), 0);
        QCOMPARE(directory()->objectGUID(), QStringLiteral("1032547698BADCFE0123456789ABCDEF"));
        // The last group found comes first.
        QCOMPARE(directory()->groupGUIDs(), (QStringList{hexOf(kStaffGuid), hexOf(kAdminsGuid)}));
        const QSharedPointer<LoginUserInfo> info = directory()->userInfo();
        QVERIFY(info);
        // The user's name is the DN as typed, and dbPassword is the directory password.
        QCOMPARE(info->name, dnOf(QStringLiteral("alice")));
        QCOMPARE(info->dbPassword, kPassword);
    }

    void userInNoGroup()
    {
        QCOMPARE(login(dnOf(QStringLiteral("bob")), kPassword).status, 0);
        QCOMPARE(directory()->objectGUID(), hexOf(kBobGuid));
        QVERIFY(directory()->groupGUIDs().isEmpty());
    }

    void specialCharactersMatchLiterally()
    {
        QCOMPARE(login(dnOf(kOddName), kPassword).status, 0);
        // The GUID tells the odd account apart from the decoy, which carries bob's GUID, so this
        // checks that the name was matched literally.
        QCOMPARE(directory()->objectGUID(), hexOf(kOddGuid));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("status");
        QTest::newRow("wrong password") << dnOf(QStringLiteral("alice")) << "wrong" << -1
                                        << int(LDAP_INVALID_CREDENTIALS);
        QTest::newRow("empty password") << dnOf(QStringLiteral("alice")) << "" << -1 << -1;
        QTest::newRow("no objectGUID") << dnOf(QStringLiteral("carol")) << kPassword << -2 << 0;
        QTest::newRow("ambiguous account") << dnOf(QStringLiteral("twin")) << kPassword << -2 << -15;
    }
    void refusals()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, answer);
        QFETCH(int, status);
        QCOMPARE(login(user, password).status, answer);
        QCOMPARE(directory()->status(), status);
        // User information is only checked as cleared where the handler's status is nonzero;
        // carol's row ends with status 0.
        if (status != 0)
            QVERIFY(!directory()->userInfo());
    }

    void emptyBaseSkipsTheUserSearch()
    {
        QCOMPARE(login(dnOf(QStringLiteral("bob")), kPassword).status, 0);
        directory()->setParam(QStringLiteral("127.0.0.1"), m_server.port(), QString());
        // The same login that just answered 0 now answers -2, and no GUID is kept from the earlier
        // success.
        QCOMPARE(login(dnOf(QStringLiteral("bob")), kPassword).status, -2);
        QVERIFY(directory()->objectGUID().isEmpty());
    }

    void tlsTransportPort()
    {
        const int standard = LdapConnection::tlsPort();
        // The TLS port is set for this login and restored before the compares, so a failure cannot
        // leave it changed.
        LdapConnection::setTlsPort(m_server.tlsPort());
        directory()->setParam(QStringLiteral("ldaps://127.0.0.1"), m_server.tlsPort(), kBase);
        const int status = login(dnOf(QStringLiteral("alice")), kPassword).status;
        LdapConnection::setTlsPort(standard);
        QCOMPARE(status, 0);
        QCOMPARE(directory()->objectGUID(), hexOf(kAliceGuid));
    }

    void untrustedCertificateRefused_data()
    {
        QTest::addColumn<bool>("tlsTransport");
        QTest::newRow("StartTLS") << false;
        QTest::newRow("TLS port") << true;
    }
    void untrustedCertificateRefused()
    {
        QFETCH(bool, tlsTransport);
        QString error;
        // A second authority named 'other' is made in the temporary folder and trusted instead, so
        // the server's certificate no longer verifies.
        QVERIFY2(TestDirectoryServer::makeAuthority(m_dir.path(), QStringLiteral("other"), &error),
                 qPrintable(error));
        LdapConnection::setTrustedCaFile(m_dir.filePath(QStringLiteral("other.crt")));
        const int standard = LdapConnection::tlsPort();
        const quint16 port = tlsTransport ? m_server.tlsPort() : m_server.port();
        if (tlsTransport)
            LdapConnection::setTlsPort(port);
        directory()->setParam(QStringLiteral("127.0.0.1"), port, kBase);
        const LoginAnswers::Answer answer = login(dnOf(QStringLiteral("alice")), kPassword);
        LdapConnection::setTlsPort(standard);
        LdapConnection::setTrustedCaFile(m_server.caFile());
        // Both the StartTLS row and the TLS-port row must refuse with -1.
        QCOMPARE(answer.status, -1);
        QVERIFY(directory()->status() != 0);
    }

    void startTlsRefused()
    {
        TestDirectoryServer plain;
        // A second server in its own folder, started without TLS; a login against it must answer
        // -1.
        QVERIFY2(plain.start(m_dir.filePath(QStringLiteral("plain")), directoryEntries(), false),
                 qPrintable(plain.errorText()));
        directory()->setParam(QStringLiteral("127.0.0.1"), plain.port(), kBase);
        QCOMPARE(login(dnOf(QStringLiteral("alice")), kPassword).status, -1);
        QVERIFY(directory()->status() != 0);
    }

    void silentServerEndsAtTheDeadline()
    {
        // A listener that accepts connections but never answers, so only the time limits can end
        // the login.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // The limits are cut to 500 and 2000 for this login and set back to 10000 and 30000 right
        // after it.
        LdapConnection::setTimeLimits(500, 2000);
        directory()->setParam(QStringLiteral("127.0.0.1"), silent.serverPort(), kBase);
        const LoginAnswers::Answer answer = login(dnOf(QStringLiteral("alice")), kPassword);
        LdapConnection::setTimeLimits(10000, 30000);
        QCOMPARE(answer.status, -1);
        QVERIFY(directory()->status() != 0);
    }

    // A second login while one runs is answered at once; the first caller
    // still gets its own answer.
    void secondLoginWhileBusy()
    {
        LoginAnswers first;
        LoginAnswers second;
        directory()->login(dnOf(QStringLiteral("bob")), kPassword, first.callback());
        directory()->login(dnOf(QStringLiteral("alice")), kPassword, second.callback());
        QCOMPARE(second.onlyStatus(), int(StorageStatus::Busy));
        QVERIFY(QTest::qWaitFor([&] { return first.count() > 0; }, 60000));
        QCOMPARE(first.onlyStatus(), 0);
        // The GUID is bob's, so the busy login did not replace the one already running.
        QCOMPARE(directory()->objectGUID(), hexOf(kBobGuid));
        QCOMPARE(second.count(), 1);
    }

    // A handler object that goes while its session runs is never called
    // back; the next login runs once that session has ended.
    void handlerGoneMidSession()
    {
        LoginAnswers answers;
        // A separate handler object rather than the singleton, deleted straight after its login
        // starts.
        auto *handler = new LdapLoginHandler;
        handler->login(dnOf(QStringLiteral("bob")), kPassword, answers.callback());
        delete handler;
        LoginAnswers::Answer next;
        // Each try is a full login; answers of -14 are retried until some other status comes back.
        QVERIFY(QTest::qWaitFor([&] {
            next = login(dnOf(QStringLiteral("alice")), kPassword);
            return next.status != -14;
        }, 60000));
        QCOMPARE(next.status, 0);
        // The deleted handler's caller is never answered.
        QCOMPARE(answers.count(), 0);
    }

    void invalidHostFailsAtOnce()
    {
        // A host text with path and query characters makes session setup fail, and the answer
        // arrives before login returns.
        directory()->setParam(QStringLiteral("127.0.0.1/x?y"), m_server.port(), kBase);
        LoginAnswers answers;
        directory()->login(dnOf(QStringLiteral("bob")), kPassword, answers.callback());
        QCOMPARE(answers.onlyStatus(), -1);
        QCOMPARE(answers.last().message, QStringLiteral("LDAP session initialization failed"));
    }

private:
    QTemporaryDir m_dir;
    TestDirectoryServer m_server;
};

QTEST_GUILESS_MAIN(TestLdapLogin)
#include "tst_ldaplogin.moc"
