#pragma once

#include "model/DataSetXml.h"
#include "model/DevListXml.h"
#include "model/GroupData.h"
#include "model/UserData.h"
#include "storage/LocalStorage.h"
#include "tests/support/HttpsTestClient.h"
#include "tests/support/TestRecords.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <tuple>

// What the management programs of an administrator and of a General user
// ask of a running service over HTTPS, checking its certificate: logins,
// keep-alive polls, writes, an import and reads. For the tests that judge
// what the service writes meanwhile.
class ServiceClientSessions
{
public:
    struct Account
    {
        QByteArray name;
        QByteArray password;
        QByteArray token;
    };

    // The memberships of missing groups that writeAndRead() writes.
    static constexpr int kRefusedTies = 20;

    ServiceClientSessions(quint16 port, const QString &caFile) : m_port(port), m_caFile(caFile) {}

    // Both programs log in and poll, once a second for `seconds`, then
    // write and read (the accounts of prepareDatabase).
    void play(int seconds) const
    {
        Account administrator {"ops", "Ops1Pass9", {}};
        Account general {"gen", "Gen1Pass9", {}};
        administrator.token = logIn(administrator);
        general.token = logIn(general);
        QVERIFY(!administrator.token.isEmpty() && !general.token.isEmpty());
        for (int poll = 0; poll < seconds; ++poll) {
            QTest::qWait(1000);
            for (const Account &account : {administrator, general})
                QCOMPARE(send(account, "POST", "DiffData?Action=GetStatusAndKeep").body,
                         QByteArray("Count=0&Dirty=False"));
        }
        writeAndRead(administrator, general);
    }

    // A request of `account` (with its session token once it has one) to a
    // DataStorage path.
    HttpsTest::ClientReply send(const Account &account, const QByteArray &method,
                                const QByteArray &path, const QByteArray &body = QByteArray(),
                                const QList<HttpsTest::FilePart> &files = {}) const
    {
        HttpsTest::ClientRequest request;
        request.method = method;
        request.target = "/Quenta/v1/DataStorage/" + path;
        request.body = body;
        request.files = files;
        request.headers.append("Authorization: Basic "
                               + (account.name + ':' + account.password).toBase64());
        if (request.method == "POST" && request.files.isEmpty())
            request.headers.append("Content-Type: application/octet-stream");
        if (!account.token.isEmpty())
            request.headers.append("token: " + account.token);
        return HttpsTest::Client(m_caFile).send(m_port, request);
    }

    // A login and the reset of its change buffer, as the management program
    // does them; the session token, empty when either failed.
    QByteArray logIn(const Account &account) const
    {
        const HttpsTest::ClientReply login = send(account, "POST", "Login");
        const QRegularExpressionMatch token =
            QRegularExpression(QStringLiteral("extension1=\"([^\"]+)\""))
                .match(QString::fromUtf8(login.body));
        if (login.status != 200 || !token.hasMatch())
            return QByteArray();
        Account loggedIn = account;
        loggedIn.token = token.captured(1).toLatin1();
        if (send(loggedIn, "POST", "DiffData?Action=Reset").status != 200)
            return QByteArray();
        return loggedIn.token;
    }

    // The administrator "ops" (password "Ops1Pass9") and the General user
    // "gen" ("Gen1Pass9") whose programs play() plays, and a shared
    // group that only its owner may read.
    static bool prepareDatabase(const QString &path)
    {
        {
            LocalStorage storage(path);
            if (!storage.isReady())
                return false;
            for (const auto &[name, password, userClass] :
                 {std::tuple {"ops", "Ops1Pass9", "0"}, std::tuple {"gen", "Gen1Pass9", "1"}}) {
                auto user = QSharedPointer<UserData>::create();
                user->setValue(UserData::e_user_name, QString::fromLatin1(name));
                user->setValue(UserData::e_credential, QString::fromLatin1(password));
                user->setValue(UserData::e_user_class, QString::fromLatin1(userClass));
                if (storage.privateAction({DataSet::e_write, user}) != 0)
                    return false;
            }
            const pDataObj hidden = TestRecords::group(
                QStringLiteral("Backstage"), QString::fromLatin1(LocalStorage::kPrivateUserName));
            if (storage.privateAction({DataSet::e_write, hidden}) != 0)
                return false;
        }
        const QString name = QStringLiteral("authority");
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            // Groups: owner read only.
            ok = db.open()
                 && QSqlQuery(db).exec(
                     QStringLiteral("UPDATE PyloDataAuthority SET authority = 1 WHERE data_type = 1"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }

    // What the management programs of an administrator and of a General user
    // do besides polling: the administrator writes shared groups and devices,
    // imports a device list, reads users and shared data, updates a group
    // and writes memberships of groups that do not exist; the General user
    // reads the shared data (some of it hidden from it) and its changes, and
    // tries a write.
    void writeAndRead(const Account &administrator, const Account &general) const
    {
        const QString shared = QString::fromLatin1(LocalStorage::kPrivateUserName);
        QByteArray written;
        QCOMPARE(dataObjListToDataObjXML(
                     DataSetItemList {{DataSet::e_write, TestRecords::group("Lobby", shared)},
                                      {DataSet::e_write, TestRecords::device("10.0.0.1", shared)}},
                     nullptr, written),
                 0);
        const HttpsTest::ClientReply writeReply =
            send(administrator, "POST", "AccessData", written);
        QCOMPARE(writeReply.status, 200L);
        QVERIFY2(!writeReply.body.contains("err_code=\"-"), writeReply.body.constData());

        QByteArray deviceList;
        QCOMPARE(dataObjListToDevListXML(
                     {TestRecords::group("Hall", shared), TestRecords::device("10.0.0.2", shared)},
                     deviceList),
                 0);
        QCOMPARE(send(administrator, "POST", "AccessData", QByteArray(),
                      {{"PyloVKT_DB.xml", "devices.xml", deviceList}})
                     .status,
                 200L);

        QCOMPARE(send(administrator, "GET", "UserData").status, 200L);
        const HttpsTest::ClientReply administratorRead =
            send(administrator, "GET", "AccessData");
        QCOMPARE(administratorRead.status, 200L);
        const QRegularExpressionMatch lobby =
            QRegularExpression(QStringLiteral("group_name=\"Lobby\"[^\n]*? DN=\"([0-9]+)\""))
                .match(QString::fromUtf8(administratorRead.body));
        QVERIFY2(lobby.hasMatch(), administratorRead.body.constData());
        // The update replaces the group in the General user's unread changes.
        auto described = qSharedPointerCast<GroupData>(TestRecords::group("Lobby", shared));
        described->setValue(GroupData::e_DN, lobby.captured(1));
        described->setValue(GroupData::e_description, QStringLiteral("Screens in the lobby"));
        QByteArray update;
        QCOMPARE(
            dataObjListToDataObjXML(DataSetItemList {{DataSet::e_write, described}}, nullptr, update),
            0);
        const HttpsTest::ClientReply updateReply =
            send(administrator, "POST", "AccessData", update);
        QCOMPARE(updateReply.status, 200L);
        QVERIFY2(!updateReply.body.contains("err_code=\"-"), updateReply.body.constData());
        // Memberships of groups that do not exist: each is refused, a line
        // in the storage's category only.
        DataSetItemList ties;
        for (int i = 1; i <= kRefusedTies; ++i)
            ties.append({DataSet::e_write, TestRecords::tieByTags(QStringLiteral("Attic %1").arg(i),
                                                                  "10.0.0.1", shared)});
        QByteArray tieWrite;
        QCOMPARE(dataObjListToDataObjXML(ties, nullptr, tieWrite), 0);
        const HttpsTest::ClientReply tieReply = send(administrator, "POST", "AccessData", tieWrite);
        QCOMPARE(tieReply.status, 200L);
        QVERIFY2(tieReply.body.count("err_code=\"-") == kRefusedTies, tieReply.body.constData());
        const HttpsTest::ClientReply generalRead = send(general, "GET", "AccessData");
        QCOMPARE(generalRead.status, 200L);
        QVERIFY2(generalRead.body.contains("Lobby") && !generalRead.body.contains("Backstage"),
                 generalRead.body.constData());
        QCOMPARE(send(general, "GET", "DiffData").status, 200L);
        // General users read only.
        QCOMPARE(send(general, "POST", "AccessData", written).status, 403L);
    }

private:
    quint16 m_port;
    QString m_caFile;
};
