/*
 * Drives the DataStorage client against a scripted HTTPS server and checks both what arrives on
 * the wire and what the callbacks report. `DataStorageFixture` sets up the certificate and
 * settings once in `initTestCase`. A fresh server is then started before every test function and
 * data row, and dropped afterwards. Requests go out through `RESTfulRequest` builders or through
 * the Manage, LoginInfo and UserData handlers. Their C-style callbacks take a `void *` context
 * that must point to a `Finished` or `Errors` collector living at least as long as the request.
 * Results arrive from the event loop, so each test waits with `qWaitFor` or a signal spy before it
 * inspects `server->requests()`.
 */
#include "DataStorageTestSupport.h"

#include "common/Gzip.h"
#include "model/DataQueryParam.h"
#include "model/ServerInfoParam.h"
#include "model/GroupData.h"
#include "model/UserData.h"
#include "restclient/DataStorageCommand.h"
#include "restclient/InternalRequestHelper.h"
#include "restclient/LoginInfoHandler.h"
#include "restclient/ManageHandler.h"
#include "restclient/RESTfulAPI.h"
#include "restclient/UserDataHandler.h"

#include <functional>

namespace {
// Records every finished callback; the context pointer must be a `Finished` object.
struct Finished
{
    QList<int> statuses;
    QList<RESTfulParam> requests;

    static void onFinished(void *context, const RESTfulParam *request, int status)
    {
        static_cast<Finished *>(context)->statuses.append(status);
        // The request is copied so it can still be inspected after the callback returns.
        static_cast<Finished *>(context)->requests.append(*request);
    }
};

// Collects the error codes a handle reports.
struct Errors
{
    // Codes are kept in arrival order, so a test can check both how many callbacks arrived and
    // which came first.
    QList<int> codes;
    // `onRecord` overwrites this field, so it holds the record from the most recent callback,
    // which may be null.
    pDataObj record;

    static void onError(void *context, int error) { static_cast<Errors *>(context)->codes.append(error); }
    static void onRecord(void *context, const pDataObj &record, int error)
    {
        static_cast<Errors *>(context)->codes.append(error);
        static_cast<Errors *>(context)->record = record;
    }
    // This spins the event loop for up to 15 seconds until at least `n` codes have arrived.
    bool waitFor(int n) { return QTest::qWaitFor([&] { return codes.size() >= n; }, 15000); }
};

using Builder = std::function<int(RESTfulRequest &)>;

// The content type sent by requests without a body, and by the Action form posts.
const QByteArray kForm = "application/x-www-form-urlencoded; charset=UTF-8";

// Only the directory switch, port and GUID list vary; the other fields are fixed, so each
// `loginInfoAnswer` step can check which values were kept.
QByteArray serverInfoText(bool adCert, const QString &port, const QString &guids)
{
    ServerInfoParam info;
    info.setValue(ServerInfoParam::e_ServerInfo, QStringLiteral("Version=1.0"));
    info.setValue(ServerInfoParam::e_EnableAdCert, adCert ? "True" : "False");
    info.setValue(ServerInfoParam::e_AdServerPort, port);
    info.setValue(ServerInfoParam::e_AdServerUrl, QStringLiteral("ldap://dir.example"));
    info.setValue(ServerInfoParam::e_AdServerQueryBase, QStringLiteral("DC=example"));
    info.setValue(ServerInfoParam::e_EnableAdAutoLogin, QStringLiteral("True"));
    info.setValue(ServerInfoParam::e_AdGroupGUIDs, guids);
    info.setValue(ServerInfoParam::e_RoleMap, QStringLiteral("Class0Map=DataCtrlR:1"));
    return info.toString(true).toUtf8();
}
}

class TestDataStorageClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixture.setUp());
        ensureGzipHandler();
    }
    // `init` also runs before each data row, so every row gets an empty request log, and
    // `DaemonPort` is reset to the new server's port, undoing any port a row changed.
    void init() { QVERIFY(m_fixture.startServer()); }
    void cleanup() { m_fixture.server.reset(); }
    // `shutdown` runs once, after all test functions have finished with `CurlReqManager`.
    void cleanupTestCase() { CurlReqManager::shutdown(); }

    void builderTable_data()
    {
        // `builder` indexes the lambda table in `builderTable`. An `encodingHeader` of
        // "accept:gzip" expects `Accept-Encoding` gzip, "content:gzip" expects a gzip-compressed
        // body, and an empty value expects neither.
        QTest::addColumn<int>("builder");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("accessKind");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("encodingHeader");

        const QByteArray base = "/Quenta/v1/DataStorage/";
        QTest::newRow("183 LoginInfo") << 0 << 183 << 0 << QByteArray("GET") << base + "LoginInfo"
                                       << kForm << QByteArray() << QByteArray();
        // The two GUIDs are joined with "&" and sent as UTF-8 bytes, without percent encoding.
        QTest::newRow("184 Login") << 1 << 184 << 0 << QByteArray("POST") << base + "Login"
                                   << QByteArray("application/octet-stream")
                                   << QByteArray("{g1}&{g\xc3\xa9}") << QByteArray();
        // With no GUIDs, the body is the literal "Empty".
        QTest::newRow("184 Login without arguments")
            << 2 << 184 << 0 << QByteArray("POST") << base + "Login"
            << QByteArray("application/octet-stream") << QByteArray("Empty") << QByteArray();
        QTest::newRow("185 GET Manage gzip") << 3 << 185 << 0 << QByteArray("GET") << base + "Manage"
                                             << QByteArray("application/xml") << QByteArray()
                                             << QByteArray("accept:gzip");
        QTest::newRow("185 POST Manage") << 4 << 185 << 1 << QByteArray("POST") << base + "Manage"
                                         << QByteArray("application/octet-stream") << QByteArray("m")
                                         << QByteArray();
        // Encoding id 2 is not allowed for code 186, so no `Accept-Encoding` header is sent.
        QTest::newRow("186 GET UserData, empty query, unknown encoding")
            << 5 << 186 << 0 << QByteArray("GET") << base + "UserData" << kForm << QByteArray() << QByteArray();
        QTest::newRow("186 POST UserData") << 6 << 186 << 1 << QByteArray("POST") << base + "UserData"
                                           << QByteArray("application/octet-stream") << QByteArray("<u/>")
                                           << QByteArray();
        // The space becomes %20 and the non-ASCII character becomes its UTF-8 bytes, percent
        // encoded.
        QTest::newRow("187 GET AccessData with query")
            << 7 << 187 << 0 << QByteArray("GET") << base + "AccessData?OptTag=RALL&Attribute=a%20b%C3%A9" << kForm << QByteArray()
            << QByteArray("accept:gzip");
        QTest::newRow("187 POST AccessData gzip")
            << 8 << 187 << 1 << QByteArray("POST") << base + "AccessData"
            << QByteArray("application/octet-stream") << QByteArray("<data/>") << QByteArray("content:gzip");
        // The query passed in is 28 bytes long, with a NUL after "x"; only the part before the NUL
        // reaches the target.
        QTest::newRow("188 GET UserBased") << 9 << 188 << 0 << QByteArray("GET")
                                           << base + "AccessData/UserBased?OptTag=RALL&Attribute=x" << kForm
                                           << QByteArray() << QByteArray();
        QTest::newRow("188 POST UserBased") << 10 << 188 << 1 << QByteArray("POST")
                                            << base + "AccessData/UserBased"
                                            << QByteArray("application/octet-stream") << QByteArray("<d/>")
                                            << QByteArray();
        QTest::newRow("189 Reset") << 11 << 189 << 1 << QByteArray("POST") << base + "DiffData" << kForm
                                   << QByteArray("Action=Reset") << QByteArray();
        QTest::newRow("190 GET DiffData gzip") << 12 << 190 << 0 << QByteArray("GET") << base + "DiffData"
                                               << QByteArray("application/xml") << QByteArray()
                                               << QByteArray("accept:gzip");
        QTest::newRow("191 GetCountAndKeep") << 13 << 191 << 1 << QByteArray("POST") << base + "DiffData"
                                             << kForm << QByteArray("Action=GetCountAndKeep") << QByteArray();
        QTest::newRow("192 GetStatusAndKeep") << 14 << 192 << 1 << QByteArray("POST") << base + "DiffData"
                                              << kForm << QByteArray("Action=GetStatusAndKeep") << QByteArray();
    }

    // Every builder on the wire: method, path on the configured port,
    // content type, body, encoding, and the code and access kind the
    // finished callback sees.
    void builderTable()
    {
        // Each row gets a new server, so the single request in the log belongs to that row.
        QFETCH(int, builder);
        QFETCH(int, code);
        QFETCH(int, accessKind);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, encodingHeader);

        // The table is static, so it is built once; its order must match the `builder` column in
        // `builderTable_data`.
        static const Builder builders[] = {
            [](RESTfulRequest &r) { return r.getLoginInfo(); },
            [](RESTfulRequest &r) { return r.postLogin({"{g1}", QString::fromUtf8("{g\xc3\xa9}")}); },
            [](RESTfulRequest &r) { return r.postLogin({}); },
            [](RESTfulRequest &r) { return r.getManage(1); },
            [](RESTfulRequest &r) { return r.postManage("m", 0); },
            [](RESTfulRequest &r) { return r.getUserData(2, QByteArray()); },
            [](RESTfulRequest &r) { return r.postUserData("<u/>", 0); },
            [](RESTfulRequest &r) { return r.getAccessData(1, "OptTag=RALL&Attribute=a b\xc3\xa9"); },
            [](RESTfulRequest &r) { return r.postAccessData("<data/>", 1); },
            [](RESTfulRequest &r) { return r.getUserBasedAccessData(0, QByteArray("OptTag=RALL&Attribute=x\0junk", 28)); },
            [](RESTfulRequest &r) { return r.postUserBasedAccessData("<d/>", 0); },
            [](RESTfulRequest &r) { return r.postDiffDataReset(); },
            [](RESTfulRequest &r) { return r.getDiffData(1); },
            [](RESTfulRequest &r) { return r.postDiffDataGetCountAndKeep(); },
            [](RESTfulRequest &r) { return r.postDiffDataGetStatusAndKeep(); },
        };

        RESTfulRequest request(m_fixture.host(), "user", "secret", "pub_{t}", RESTfulAPI::instance());
        Finished finished;
        // The callback is set before the builder runs, because the builder sends the request at
        // once and the answer may arrive as soon as the event loop runs.
        request.finished = {&Finished::onFinished, &finished};
        // The builder returns 0 once the request is queued; `commandCode` is already set when the
        // call returns, before any answer.
        QCOMPARE(builders[builder](request), 0);
        QCOMPARE(request.commandCode, code);
        QVERIFY(QTest::qWaitFor([&] { return !finished.statuses.isEmpty(); }, 15000));
        QCOMPARE(finished.statuses, QList<int>{200});
        QCOMPARE(finished.requests.first().commandCode, code);
        QCOMPARE(int(finished.requests.first().accessKind), accessKind);

        QCOMPARE(m_fixture.server->requests().size(), 1);
        const Request sent = m_fixture.server->requests().first();
        QCOMPARE(sent.method, method);
        QCOMPARE(sent.target, target);
        QCOMPARE(sent.header("Content-Type"), contentType);
        // The token travels verbatim, braces included.
        QCOMPARE(sent.header("token"), QByteArray("pub_{t}"));
        QCOMPARE(sent.header("Authorization"), "Basic " + QByteArray("user:secret").toBase64());
        QCOMPARE(sent.header("Accept-Encoding"),
                 encodingHeader.endsWith("gzip") ? QByteArray("gzip") : QByteArray());
        QByteArray received = sent.body;
        if (encodingHeader == "content:gzip") {
            QCOMPARE(sent.header("Content-Encoding"), QByteArray("gzip"));
            // The compressed body must decompress to exactly the bytes the builder was given.
            QVERIFY(gzipDecompress(sent.body, received));
        } else {
            QCOMPARE(sent.header("Content-Encoding"), QByteArray());
        }
        QCOMPARE(received, body);
    }

    // User names with "&", "+", "#", spaces and non-ASCII characters, and a
    // base64 filter with "+" and "/", arrive as sent.
    void queryValuesArriveIntact()
    {
        // The user name contains every character that would split or end a query value if it were
        // not encoded.
        DataQueryParam query(DataGetRequest{DataGet::RU, QString::fromUtf8("a&b+c#d e=\xc3\xa9")});
        query.setValue(DataQueryParam::e_FilterData, QStringLiteral("ab+/cd=="));
        RESTfulRequest request(m_fixture.host(), "user", "secret", QString(), RESTfulAPI::instance());
        QSignalSpy arrived(m_fixture.server.get(), &ScriptedHttpsServer::requestReceived);
        QCOMPARE(request.getUserData(0, query.toUrlQuery()), 0);
        // No finished callback is set here, so the test waits for the server to receive the
        // request instead.
        QVERIFY(arrived.wait(15000));

        const QByteArray target = m_fixture.server->requests().first().target;
        QCOMPARE(targetPath(m_fixture.server->requests().first()), QByteArray("/Quenta/v1/DataStorage/UserData"));
        // The query starts after the first "?" and is decoded with the same class, so the check is
        // a round trip through encoding and decoding.
        const DataQueryParam received = DataQueryParam::fromUrlQuery(target.mid(target.indexOf('?') + 1));
        QCOMPARE(received.value(DataQueryParam::e_OptTag), QStringLiteral("RU"));
        QCOMPARE(received.value(DataQueryParam::e_Attribute), QString::fromUtf8("a&b+c#d e=\xc3\xa9"));
        QCOMPARE(received.value(DataQueryParam::e_FilterData), QStringLiteral("ab+/cd=="));
    }

    void unpreparableRequestsAreNotSent_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::newRow("empty host") << QString() << QString();
        QTest::newRow("host with a space") << QStringLiteral("bad host") << QString();
        QTest::newRow("port setting not a number") << QStringLiteral("127.0.0.1") << QStringLiteral("80a");
        QTest::newRow("port setting out of range") << QStringLiteral("127.0.0.1") << QStringLiteral("70000");
    }

    // A request that cannot be addressed is not sent (-1), and a handle
    // reports it through its result callback from the event loop.
    void unpreparableRequestsAreNotSent()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        // The port is written after `init` has set the real one; the next `init` restores it.
        if (!port.isEmpty())
            QVERIFY(ConfigHandler::instance()->setValue(ConfigHandlerKey::DaemonPort, port));

        RESTfulRequest request(host, "user", "secret", QString(), RESTfulAPI::instance());
        // A request that cannot be addressed fails synchronously with -1.
        QCOMPARE(request.getLoginInfo(), -1);

        ManageHandler handler;
        handler.setHost(host);
        Errors errors;
        handler.setResultCallback({&Errors::onError, &errors});
        handler.requestManage();
        // Nothing is reported inside `requestManage`; the single NoStatus report comes later from
        // the event loop.
        QVERIFY(errors.codes.isEmpty());
        QVERIFY(errors.waitFor(1));
        QCOMPARE(errors.codes, QList<int>{StorageStatus::NoStatus});
        QCoreApplication::processEvents();
        QCOMPARE(errors.codes.size(), 1);
        // No connection was ever opened, which confirms that nothing was sent.
        QCOMPARE(m_fixture.server->connectionCount(), 0);
    }

    void manageAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        // HTTP statuses map to handler codes: 200 gives 0, 404 gives -11, 401 gives -8 and 503
        // gives -14.
        QTest::newRow("200") << 200 << 0;
        QTest::newRow("404") << 404 << -11;
        QTest::newRow("401") << 401 << -8;
        QTest::newRow("503") << 503 << -14;
    }

    void manageAnswers()
    {
        QFETCH(int, status);
        QFETCH(int, error);
        m_fixture.server->setScript(reply(status));
        ManageHandler handler;
        handler.setHost(m_fixture.host());
        Errors errors;
        handler.setResultCallback({&Errors::onError, &errors});
        handler.requestManage();
        QVERIFY(errors.waitFor(1));
        QCOMPARE(errors.codes, QList<int>{error});
        const Request sent = m_fixture.server->requests().first();
        QCOMPARE(sent.target, QByteArray("/Quenta/v1/DataStorage/Manage"));
        // Before a login the client sends the configured default credentials.
        QCOMPARE(sent.header("Authorization"), "Basic " + QByteArray("user:user").toBase64());
    }

    // A second request of the same code while the first is in flight is not
    // sent and reports -14; the first still reports its own outcome.
    void secondRequestInFlightIsRefused()
    {
        // A stalled reply keeps the first request open for as long as the server holds the
        // connection.
        m_fixture.server->setScript({Behaviour::Stall, 200, QByteArray(), 0, 1});
        ManageHandler handler;
        handler.setHost(m_fixture.host());
        Errors errors;
        handler.setResultCallback({&Errors::onError, &errors});
        QSignalSpy received(m_fixture.server.get(), &ScriptedHttpsServer::requestReceived);
        handler.requestManage();
        // Waiting until the server has the first request ensures the two repeats see it in flight.
        QVERIFY(received.wait(15000));
        handler.requestManage();
        handler.requestManage();
        QVERIFY(errors.codes.isEmpty());
        QVERIFY(errors.waitFor(2));
        QCOMPARE(errors.codes, (QList<int>{-14, -14}));
        // Dropping the connection ends the stalled transfer, which then reports NoStatus after the
        // two refusals.
        m_fixture.server->dropConnections();
        QVERIFY(errors.waitFor(3));
        QCOMPARE(errors.codes.last(), int(StorageStatus::NoStatus));
        // Only one connection was opened, so the refused requests never reached the network.
        QCOMPARE(m_fixture.server->connectionCount(), 1);

        // Once the first has left, the code is free again.
        m_fixture.server->setScript(reply(200));
        // Deferred deletions left by the first transfer are flushed before the code is used again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        handler.requestManage();
        QVERIFY(errors.waitFor(4));
        QCOMPARE(errors.codes.at(3), 0);
    }

    // A handle destroyed with a request in flight and a refusal still
    // scheduled stops the request and is not called back by either.
    void destroyedHandleIsNotCalledBack()
    {
        m_fixture.server->setScript({Behaviour::Stall, 200, QByteArray(), 0, 1});
        // `errors` outlives the handler, so a stray callback after destruction would show up as a
        // recorded code.
        Errors errors;
        {
            ManageHandler handler;
            handler.setHost(m_fixture.host());
            handler.setResultCallback({&Errors::onError, &errors});
            QSignalSpy received(m_fixture.server.get(), &ScriptedHttpsServer::requestReceived);
            handler.requestManage();
            QVERIFY(received.wait(15000));
            // This request is refused while the first is in flight, which schedules a refusal
            // report just before the handler is destroyed.
            handler.requestManage();
        }
        // The closed connection shows that destroying the handler aborted the stalled transfer.
        QVERIFY(m_fixture.waitForClosedConnections());
        // The barrier lets any pending ends of transfers and deferred events be delivered before
        // the final check.
        QVERIFY(m_fixture.barrier());
        QVERIFY(errors.codes.isEmpty());
    }

    // An answer past the reply limit is cut off in transfer and reported
    // as failed.
    void oversizedAnswerFails()
    {
        // The server floods a 1 MiB body, far more than the client accepts as an answer.
        m_fixture.server->setScript({Behaviour::Flood, 200, QByteArray(1 << 20, 'x'), 0, 1024});
        ManageHandler handler;
        handler.setHost(m_fixture.host());
        Errors errors;
        handler.setResultCallback({&Errors::onError, &errors});
        handler.requestManage();
        QVERIFY(errors.waitFor(1));
        QCOMPARE(errors.codes, QList<int>{int(StorageStatus::Failed)});
        // The client closes the connection instead of reading the rest of the body.
        QVERIFY(m_fixture.waitForClosedConnections());
    }

    void loginInfoAnswer()
    {
        m_fixture.server->setScript(reply(200, serverInfoText(true, "636", "{a},,{b}")));
        LoginInfoHandler handler;
        handler.setHost(m_fixture.host());
        Errors errors;
        handler.setResultCallback({&Errors::onError, &errors});
        ServerLoginInfo info;
        // Before any answer there is no login information, so `loginInfo` returns false.
        QVERIFY(!handler.loginInfo(&info));
        handler.requestLoginInfo();
        QVERIFY(errors.waitFor(1));
        QCOMPARE(errors.codes.first(), 0);
        QVERIFY(handler.loginInfo(&info));
        // A null output pointer returns false even when information is stored.
        QVERIFY(!handler.loginInfo(nullptr));
        QCOMPARE(info.serverInfo, QStringLiteral("Version=1.0"));
        QVERIFY(info.enableAdCert);
        QCOMPARE(info.adServerPort, 636);
        QCOMPARE(info.adServerUrl, QStringLiteral("ldap://dir.example"));
        QCOMPARE(info.adServerQueryBase, QStringLiteral("DC=example"));
        QVERIFY(info.enableAdAutoLogin);
        // The GUID list is split on commas, so the empty entry between them is kept.
        QCOMPARE(info.adGroupGuids, (QStringList{"{a}", "", "{b}"}));
        QCOMPARE(info.roleMap, QStringLiteral("Class0Map=DataCtrlR:1"));

        // Directory logins switched off: the directory fields stay.
        m_fixture.server->setScript(reply(200, serverInfoText(false, "1", "{c}")));
        handler.requestLoginInfo();
        QVERIFY(errors.waitFor(2));
        QVERIFY(handler.loginInfo(&info));
        // Only the switch itself changes; the port and GUID list keep their values from the first
        // answer.
        QVERIFY(!info.enableAdCert);
        QCOMPARE(info.adServerPort, 636);
        QCOMPARE(info.adGroupGuids, (QStringList{"{a}", "", "{b}"}));

        // Switched on with no GUIDs: the earlier list stays.
        m_fixture.server->setScript(reply(200, serverInfoText(true, "389", QString())));
        handler.requestLoginInfo();
        QVERIFY(errors.waitFor(3));
        QVERIFY(handler.loginInfo(&info));
        // The port is updated from the new answer even though the GUID list is not.
        QCOMPARE(info.adServerPort, 389);
        QCOMPARE(info.adGroupGuids, (QStringList{"{a}", "", "{b}"}));
        ServerLoginInfo cached;
        // The static cache holds the most recent stored answer, with port 389.
        QVERIFY(LoginInfoHandler::cachedLoginInfo(&cached));
        QCOMPARE(cached.adServerPort, 389);

        handler.clearLoginInfo();
        QVERIFY(!handler.loginInfo(&info));
    }

    void loginInfoFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");
        QTest::newRow("404") << 404 << QByteArray() << -11;
        // An empty or unparseable 200 answer gives -1, and no information is stored.
        QTest::newRow("empty 200") << 200 << QByteArray() << -1;
        QTest::newRow("200 without server information") << 200 << QByteArray("garbage") << -1;
    }

    void loginInfoFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, error);
        m_fixture.server->setScript(reply(status, body));
        LoginInfoHandler handler;
        handler.setHost(m_fixture.host());
        Errors errors;
        handler.setResultCallback({&Errors::onError, &errors});
        handler.requestLoginInfo();
        QVERIFY(errors.waitFor(1));
        QCOMPARE(errors.codes, QList<int>{error});
        ServerLoginInfo info;
        QVERIFY(!handler.loginInfo(&info));
    }

    void userDataWrite_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("answerRecord");
        QTest::addColumn<int>("error");
        // The result code in the answered data set, here 2, is reported as the error, together
        // with the returned record.
        QTest::newRow("written, class changed") << 200 << true << 2;
        QTest::newRow("404") << 404 << false << -11;
        QTest::newRow("empty 200") << 200 << false << -1;
    }

    void userDataWrite()
    {
        QFETCH(int, status);
        QFETCH(bool, answerRecord);
        QFETCH(int, error);
        // The user name is non-ASCII, so it must survive the XML round trip in both directions.
        auto user = pDataObj(new UserData);
        user->setValueAt(UserData::e_user_name, QString::fromUtf8("j\xc3\xb6rg"));
        user->setValueAt(UserData::e_user_class, "1");
        m_fixture.server->setScript(
            reply(status, answerRecord ? dataSet({{DataSet::e_write, user}}, {2}) : QByteArray()));

        UserDataHandler handler;
        handler.setHost(m_fixture.host());
        // Credentials and token set on the handler replace the configured defaults.
        handler.setAuthentication("admin", "pw");
        handler.setToken("sp_{x}");
        Errors errors;
        handler.setResultCallback({&Errors::onRecord, &errors});
        // The group record is not sent: the server receives one request, and its body holds only
        // the user.
        handler.writeUser(pDataObj(new GroupData));
        handler.writeUser(user);
        QVERIFY(errors.waitFor(1));
        QCOMPARE(errors.codes, QList<int>{error});
        QCOMPARE(bool(errors.record), answerRecord);
        if (answerRecord)
            QCOMPARE(errors.record->value(UserData::e_user_name), QString::fromUtf8("j\xc3\xb6rg"));

        QCOMPARE(m_fixture.server->requests().size(), 1);
        const Request sent = m_fixture.server->requests().first();
        QCOMPARE(sent.header("token"), QByteArray("sp_{x}"));
        QCOMPARE(sent.header("Authorization"), "Basic " + QByteArray("admin:pw").toBase64());
        DataSetItemList items;
        // The sent body parses back to one write item equal to the user record.
        QCOMPARE(dataObjXMLtoDataObjList(sent.body, items), 0);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().opt, int(DataSet::e_write));
        QVERIFY(items.first().data->isEqual(*user));
    }

private:
    // One fixture serves the whole class; only its server is replaced before each function and
    // row.
    DataStorageFixture m_fixture;
};

QTEST_GUILESS_MAIN(TestDataStorageClient)
#include "tst_datastorageclient.moc"
