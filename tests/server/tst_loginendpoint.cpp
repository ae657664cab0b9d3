/*
 * Tests the login endpoint end to end against a server and user store that DataPathFixture starts
 * once, plus LoginEndpoint::tokenFor called directly. initTestCase adds local users of several
 * classes and profiles and two directory group accounts whose names start with "{guid-". Each test
 * logs in through the fixture and checks the status, the session token's prefix, the returned user
 * record, or the log. A token other than the system token is checked by whether GetCountAndKeep
 * accepts it. Log checks install a mutex-guarded message handler only around the request under
 * test.
 */
#include "server/LocalStorageAccessHelper.h"
#include "server/api/LoginEndpoint.h"

#include "DataPathFixture.h"

#include <QMutex>
#include <QSettings>
#include <QSqlQuery>
#include <QtTest>

namespace {
// Messages from every thread, collected while the handler is installed.
QMutex g_logMutex;
// Guarded by g_logMutex because the server may log from threads other than the test's.
QStringList g_log;

// Keeps only the text; the message type and context are dropped, so filters match on wording
// alone.
void collectMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    QMutexLocker lock(&g_logMutex);
    g_log.append(text);
}

void clearLog()
{
    QMutexLocker lock(&g_logMutex);
    g_log.clear();
}

// Returns a copy taken under the lock, so callers can filter it without holding the mutex.
QStringList loggedLines()
{
    QMutexLocker lock(&g_logMutex);
    return g_log;
}
}

// All slots share one fixture and run in declaration order, so what one leaves behind is seen by
// the next: user records, the private password, the EnableAdCert setting and an address's failure
// count.
class TestLoginEndpoint : public QObject
{
    Q_OBJECT

private:
    // Started in initTestCase and stopped in cleanupTestCase; every request goes to the same
    // server and store.
    DataPathFixture m_fixture;

    // Only the HTTP status is returned. 200 means the token owns a diff buffer; 401 follows for
    // the system token, an expired buffer or a logged-out session.
    long countAndKeep(const QByteArray &userAndPassword, const QString &token)
    {
        return m_fixture.send("POST", "DiffData?Action=GetCountAndKeep", userAndPassword, token)
            .status;
    }

    // Reads the user list as the private user and returns the first name starting with "{guid-".
    // It returns an empty string when no such account exists.
    static QString firstListedGroup()
    {
        // The list the login walks.
        LocalStorageAccessHelper helper;
        DataObjList users;
        helper.readAsPrivateUser(&users, nullptr);
        for (const pDataObj &user : users) {
            if (user->value(UserData::e_user_name).startsWith("{guid-"))
                return user->value(UserData::e_user_name);
        }
        return QString();
    }

    static void setPrivatePassword(const QString &password)
    {
        // Writes straight to the ini at the config path, and sync() puts it on disk before the
        // next login reads it.
        QSettings ini(ConfigHandler::path(ConfigHandler::isLocalScope()), QSettings::IniFormat);
        ini.setValue(QStringLiteral("System/PrivateUserPassword"), password);
        ini.sync();
        // Checks that SystemSettings already reports the new value, with no restart in between.
        QCOMPARE(SystemSettings::privateUserPassword(), password);
    }

private slots:
    void initTestCase()
    {
        // Every later slot depends on this; a failed start aborts the whole case.
        QVERIFY(m_fixture.start(true));
        // addUser's result must be non-negative. The class numbers are 99, 2, 1 and 0, and the
        // profiles are Pub, none and Priv.
        QVERIFY(DataPathFixture::addUser("power", "p0wer", 99) >= 0);
        QVERIFY(DataPathFixture::addUser("pubUser", "pw1", 2, DataPathFixture::profile("Pub")) >= 0);
        QVERIFY(DataPathFixture::addUser("noPolicy", "pw2", 1, DataPathFixture::profile(QString()))
                >= 0);
        QVERIFY(DataPathFixture::addUser("privUser", "pw3", 0, DataPathFixture::profile("Priv"))
                >= 0);
        // Both group accounts take the shared directory-user password and "AD Group". {guid-ops}
        // gets the Priv profile and {guid-sales} none.
        QVERIFY(DataPathFixture::addUser("{guid-sales}", SystemSettings::directoryUserPassword(), 1,
                                         QString(), "AD Group")
                >= 0);
        QVERIFY(DataPathFixture::addUser("{guid-ops}", SystemSettings::directoryUserPassword(), 2,
                                         DataPathFixture::profile("Priv"), "AD Group")
                >= 0);
    }

    void cleanupTestCase() { m_fixture.stop(); }

    void tokenTable_data()
    {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<QString>("prefix");
        // "system" is not a prefix: it means the reply must be exactly systemToken().
        QTest::newRow("private user") << DataPathFixture::privateLogin() << "system";
        // Its stored credential works as its password, but for a session on
        // the shared data only.
        QTest::newRow("private user's credential")
            << (DataPathFixture::privateUser() + ':' + LocalStorage::privateUserCredential()).toUtf8()
            << "pub_";
        QTest::newRow("class 99") << QByteArray("power:p0wer") << "sp_";
        QTest::newRow("Pub policy") << QByteArray("pubUser:pw1") << "pub_";
        QTest::newRow("no policy") << QByteArray("noPolicy:pw2") << "pub_";
        QTest::newRow("Priv policy") << QByteArray("privUser:pw3") << "priv_";
    }

    void tokenTable()
    {
        QFETCH(QByteArray, login);
        QFETCH(QString, prefix);
        // Each login is tried with the body "Empty" and with an empty body, and both must behave
        // alike.
        for (const QByteArray &body : {QByteArray("Empty"), QByteArray()}) {
            const DataPathFixture::Login reply = m_fixture.login(login, body);
            QCOMPARE(reply.status, 200L);
            if (prefix == "system") {
                QCOMPARE(reply.token, systemToken());
            } else {
                QVERIFY(reply.token.startsWith(prefix));
                QVERIFY(reply.token != systemToken());
                // A non-system session must come with a diff buffer the token can use.
                QCOMPARE(countAndKeep(login, reply.token), 200L);
            }
            // The name is everything before the last colon, e.g. "pubUser:pw1" gives "pubUser".
            const QString name = QString::fromUtf8(login.left(login.lastIndexOf(':')));
            QCOMPARE(reply.user->value(UserData::e_user_name), name);
            // The own record carries what the storage wrote, login time included.
            const auto stored = DataPathFixture::storedUser(name);
            QCOMPARE(reply.user->value(UserData::e_credential),
                     stored->value(UserData::e_credential));
            // A successful login must have stamped last_login in storage.
            QVERIFY(!stored->value(UserData::e_last_login).isEmpty());
            QCOMPARE(reply.user->value(UserData::e_last_login), stored->value(UserData::e_last_login));
        }
    }

    // The ini's private password works at once: replaced under the running
    // server (as the controller's copy replaces the service's ini), the next
    // login with the new one gets the system session, and the old one is
    // refused from then on.
    void changedPrivatePasswordWorksAtOnce()
    {
        const QByteArray before = DataPathFixture::privateLogin();
        // Establishes the starting point: the current private login gets the system session.
        QCOMPARE(m_fixture.login(before).token, systemToken());
        setPrivatePassword(QStringLiteral("Changed1Under2The3Server"));
        // privateLogin() is called again after the change and now carries the new password, while
        // before still holds the old one.
        const DataPathFixture::Login changed = m_fixture.login(DataPathFixture::privateLogin());
        QCOMPARE(changed.status, 200L);
        QCOMPARE(changed.token, systemToken());
        QCOMPARE(m_fixture.login(before).status, 401L);

        // Puts the original password back, taken from after the last colon of before, so later
        // slots can still log in as the private user.
        setPrivatePassword(QString::fromUtf8(before.mid(before.lastIndexOf(':') + 1)));
        QCOMPARE(m_fixture.login(before).token, systemToken());
    }

    void systemTokenHasNoBuffer()
    {
        const DataPathFixture::Login reply = m_fixture.login(DataPathFixture::privateLogin());
        QCOMPARE(reply.token, systemToken());
        // Unlike every other token in tokenTable, the system session has no diff buffer, so
        // GetCountAndKeep refuses it.
        QCOMPARE(countAndKeep(DataPathFixture::privateLogin(), reply.token), 401L);
    }

    // A login whose record cannot be written still logs in, and says so in the log.
    void failedLoginWriteIsLogged()
    {
        // Gets its own user so the trigger below cannot touch other tests' records.
        QVERIFY(DataPathFixture::addUser("stuck", "pw5", 1) >= 0);
        QSqlQuery query(LocalStorage::instance()->connection());
        // Any INSERT of a PyloUser row named 'stuck' is aborted, so the login's record write
        // fails.
        QVERIFY(query.exec("CREATE TRIGGER refuseStuck BEFORE INSERT ON PyloUser "
                           "WHEN NEW.user_name = 'stuck' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        const QString before = DataPathFixture::storedUser("stuck")->value(UserData::e_last_login);

        clearLog();
        // Installed only around the login. The previous handler comes back before any check, so
        // QTest's own output is not captured.
        const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
        const DataPathFixture::Login reply = m_fixture.login("stuck:pw5");
        qInstallMessageHandler(previous);
        // Dropped before the checks, so a failing comparison cannot leave the trigger in place.
        QVERIFY(query.exec("DROP TRIGGER refuseStuck"));

        QCOMPARE(reply.status, 200L);
        QVERIFY(!reply.token.isEmpty());
        // The failed write leaves last_login as it was before the login.
        QCOMPARE(DataPathFixture::storedUser("stuck")->value(UserData::e_last_login), before);
        const QStringList failures = loggedLines().filter("last_login write failed");
        QCOMPARE(failures.size(), 1);
        // The log line names the user in quotes.
        QVERIFY2(failures.first().contains("\"stuck\""), qPrintable(failures.first()));
    }

    void failedLoginIsLoggedWithoutPassword()
    {
        clearLog();
        const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
        // Sent through the raw server call so the wrong password reaches the endpoint unchanged.
        const auto reply = m_fixture.server().send(
            "POST", "Login", "pubUser:Guess-4711", {"Content-Type: application/octet-stream"},
            "Empty");
        qInstallMessageHandler(previous);
        QCOMPARE(reply.status, 401L);
        const QStringList lines = loggedLines();
        const QStringList failures = lines.filter("Login failed");
        QCOMPARE(failures.size(), 1);
        // The failure line carries the quoted user name and the loopback address it came from.
        QVERIFY2(failures.first().contains("\"pubUser\"") && failures.first().contains("127.0.0.1"),
                 qPrintable(failures.first()));
        // The guessed password appears in no log line at all.
        QVERIFY(lines.filter("Guess-4711").isEmpty());
        // A good login clears this address's count for the tests after.
        QCOMPARE(m_fixture.login("pubUser:pw1").status, 200L);
    }

    // Bad or missing credentials give 401. A JSON content type, GET or PUT gives 501, even with
    // valid credentials.
    void refusedLogins_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<long>("status");
        const QByteArray octet = "Content-Type: application/octet-stream";
        QTest::newRow("wrong password") << QByteArray("POST") << octet << QByteArray("pubUser:nope") << 401L;
        QTest::newRow("unknown user") << QByteArray("POST") << octet << QByteArray("ghost:pw") << 401L;
        QTest::newRow("no credentials") << QByteArray("POST") << octet << QByteArray() << 401L;
        QTest::newRow("json") << QByteArray("POST") << QByteArray("Content-Type: application/json")
                              << QByteArray("pubUser:pw1") << 501L;
        QTest::newRow("GET") << QByteArray("GET") << octet << QByteArray("pubUser:pw1") << 501L;
        QTest::newRow("PUT") << QByteArray("PUT") << octet << QByteArray("pubUser:pw1") << 501L;
    }

    void refusedLogins()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, login);
        QFETCH(long, status);
        const auto reply = m_fixture.server().send(method, "Login", login, {contentType}, "Empty");
        QCOMPARE(reply.status, status);
        // No refusal carries a body.
        QVERIFY(reply.body.isEmpty());
    }

    // The guids column is sent as the login body, with GUIDs joined by '&'. "first listed" is
    // resolved at run time to the first group in the user list.
    void directoryGroups_data()
    {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<QByteArray>("guids");
        QTest::addColumn<long>("status");
        QTest::addColumn<QString>("sessionUser");
        // The management program logs in as the directory account's GUID with
        // the shared directory-user password.
        const QByteArray directoryCaller =
            "{guid-jdoe}:" + SystemSettings::directoryUserPassword().toUtf8();
        QTest::newRow("group matches, caller unknown")
            << directoryCaller << QByteArray("{guid-x}&{guid-sales}") << 200L << "{guid-sales}";
        QTest::newRow("first account of the user list wins")
            << directoryCaller << QByteArray("{guid-ops}&{guid-sales}") << 200L << "first listed";
        // Without the directory password, a matching group does not help.
        QTest::newRow("group matches, wrong directory password")
            << QByteArray("jdoe:whatever") << QByteArray("{guid-sales}") << 401L << QString();
        QTest::newRow("no match, own login")
            << QByteArray("pubUser:pw1") << QByteArray("{guid-x}") << 200L << "pubUser";
        // A group account's own name and password do not log in when no listed GUID matches.
        QTest::newRow("no match, caller is a group")
            << QByteArray("{guid-sales}:" + SystemSettings::directoryUserPassword().toUtf8())
            << QByteArray("{guid-x}") << 401L << QString();
    }

    void directoryGroups()
    {
        QFETCH(QByteArray, login);
        QFETCH(QByteArray, guids);
        QFETCH(long, status);
        QFETCH(QString, sessionUser);
        // A login rewrites the record, which may move it in the list.
        if (sessionUser == "first listed")
            sessionUser = firstListedGroup();
        // Logs in with the GUID list as the body, in place of "Empty".
        const DataPathFixture::Login reply = m_fixture.login(login, guids);
        QCOMPARE(reply.status, status);
        // Only successful logins have a session to check.
        if (status != 200)
            return;
        QCOMPARE(reply.user->value(UserData::e_user_name), sessionUser);
        if (sessionUser.startsWith("{guid-"))
            QVERIFY2(reply.user->value(UserData::e_credential).isEmpty(),
                     "a group login never hands out the group account's credential");
        // The password part is arbitrary; the check relies on the token being accepted for the
        // session user's name.
        const QByteArray sessionLogin = sessionUser.toUtf8() + ":any";
        QCOMPARE(countAndKeep(sessionLogin, reply.token), 200L);
    }

    // With directory logins off, directory accounts cannot log in at all and
    // a GUID list is ignored: the caller logs in as itself.
    void directoryLoginOff_data()
    {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<QByteArray>("guids");
        QTest::addColumn<QString>("sessionUser");  // empty: 401
        const QByteArray directoryPassword = SystemSettings::directoryUserPassword().toUtf8();
        QTest::newRow("through a group") << "{guid-jdoe}:" + directoryPassword
                                         << QByteArray("{guid-sales}") << QString();
        QTest::newRow("group account itself") << "{guid-sales}:" + directoryPassword
                                              << QByteArray("Empty") << QString();
        QTest::newRow("local user, GUIDs ignored") << QByteArray("pubUser:pw1")
                                                   << QByteArray("{guid-sales}") << "pubUser";
    }

    void directoryLoginOff()
    {
        QFETCH(QByteArray, login);
        QFETCH(QByteArray, guids);
        QFETCH(QString, sessionUser);
        // Switched off only around the login and set back to True before any check, so a failing
        // comparison cannot leave directory logins off for later slots.
        ConfigHandler::instance()->setValue(ConfigHandlerKey::EnableAdCert, "False");
        const DataPathFixture::Login reply = m_fixture.login(login, guids);
        ConfigHandler::instance()->setValue(ConfigHandlerKey::EnableAdCert, "True");
        // An empty sessionUser stands for a refused login.
        QCOMPARE(reply.status, sessionUser.isEmpty() ? 401L : 200L);
        // The name is checked only when a user record came back.
        if (reply.user)
            QCOMPARE(reply.user->value(UserData::e_user_name), sessionUser);
    }

    void expiredTokenIsRefused()
    {
        const DataPathFixture::Login reply = m_fixture.login("pubUser:pw1");
        QCOMPARE(reply.status, 200L);
        const auto before = m_fixture.send("GET", "AccessData", "pubUser:pw1", reply.token);
        QCOMPARE(before.status, 200L);
        // The buffer's lifetime runs out as if no request had come for 30 s.
        serverDiffHandler()->resetDiffData("pubUser", reply.token, 1);
        // Polls until the buffer count reads -1, i.e. the buffer is gone. The endpoints below are
        // then expected to refuse the token.
        QTRY_COMPARE(serverDiffHandler()->getDiffDataCount("pubUser", reply.token), -1);
        QCOMPARE(m_fixture.send("GET", "AccessData", "pubUser:pw1", reply.token).status, 401L);
        QCOMPARE(m_fixture.send("GET", "UserData", "pubUser:pw1", reply.token).status, 401L);
    }

    // Two logins of the same user get distinct tokens, and one logout with either token ends both.
    // Another user's session is left alone.
    void logoutEndsEverySessionOfTheUser()
    {
        const DataPathFixture::Login first = m_fixture.login("noPolicy:pw2");
        const DataPathFixture::Login second = m_fixture.login("noPolicy:pw2");
        const DataPathFixture::Login other = m_fixture.login("pubUser:pw1");
        QVERIFY(first.token != second.token);
        // Logout needs a real session token; a well-formed unknown one is refused.
        QCOMPARE(m_fixture.send("DELETE", "Login", "noPolicy:pw2", "pub_{not-a-session}").status,
                 401L);
        const auto logout = m_fixture.send("DELETE", "Login", "noPolicy:pw2", second.token);
        QCOMPARE(logout.status, 200L);
        // A successful logout returns no body.
        QVERIFY(logout.body.isEmpty());
        QCOMPARE(m_fixture.send("GET", "AccessData", "noPolicy:pw2", first.token).status, 401L);
        QCOMPARE(m_fixture.send("GET", "AccessData", "noPolicy:pw2", second.token).status, 401L);
        QCOMPARE(countAndKeep("noPolicy:pw2", first.token), 401L);
        QCOMPARE(m_fixture.send("GET", "AccessData", "pubUser:pw1", other.token).status, 200L);
    }

    // The class "99" outranks the Priv policy, and "x99" with no policy gets pub_. Class 0 with
    // lowercase "pub" gets priv_, unlike the "Pub" profile in tokenTable, which gets pub_.
    void tokenChoiceOnRecords_data()
    {
        QTest::addColumn<QString>("userClass");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("99 with Priv") << "99" << "Priv" << "sp_";
        QTest::newRow("class text") << "x99" << "" << "pub_";
        QTest::newRow("Priv") << "1" << "Priv" << "priv_";
        QTest::newRow("other policy") << "0" << "pub" << "priv_";
    }

    void tokenChoiceOnRecords()
    {
        QFETCH(QString, userClass);
        QFETCH(QString, policy);
        QFETCH(QString, prefix);
        auto user = QSharedPointer<UserData>::create();
        user->setValue(UserData::e_user_class, userClass);
        user->setValue(UserData::e_profile, DataPathFixture::profile(policy));
        // Called without the server: only the login pair and the record decide the token.
        const QString token = LoginEndpoint::tokenFor({"someone", "pw"}, user);
        QVERIFY2(token.startsWith(prefix), qPrintable(token));
        QVERIFY(token != systemToken());
        // Only the private user's own name and password get the system token.
        QVERIFY(LoginEndpoint::tokenFor({DataPathFixture::privateUser(), "wrong"}, user)
                != systemToken());
    }
};

// Runs without a GUI application object.
QTEST_GUILESS_MAIN(TestLoginEndpoint)
#include "tst_loginendpoint.moc"
