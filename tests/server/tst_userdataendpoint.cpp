/*
 * Exercises the UserData endpoint over HTTPS through DataPathFixture, checking status codes, which
 * user records come back, whether credentials are blanked, and what ends up stored. initTestCase
 * starts the fixture, adds the users power (class 99), guest (class 2) and admin (class 0), and
 * logs each in plus the private login, caching four tokens that the data-driven tests pick by a
 * tokenKind column. Static helpers build UserData and BatchDescriptorData records and query
 * strings; each test sends them and parses replies with DataPathFixture::records or items. The
 * user store is shared across tests, so users a test adds stay visible to later tests unless a
 * test deletes them.
 */
#include "common/Gzip.h"
#include "model/BatchDescriptorData.h"
#include "model/DataFilterParam.h"

#include "DataPathFixture.h"

#include <QtEndian>
#include <QtTest>

// The UserData path over HTTPS: who reads which users, who sees stored
// credentials, and the write and delete batches.
class TestUserDataEndpoint : public QObject
{
    Q_OBJECT

private:
    // Shared by every test: started in initTestCase before any login and stopped in
    // cleanupTestCase.
    DataPathFixture m_fixture;
    // Session token of the class-99 user; initTestCase requires it to start with "sp_".
    QString m_powerToken;
    // Token from the private login; initTestCase requires it to equal systemToken().
    QString m_systemToken;
    // Guest's token; initTestCase requires it to start with "pub_".
    QString m_guestToken;
    // Admin's token; its prefix is not checked, though the row names in readAllRules and
    // deleteBatchRules call it a pub_ token.
    QString m_adminToken;

    // The class field is set only when userClass is non-null, so the default QString() leaves it
    // unset, as the delete items do, while an empty but non-null string would still be written.
    static pDataObj user(const QString &name, const QString &userClass = QString())
    {
        auto record = QSharedPointer<UserData>::create();
        record->setValue(UserData::e_user_name, name);
        if (!userClass.isNull())
            record->setValue(UserData::e_user_class, userClass);
        return record;
    }

    // Heads a batch and states how many UserData items it covers; deleteBatchRules expects a
    // stated size of 3 over two user items to fail with 500 and a size of 2 to succeed.
    static pDataObj descriptor(int size)
    {
        auto record = QSharedPointer<BatchDescriptorData>::create();
        record->setValue(BatchDescriptorData::e_type, UserData::kTypeName);
        record->setValue(BatchDescriptorData::e_size, QString::number(size));
        return record;
    }

    // The content type defaults to octet-stream; badBodies overrides it with application/json to
    // get 415.
    HttpsTest::ClientReply post(const QByteArray &login, const QString &token, const QByteArray &body,
                                const QByteArray &contentType = "application/octet-stream")
    {
        return m_fixture.send("POST", "UserData", login, token, {"Content-Type: " + contentType}, body);
    }

    // OptTag and Attribute go in raw while Protocol is the base64 of "1.1"; for example
    // query("RU", "admin") asks for the single user admin.
    static QByteArray query(const QByteArray &opt, const QByteArray &attribute = {})
    {
        return "UserData?OptTag=" + opt + "&Attribute=" + attribute
               + "&Protocol=" + QByteArray("1.1").toBase64();
    }

    // A read of all users with a filter of class 2.
    static QByteArray readAllQuery(const QString &attribute, const QString &mode)
    {
        // Builds the filter the server parses: attribute and mode come from the caller, so
        // readAllWithUnknownFilter can send names the service rejects.
        DataFilterParam filter;
        filter.setValue(DataFilterParam::e_Opt, attribute);
        filter.setValue(DataFilterParam::e_Mode, mode);
        // The class value to match; readAllWithFilter expects every returned record to carry class
        // "2".
        filter.setValue(DataFilterParam::e_Arguments, "2");
        // The serialized filter is base64-encoded, then percent-encoded, so base64's '+', '/' and
        // '=' survive as query-string characters.
        return query("RUALL") + "&FilterData="
               + QByteArray(filter.toString(true).toUtf8().toBase64()).toPercentEncoding();
    }

private slots:
    void initTestCase()
    {
        // Everything below needs a running fixture, so a failed start aborts the whole case.
        QVERIFY(m_fixture.start());
        // The third argument is the user class, and a negative return means the add failed;
        // readAllWithFilter relies on guest being class 2.
        QVERIFY(DataPathFixture::addUser("power", "p0wer", 99) >= 0);
        QVERIFY(DataPathFixture::addUser("guest", "gpw", 2) >= 0);
        QVERIFY(DataPathFixture::addUser("admin", "apw", 0) >= 0);
        // Logins take "name:password"; a failed login leaves the token empty, which the prefix
        // checks below catch.
        m_powerToken = m_fixture.login("power:p0wer").token;
        m_systemToken = m_fixture.login(DataPathFixture::privateLogin()).token;
        m_guestToken = m_fixture.login("guest:gpw").token;
        m_adminToken = m_fixture.login("admin:apw").token;
        QVERIFY(m_powerToken.startsWith("sp_"));
        // The private login must yield exactly the token systemToken() returns, which later rows
        // use as "system".
        QCOMPARE(m_systemToken, systemToken());
        // A class-2 user gets a pub_ token while the power user gets sp_; the tests below refuse
        // full reads to pub_ tokens.
        QVERIFY(m_guestToken.startsWith("pub_"));
    }

    void cleanupTestCase() { m_fixture.stop(); }

    void sessionCheckComesFirst()
    {
        // A bogus token gives 401 even for PUT, while the same PUT with a valid token gives 501,
        // so the session is checked before the method.
        QCOMPARE(m_fixture.send("GET", "UserData", "guest:gpw", "pub_{nothing}").status, 401L);
        QCOMPARE(m_fixture.send("PUT", "UserData", "guest:gpw", "pub_{nothing}").status, 401L);
        QCOMPARE(m_fixture.send("PUT", "UserData", "guest:gpw", m_guestToken).status, 501L);
    }

    void ownRecordWithoutCredential()
    {
        // Both a bare "UserData" and OptTag RU without an attribute must return only the caller's
        // own record, with the credential blanked.
        for (const QByteArray &target : {QByteArray("UserData"), query("RU")}) {
            const auto reply = m_fixture.send("GET", target, "guest:gpw", m_guestToken);
            QCOMPARE(reply.status, 200L);
            const DataObjList records = DataPathFixture::records(reply.body);
            QCOMPARE(records.size(), 1);
            QCOMPARE(records.first()->value(UserData::e_user_name), QString("guest"));
            QVERIFY(records.first()->value(UserData::e_credential).isEmpty());
        }
        // OptTag values are matched exactly: lower-case "ru" and a bare "R" are unsupported (501).
        QCOMPARE(m_fixture.send("GET", query("ru"), "guest:gpw", m_guestToken).status, 501L);
        QCOMPARE(m_fixture.send("GET", query("R"), "guest:gpw", m_guestToken).status, 501L);
    }

    // Reading admin's record by name: the power and private users get it with its credential,
    // while the guest gets 404 rather than 403.
    void oneUserByPrivilegedReaders_data()
    {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<QString>("tokenKind");
        QTest::addColumn<long>("status");
        QTest::addColumn<bool>("credentialShown");
        QTest::newRow("power user") << QByteArray("power:p0wer") << "power" << 200L << true;
        QTest::newRow("private user") << DataPathFixture::privateLogin() << "system" << 200L << true;
        QTest::newRow("guest") << QByteArray("guest:gpw") << "guest" << 404L << false;
    }

    void oneUserByPrivilegedReaders()
    {
        QFETCH(QByteArray, login);
        QFETCH(QString, tokenKind);
        QFETCH(long, status);
        QFETCH(bool, credentialShown);
        // Maps tokenKind to a cached token; anything other than "power" or "system" falls through
        // to the guest token.
        const QString token = tokenKind == "power" ? m_powerToken
                              : tokenKind == "system" ? m_systemToken
                                                      : m_guestToken;
        const auto reply = m_fixture.send("GET", query("RU", "admin"), login, token);
        QCOMPARE(reply.status, status);
        // Refused reads carry nothing to parse.
        if (status != 200)
            return;
        const DataObjList records = DataPathFixture::records(reply.body);
        QCOMPARE(records.size(), 1);
        // The credential must be empty exactly when the row says it is hidden.
        QCOMPARE(records.first()->value(UserData::e_credential).isEmpty(), !credentialShown);
    }

    // Only the power and private users may read all users; a pub_ token is refused with 403 even
    // with the right password, and so is a login paired with a token that is not its own. A wrong
    // password or an unknown user gives 401 even with a valid token.
    void readAllRules_data()
    {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<QString>("tokenKind");
        QTest::addColumn<long>("status");
        QTest::newRow("guest, pub_") << QByteArray("guest:gpw") << "guest" << 403L;
        QTest::newRow("admin, pub_") << QByteArray("admin:apw") << "admin" << 403L;
        QTest::newRow("guest with the system token") << QByteArray("guest:gpw") << "system" << 403L;
        QTest::newRow("power user, wrong password") << QByteArray("power:nope") << "power" << 401L;
        QTest::newRow("unknown user, system token") << QByteArray("ghost:pw") << "system" << 401L;
        QTest::newRow("power user") << QByteArray("power:p0wer") << "power" << 200L;
        QTest::newRow("private user") << DataPathFixture::privateLogin() << "system" << 200L;
    }

    void readAllRules()
    {
        QFETCH(QByteArray, login);
        QFETCH(QString, tokenKind);
        QFETCH(long, status);
        const QString token = tokenKind == "power"    ? m_powerToken
                              : tokenKind == "system" ? m_systemToken
                              : tokenKind == "admin"  ? m_adminToken
                                                      : m_guestToken;
        const auto reply = m_fixture.send("GET", query("RUALL"), login, token);
        QCOMPARE(reply.status, status);
        // Every refusal must come with an empty body, so no partial user list leaks.
        if (status != 200) {
            QVERIFY(reply.body.isEmpty());
            return;
        }
        const DataObjList users = DataPathFixture::records(reply.body);
        QStringList names;
        for (const pDataObj &record : users) {
            names.append(record->value(UserData::e_user_name));
            // A full read shows every record's credential.
            QVERIFY(!record->value(UserData::e_credential).isEmpty());
        }
        // Users added by other tests may also appear, so only the three from initTestCase are
        // required; on failure the message lists the names returned.
        for (const QString &name : {QString("power"), QString("guest"), QString("admin")})
            QVERIFY2(names.contains(name), qPrintable(names.join(',')));
    }

    void readAllWithFilter()
    {
        // Include records whose user_class equals 2; guest qualifies, so the list cannot be empty.
        const QByteArray target = readAllQuery(DataFilter::attributeName(DataFilter::e_userClass),
                                               DataFilter::modeName(DataFilter::e_include));
        const auto reply = m_fixture.send("GET", target, "power:p0wer", m_powerToken);
        QCOMPARE(reply.status, 200L);
        const DataObjList users = DataPathFixture::records(reply.body);
        QVERIFY(!users.isEmpty());
        for (const pDataObj &record : users)
            QCOMPARE(record->value(UserData::e_user_class), QString("2"));
    }

    // A filter the service does not know is refused, never read as no filter.
    void readAllWithUnknownFilter_data()
    {
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<QString>("mode");
        // Attribute names are matched case-sensitively: "User_Class" is not "user_class".
        QTest::newRow("attribute in other case") << "User_Class" << "include";
        QTest::newRow("unknown mode") << "user_class" << "only";
    }

    void readAllWithUnknownFilter()
    {
        QFETCH(QString, attribute);
        QFETCH(QString, mode);
        const auto reply = m_fixture.send("GET", readAllQuery(attribute, mode), "power:p0wer", m_powerToken);
        // 501 with an empty body shows the filter was rejected rather than dropped, which would
        // have returned every user.
        QCOMPARE(reply.status, 501L);
        QVERIFY(reply.body.isEmpty());
    }

    void guestCannotWrite()
    {
        // A guest write is refused as a whole request (403), even for its own record.
        const QByteArray body = DataPathFixture::dataSet({{DataSet::e_write, user("guest", "2")}});
        QCOMPARE(post("guest:gpw", m_guestToken, body).status, 403L);
    }

    // Each row has a user rewrite its own record to raise its class or change its profile policy.
    void noSelfEscalation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("newClass");
        QTest::addColumn<QString>("newPolicy");
        QTest::newRow("admin makes itself power user") << "admin" << "99" << "";
        QTest::newRow("guest makes itself admin") << "guest" << "0" << "";
        QTest::newRow("guest changes its policy") << "guest" << "2" << "Priv";
    }

    void noSelfEscalation()
    {
        QFETCH(QString, name);
        QFETCH(QString, newClass);
        QFETCH(QString, newPolicy);
        // Only the admin and guest rows exist, so anything other than admin uses the guest's
        // password and token.
        const QString password = name == "admin" ? "apw" : "gpw";
        const QString token = name == "admin" ? m_adminToken : m_guestToken;
        // Snapshot of the stored record, so the check after the write can compare class and
        // profile.
        const auto before = DataPathFixture::storedUser(name);
        auto record = user(name, newClass);
        // Sends the current password, so the only change requested is the class or profile.
        record->setValueAt(UserData::e_credential, password);
        if (!newPolicy.isEmpty())
            record->setValueAt(UserData::e_profile, DataPathFixture::profile(newPolicy));
        const auto reply = post((name + ":" + password).toUtf8(), token,
                                DataPathFixture::dataSet({{DataSet::e_write, record}}));
        QList<int> results;
        // The server may refuse the whole request (403) or accept it and fail the item with a
        // negative result; either way the stored class and profile must stay unchanged.
        if (reply.status == 200) {
            DataPathFixture::items(reply.body, &results);
            QCOMPARE(results.size(), 1);
            QVERIFY(results.first() < 0);
        } else {
            QCOMPARE(reply.status, 403L);
        }
        const auto after = DataPathFixture::storedUser(name);
        QCOMPARE(after->value(UserData::e_user_class), before->value(UserData::e_user_class));
        QCOMPARE(after->value(UserData::e_profile), before->value(UserData::e_profile));
    }

    // Only the private user writes or deletes another user's record: the
    // power user's and an Administrator's items answer -1 and leave the
    // record as it was.
    void anotherUsersRecordOnlyByThePrivateUser_data()
    {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<QString>("tokenKind");
        QTest::addColumn<int>("opt");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("power user writes")
            << QByteArray("power:p0wer") << "power" << int(DataSet::e_write) << false;
        QTest::newRow("power user deletes")
            << QByteArray("power:p0wer") << "power" << int(DataSet::e_delete) << false;
        QTest::newRow("admin writes")
            << QByteArray("admin:apw") << "admin" << int(DataSet::e_write) << false;
        QTest::newRow("admin deletes")
            << QByteArray("admin:apw") << "admin" << int(DataSet::e_delete) << false;
        QTest::newRow("private user writes")
            << DataPathFixture::privateLogin() << "system" << int(DataSet::e_write) << true;
    }

    void anotherUsersRecordOnlyByThePrivateUser()
    {
        QFETCH(QByteArray, login);
        QFETCH(QString, tokenKind);
        QFETCH(int, opt);
        QFETCH(bool, allowed);
        const QString token = tokenKind == "power"    ? m_powerToken
                              : tokenKind == "system" ? m_systemToken
                                                      : m_adminToken;
        // Re-adds the target before each row so every row starts from a fresh record.
        QVERIFY(DataPathFixture::addUser("target", "t1", 2, QString(), QString()) >= 0);
        auto record = user("target", "2");
        // login_info marks whether the write took effect: refused rows must leave it empty in the
        // store.
        record->setValueAt(UserData::e_login_info, "Local User");
        const auto reply = post(login, token, DataPathFixture::dataSet({{opt, record}}));
        // Refusals here are per item: the request still answers 200 and the item's result carries
        // -1.
        QCOMPARE(reply.status, 200L);
        QList<int> results;
        DataPathFixture::items(reply.body, &results);
        QCOMPARE(results.size(), 1);
        const auto stored = DataPathFixture::storedUser("target");
        // Checked in every row, so a refused delete must also leave the target in place.
        QVERIFY(stored);
        if (allowed) {
            QVERIFY(results.first() >= 0);
            QCOMPARE(stored->value(UserData::e_login_info), QString("Local User"));
        } else {
            QCOMPARE(results.first(), -1);
            QVERIFY(stored->value(UserData::e_login_info).isEmpty());
        }
    }

    void writeReplyHidesCredentials()
    {
        // A separate administrator changes its own password, so admin's "apw", used by other
        // tests, stays valid.
        QVERIFY(DataPathFixture::addUser("admin2", "a2", 0) >= 0);
        const QString token = m_fixture.login("admin2:a2").token;
        auto record = user("admin2", "0");
        record->setValueAt(UserData::e_credential, "a2new");
        const auto reply = post("admin2:a2", token,
                                DataPathFixture::dataSet({{DataSet::e_write, record}}));
        QCOMPARE(reply.status, 200L);
        QList<int> results;
        const DataSetItemList items = DataPathFixture::items(reply.body, &results);
        QCOMPARE(items.size(), 1);
        QVERIFY(results.first() >= 0);
        // The reply echoes the written record but blanks the credential just set.
        QVERIFY(items.first().data->value(UserData::e_credential).isEmpty());
        // The new password works for login right after the write.
        QCOMPARE(m_fixture.login("admin2:a2new").status, 200L);
    }

    void badBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<long>("status");
        QByteArray deviceList = "<PyloVKT_DB Version=\"1.0\"><Groups/><Devices/></PyloVKT_DB>";
        deviceList += QByteArray(128, ' ');
        // A well-formed body of another kind is unsupported (501), while unreadable or empty
        // bodies below fail with 500 and a JSON content type with 415.
        QTest::newRow("device list") << deviceList << QByteArray("application/octet-stream") << 501L;
        QTest::newRow("empty") << QByteArray() << QByteArray("application/octet-stream") << 500L;
        QTest::newRow("no version") << QByteArray(200, 'x') << QByteArray("application/octet-stream")
                                    << 500L;
        QTest::newRow("no item") << QByteArray("<PyloVKT_DB Version=\"1.1\"/>")
                                 << QByteArray("application/octet-stream") << 500L;
        QTest::newRow("json") << QByteArray("{}") << QByteArray("application/json") << 415L;
    }

    void badBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(long, status);
        QCOMPARE(post("admin:apw", m_adminToken, body, contentType).status, status);
    }

    void gzipBodyPastTheCap_data()
    {
        QTest::addColumn<bool>("understated");
        QTest::newRow("size stated") << false;
        QTest::newRow("small size stated") << true;
    }

    // The body unpacks past the server's cap (maxMultiPartSize, 10000000).
    void gzipBodyPastTheCap()
    {
        QFETCH(bool, understated);
        QByteArray packed;
        // One zero byte past the 10000000 cap; zeros compress well, so the packed body itself
        // stays small.
        QVERIFY(gzipCompress(QByteArray(10000001, '\0'), packed));
        // The gzip trailer's last four bytes hold the unpacked size, little-endian; stating 100
        // checks that the server enforces the cap while unpacking, not by trusting that field.
        if (understated)
            qToLittleEndian<quint32>(100, packed.data() + packed.size() - 4);
        const auto reply = m_fixture.send("POST", "UserData", "admin:apw", m_adminToken,
                                          {"Content-Type: application/octet-stream",
                                           "Content-Encoding: gzip"},
                                          packed);
        // Both rows must be refused as too large.
        QCOMPARE(reply.status, 413L);
    }

    void deleteBatchRules_data()
    {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<QString>("tokenKind");
        QTest::addColumn<int>("size");
        QTest::addColumn<long>("status");
        QTest::newRow("size mismatch") << QByteArray("power:p0wer") << "power" << 3 << 500L;
        QTest::newRow("pub_ token") << QByteArray("admin:apw") << "admin" << 2 << 403L;
        QTest::newRow("guest with the system token") << QByteArray("guest:gpw") << "system" << 2 << 403L;
        QTest::newRow("power user, wrong password") << QByteArray("power:bad") << "power" << 2 << 401L;
        QTest::newRow("power user") << QByteArray("power:p0wer") << "power" << 2 << 200L;
    }

    void deleteBatchRules()
    {
        QFETCH(QByteArray, login);
        QFETCH(QString, tokenKind);
        QFETCH(int, size);
        QFETCH(long, status);
        const QString token = tokenKind == "power"    ? m_powerToken
                              : tokenKind == "system" ? m_systemToken
                                                      : m_adminToken;
        QVERIFY(DataPathFixture::addUser("victim1", "v1", 2) >= 0);
        QVERIFY(DataPathFixture::addUser("victim2", "v2", 2) >= 0);
        // The descriptor leads, followed by the user items it counts.
        const DataSetItemList sent {{DataSet::e_delete, descriptor(size)},
                                    {DataSet::e_delete, user("victim1")},
                                    {DataSet::e_delete, user("victim2")}};
        const auto reply = post(login, token, DataPathFixture::dataSet(sent));
        QCOMPARE(reply.status, status);
        // No deletion happens on any non-200 reply, including the size mismatch, so a failing
        // batch removes neither user.
        const bool deleted = status == 200;
        QCOMPARE(DataPathFixture::storedUser("victim1").isNull(), deleted);
        QCOMPARE(DataPathFixture::storedUser("victim2").isNull(), deleted);
        if (!deleted)
            return;
        QList<int> results;
        const DataSetItemList items = DataPathFixture::items(reply.body, &results);
        QCOMPARE(items.size(), 3);
        // Every item, the descriptor included, answers 0.
        QCOMPARE(results, QList<int>({0, 0, 0}));
        // The reply lists items in the order sent, the descriptor first.
        QCOMPARE(items.at(1).data->value(UserData::e_user_name), QString("victim1"));
        QCOMPARE(items.at(2).data->value(UserData::e_user_name), QString("victim2"));
    }

    // README's request for a General user, which the user page cannot
    // make: only the private user writes another user's record, the user
    // made so logs in with its password and has the user page's Type. An
    // Administrator's request writes nothing.
    void generalUserAsReadmeMakesIt()
    {
        const QByteArray body = "<?xml version='1.0' encoding='UTF-8'?>\n"
                                "<PyloVKT_DB Version=\"1.1\">\n"
                                " <User>\n"
                                "  <User user_name=\"viewer\" credential=\"View1Pass\" "
                                "user_class=\"1\" login_info=\"Local User\" "
                                "opt=\"W\"/>\n"
                                " </User>\n"
                                "</PyloVKT_DB>\n";
        QList<int> results;
        // The admin's request is still answered 200, but its one item fails with -1 and no viewer
        // is stored.
        const auto refused = post("admin:apw", m_adminToken, body);
        QCOMPARE(refused.status, 200L);
        DataPathFixture::items(refused.body, &results);
        QCOMPARE(results, QList<int> {-1});
        QVERIFY(!DataPathFixture::storedUser("viewer"));

        // The private user's identical request succeeds.
        const auto reply = post(DataPathFixture::privateLogin(), m_systemToken, body);
        QCOMPARE(reply.status, 200L);
        results.clear();
        DataPathFixture::items(reply.body, &results);
        QCOMPARE(results, QList<int> {0});
        const auto stored = DataPathFixture::storedUser("viewer");
        QVERIFY(stored);
        QCOMPARE(stored->value(UserData::e_user_class), QString("1"));
        // The Type the user page shows, as for the users it adds.
        QCOMPARE(stored->value(UserData::e_login_info), QString("Local User"));
        // The stored credential differs from the password sent, yet login with that password
        // succeeds below.
        QVERIFY(stored->value(UserData::e_credential) != QLatin1String("View1Pass"));
        const DataPathFixture::Login login = m_fixture.login("viewer:View1Pass");
        QCOMPARE(login.status, 200L);
        // A class-1 user gets a pub_ token like the guest.
        QVERIFY(login.token.startsWith("pub_"));
    }

    void deleteResultsLineUpWithItems()
    {
        QVERIFY(DataPathFixture::addUser("victim3", "v3", 2) >= 0);
        // The descriptor sits in the middle and the last user does not exist, to check that
        // results still match their items.
        const DataSetItemList sent {{DataSet::e_delete, user("victim3")},
                                    {DataSet::e_delete, descriptor(2)},
                                    {DataSet::e_delete, user("nobody-here")}};
        const auto reply = post("power:p0wer", m_powerToken, DataPathFixture::dataSet(sent));
        QCOMPARE(reply.status, 200L);
        QList<int> results;
        const DataSetItemList items = DataPathFixture::items(reply.body, &results);
        QCOMPARE(items.size(), 3);
        QCOMPARE(results.size(), 3);
        QMap<QString, int> resultOf;
        for (int i = 0; i < items.size(); ++i) {
            const pDataObj &record = items.at(i).data;
            // Results are keyed by type and name, so the checks do not depend on item order; the
            // descriptor's value at the e_user_name index is expected to read "User".
            resultOf.insert(record->typeName() + "/" + record->value(UserData::e_user_name),
                            results.at(i));
        }
        // The -99 default makes a missing entry fail rather than pass.
        QCOMPARE(resultOf.value("User/victim3", -99), 0);
        QCOMPARE(resultOf.value(QString(BatchDescriptorData::kTypeName) + "/User", -99), 0);
        // The default of 0 makes a missing entry fail the negative check.
        QVERIFY(resultOf.value("User/nobody-here", 0) < 0);
        QVERIFY(DataPathFixture::storedUser("victim3").isNull());
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestUserDataEndpoint)
#include "tst_userdataendpoint.moc"
