/*
 * Exercises the storage server's request mapping layer in two ways: through real HTTP requests
 * that the ServerTestEnvironment member sends to a listener started in initTestCase, and through
 * direct calls to static helpers of RequestMapper and RequestCodec. The private helpers create
 * live change-tracking sessions, store reader records and drive the DiffData endpoint. The
 * DiffData tests call drainTracking after each write so that queued change events are handled
 * before counts are checked. Qt Test runs the private slots in declaration order. Server-wide
 * state such as configuration, stored users and tracked sessions carries over from one slot to the
 * next.
 */
#include "http/HttpRequest.h"
#include "server/AccessPolicy.h"
#include "server/PrivateUserCredentials.h"
#include "server/ServerHandler.h"
#include "server/SessionTokens.h"
#include "server/api/MySystemInfo.h"
#include "server/api/RequestCodec.h"
#include "server/api/RequestMapper.h"
#include "server/tracking/DataDiffHandler.h"

#include "common/Gzip.h"
#include "model/DataFilterParam.h"
#include "model/DataSetXml.h"
#include "model/DiffStatusParam.h"
#include "model/GroupData.h"
#include "model/GroupVisibleParam.h"
#include "model/ServerInfoParam.h"
#include "model/SystemInfo.h"
#include "model/UserData.h"
#include "model/UserProfileParam.h"
#include "storage/LocalStorage.h"

#include "ServerTestEnvironment.h"
#include "StorageWriteSession.h"

#include <QtEndian>
#include <QtTest>

#include <thread>
#include <vector>

using HttpsTest::ClientReply;

namespace {
// Owner of every group built by groupWrite and session owner in checkedWriteBridge;
// diffDataSystemToken writes the same text inline instead of using this constant.
const QString kPrivateUser = QStringLiteral("<$NVMQ_OMNSRYO_JTIW/>");

// Builds a one-item write list holding a single GroupData record, the shape localAuthAndWrite
// takes; a name holding a control character is used by the bridge tests to make the reply
// unbuildable.
DataSetItemList groupWrite(const QString &name)
{
    auto record = QSharedPointer<GroupData>::create();
    record->setValue(GroupData::e_group_name, name);
    record->setValue(GroupData::e_owner, kPrivateUser);
    return {{DataSet::e_write, record}};
}
}

class TestRequestMapper : public QObject
{
    Q_OBJECT

private:
    // Harness that prepares the environment and sends curl requests: send takes a path relative to
    // the API with a user:password string, and sendRaw takes a complete ClientRequest.
    ServerTestEnvironment m_server;

    // Direct handle on the server's change tracker, used to create sessions and to read buffered
    // changes without going through HTTP.
    static DataDiffHandler *tracking() { return serverDiffHandler(); }

    // A live session, as a login makes it.
    static QString liveSession(const QString &user, bool publicBased = true)
    {
        // publicBased selects the token kind; sessionCheck shows that a token made with false is
        // refused for its own user but accepted for another name.
        const QString token = makeSessionId(publicBased);
        // Registering the user and token pair with the tracker is what lets the token pass
        // DiffData's session check.
        tracking()->resetDiffData(user, token, 30000);
        return token;
    }

    // A live session of a stored user: DiffData judges the changes by the
    // reader's stored profile.
    static QString readerSession(const QString &user)
    {
        // The record must exist before the session is used, because a DiffData fetch for a user
        // without a record answers 401; an empty string is returned if storing fails.
        if (!storeReader(user, QString()))
            return QString();
        return liveSession(user);
    }

    // Stores the reader's record; a profile may hide groups from it.
    static bool storeReader(const QString &user, const QString &profile)
    {
        // The credential is always pw, matching the password diffAction sends. A second call for
        // the same user must take effect, which diffDataReplyWriterFailure relies on when it swaps
        // in a hiding profile.
        auto record = QSharedPointer<UserData>::create();
        record->setValue(UserData::e_user_name, user);
        record->setValue(UserData::e_credential, "pw");
        record->setValue(UserData::e_user_class, "1");
        record->setValue(UserData::e_profile, profile);
        // Any non-negative result from privateAction counts as success.
        return LocalStorage::instance()->privateAction({DataSet::e_write, record}) >= 0;
    }

    // Nests a GroupVisibleParam naming groupDN inside the profile's AppData field with data access
    // policy Pub; once stored as a reader's profile, that group's changes are filtered from the
    // reader's fetches.
    static QString hidingProfile(const QString &groupDN)
    {
        GroupVisibleParam visibility;
        visibility.setValue(GroupVisibleParam::e_GroupVisibleSetting, groupDN);
        UserProfileParam profile;
        profile.setValue(UserProfileParam::e_DataAccessPolicy, "Pub");
        profile.setValue(UserProfileParam::e_AppData, visibility.toString(true));
        return profile.toString(true);
    }

    // Returns once the change tracking has handled every event sent before.
    static void drainTracking() { tracking()->resetDiffData("barrier", makeSessionId(true), 1000); }

    // Posts to DiffData with the Action in the query string and the session token in a token
    // header, always with password pw.
    ClientReply diffAction(const QByteArray &action, const QByteArray &user, const QString &token)
    {
        return m_server.send("POST", "DiffData?Action=" + action, user + ":pw",
                             {"token: " + token.toLatin1()});
    }

    // Sets the method and every given parameter, then returns the same request so it can be built
    // inline in a parseGetParameters call.
    static HttpRequest &fill(HttpRequest &request, const QByteArray &method,
                             const QMap<QByteArray, QByteArray> &parameters)
    {
        request.setMethod(method);
        for (auto it = parameters.begin(); it != parameters.end(); ++it)
            request.setParameter(it.key(), it.value());
        return request;
    }

private slots:
    // Configuration is set before initServerHandler so the LoginInfo record carries directory
    // login enabled, the given URL and query base, and an empty role map; loginInfoRecord then
    // expects the empty role map to come back as defaultAccessPolicy.
    void initTestCase()
    {
        QVERIFY(m_server.prepare());
        ConfigHandler *config = ConfigHandler::instance();
        config->setValue(ConfigHandlerKey::EnableAdCert, "True");
        config->setValue(ConfigHandlerKey::AdServerUrl, "ldap://dir.example");
        config->setValue(ConfigHandlerKey::AdServerQueryBase, "dc=example");
        config->setValue(ConfigHandlerKey::RoleMap, "");
        initServerHandler();
        QVERIFY(startHttpServer());
    }

    // The listener is stopped before the handler it dispatches to is shut down.
    void cleanupTestCase()
    {
        stopHttpServer();
        shutdownServerHandler();
    }

    // First, so that the record is built by these racing requests.
    void loginInfoConcurrentFirstRequests()
    {
        // Each thread writes only its own slot of the pre-sized vector, so no lock is needed. The
        // vector is never resized while threads run, so the captured references stay valid.
        std::vector<ClientReply> replies(8);
        std::vector<std::thread> threads;
        for (ClientReply &reply : replies)
            threads.emplace_back([this, &reply] { reply = m_server.send("GET", "LoginInfo"); });
        for (std::thread &thread : threads)
            thread.join();
        // Every reply must be 200 and byte-identical to the first, showing that concurrent first
        // requests all get one record.
        for (const ClientReply &reply : replies) {
            QCOMPARE(reply.status, 200L);
            QCOMPARE(reply.body, replies.front().body);
        }
        QVERIFY(!replies.front().body.isEmpty());
    }

    // The LoginInfo reply is ServerInfoParam text sent as octet-stream without compression for
    // this request. Port 389 and auto login False are expected although initTestCase sets neither,
    // and AdGroupGUIDs must be absent.
    void loginInfoRecord()
    {
        const ClientReply reply = m_server.send("GET", "LoginInfo", "nobody:nothing");
        QCOMPARE(reply.status, 200L);
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/octet-stream"));
        QVERIFY(!reply.headers.contains("content-encoding"));
        const ServerInfoParam info(QString::fromUtf8(reply.body));
        QCOMPARE(info.value(ServerInfoParam::e_EnableAdCert), QString("True"));
        QCOMPARE(info.value(ServerInfoParam::e_AdServerPort), QString("389"));
        QCOMPARE(info.value(ServerInfoParam::e_AdServerUrl), QString("ldap://dir.example"));
        QCOMPARE(info.value(ServerInfoParam::e_AdServerQueryBase), QString("dc=example"));
        QCOMPARE(info.value(ServerInfoParam::e_EnableAdAutoLogin), QString("False"));
        QVERIFY(!info.contains("AdGroupGUIDs"));
        QCOMPARE(info.value(ServerInfoParam::e_RoleMap), defaultAccessPolicy());
        // The empty role map is also expected to be rewritten in the stored configuration, not
        // only in the reply.
        QCOMPARE(ConfigHandler::instance()->value(ConfigHandlerKey::RoleMap), defaultAccessPolicy());

        // The ServerInfo field nests a SystemInfo text with version, protocol tags, API base and
        // size limits. DataEncoding gzip advertises the reply compression that replyCompression
        // checks.
        const SystemInfo system(info.value(ServerInfoParam::e_ServerInfo));
        QCOMPARE(system.value(SystemInfo::e_Version), QString("1.1.0.42"));
        QCOMPARE(system.value(SystemInfo::e_Protocol), QString::fromUtf8(supportedXmlRootTags()));
        QCOMPARE(system.value(SystemInfo::e_Api), QString("/Quenta/v1/DataStorage"));
        QCOMPARE(system.value(SystemInfo::e_MaxReqSize), QString("128000"));
        QCOMPARE(system.value(SystemInfo::e_MaxFileSize), QString("10000000"));
        QCOMPARE(system.value(SystemInfo::e_DataEncoding), QString("gzip"));
    }

    void statusWithCurlStyleCredentials()
    {
        // A minimal request with only a target and a Basic header must get 200 with an empty body
        // and no curl error.
        HttpsTest::ClientRequest request;
        request.target = "/Quenta/v1/DataStorage/Status";
        request.headers = {ServerTestEnvironment::basic("a:b")};
        const ClientReply reply = m_server.sendRaw(request);
        QCOMPARE(reply.result, CURLE_OK);
        QCOMPARE(reply.status, 200L);
        QVERIFY(reply.body.isEmpty());
    }

    // The rows pin the order of checks. Credentials are judged before the path, so unknown or
    // slash-terminated paths give 401 without credentials and 404 with them. Method names are
    // case-sensitive (post and put give 501), while PATCH and HEAD on Status act as GET. For
    // DiffData, unsupported methods and actions give 501 even without a session, and supported
    // ones without a token give 401.
    void methodsAndGate_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("authorization");  // a whole header, or empty
        QTest::addColumn<long>("status");
        const QByteArray basic = ServerTestEnvironment::basic("user:secret");
        QTest::newRow("Status GET") << QByteArray("GET") << QByteArray("Status") << basic << 200L;
        QTest::newRow("Status lower-case post") << QByteArray("post") << QByteArray("Status") << basic << 501L;
        QTest::newRow("Status PATCH is GET") << QByteArray("PATCH") << QByteArray("Status") << basic << 200L;
        QTest::newRow("Status HEAD is GET") << QByteArray("HEAD") << QByteArray("Status") << basic << 200L;
        QTest::newRow("Status DELETE") << QByteArray("DELETE") << QByteArray("Status") << basic << 501L;
        QTest::newRow("Status put") << QByteArray("put") << QByteArray("Status") << basic << 501L;
        QTest::newRow("Status without credentials") << QByteArray("GET") << QByteArray("Status") << QByteArray() << 401L;
        QTest::newRow("Bearer scheme") << QByteArray("GET") << QByteArray("Status")
                                       << QByteArray("Authorization: Bearer abc") << 401L;
        // Basic credentials need the exact scheme case, a colon, a non-empty user and a non-empty
        // password; each of the next rows breaks one of these and expects 401.
        QTest::newRow("basic in lower case") << QByteArray("GET") << QByteArray("Status")
                                             << QByteArray("Authorization: basic " + QByteArray("u:p").toBase64()) << 401L;
        QTest::newRow("empty password") << QByteArray("GET") << QByteArray("Status")
                                        << ServerTestEnvironment::basic("user:") << 401L;
        QTest::newRow("no colon") << QByteArray("GET") << QByteArray("Status")
                                  << ServerTestEnvironment::basic("user") << 401L;
        QTest::newRow("empty user") << QByteArray("GET") << QByteArray("Status")
                                    << ServerTestEnvironment::basic(":secret") << 401L;
        QTest::newRow("trailing slash") << QByteArray("GET") << QByteArray("Status/") << basic << 404L;
        QTest::newRow("trailing slash, no credentials") << QByteArray("GET") << QByteArray("Status/") << QByteArray() << 401L;
        QTest::newRow("unknown path") << QByteArray("GET") << QByteArray("Nothing") << basic << 404L;
        QTest::newRow("unknown path, no credentials") << QByteArray("GET") << QByteArray("Nothing") << QByteArray() << 401L;
        QTest::newRow("Manage GET") << QByteArray("GET") << QByteArray("Manage") << basic << 200L;
        QTest::newRow("Manage DELETE") << QByteArray("DELETE") << QByteArray("Manage") << basic << 200L;
        QTest::newRow("Manage without credentials") << QByteArray("POST") << QByteArray("Manage") << QByteArray() << 401L;
        QTest::newRow("LoginInfo PUT") << QByteArray("PUT") << QByteArray("LoginInfo") << basic << 501L;
        QTest::newRow("LoginInfo without credentials") << QByteArray("GET") << QByteArray("LoginInfo") << QByteArray() << 401L;
        QTest::newRow("DiffData PUT, no session") << QByteArray("PUT") << QByteArray("DiffData") << basic << 501L;
        QTest::newRow("DiffData DELETE") << QByteArray("DELETE") << QByteArray("DiffData") << basic << 501L;
        QTest::newRow("DiffData without credentials") << QByteArray("POST") << QByteArray("DiffData?Action=x") << QByteArray() << 401L;
        QTest::newRow("DiffData unknown Action") << QByteArray("POST") << QByteArray("DiffData?Action=x") << basic << 501L;
        QTest::newRow("DiffData no Action") << QByteArray("POST") << QByteArray("DiffData") << basic << 501L;
        QTest::newRow("DiffData reset in lower case") << QByteArray("POST") << QByteArray("DiffData?Action=reset") << basic << 501L;
        QTest::newRow("DiffData GET, no session") << QByteArray("GET") << QByteArray("DiffData") << basic << 401L;
        QTest::newRow("DiffData Reset, no session") << QByteArray("POST") << QByteArray("DiffData?Action=Reset") << basic << 401L;
        QTest::newRow("DiffData count, no session") << QByteArray("POST") << QByteArray("DiffData?Action=GetCountAndKeep") << basic << 401L;
        QTest::newRow("DiffData status, no session") << QByteArray("POST") << QByteArray("DiffData?Action=GetStatusAndKeep") << basic << 401L;
    }

    void methodsAndGate()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, authorization);
        QFETCH(long, status);
        HttpsTest::ClientRequest request;
        request.method = method;
        request.target = "/Quenta/v1/DataStorage/" + path;
        // An empty column sends no Authorization header at all, so those rows test missing
        // credentials rather than an empty header.
        if (!authorization.isEmpty())
            request.headers = {authorization};
        const ClientReply reply = m_server.sendRaw(request);
        QCOMPARE(reply.result, CURLE_OK);
        QCOMPARE(reply.status, status);
        // Every reply in this table, success or error, must carry an empty body.
        QVERIFY(reply.body.isEmpty());
    }

    // Only paths that never wait on the storage or the change tracking are
    // answered on the listener's event threads.
    void answeredAtOnce_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("Status") << QByteArray("Status") << true;
        QTest::newRow("Manage") << QByteArray("Manage") << true;
        // Every other path, including an unknown one, must not be answered at once.
        for (const char *path : {"LoginInfo", "Login", "UserData", "AccessData", "AccessData/UserBased",
                                 "DiffData", "Nothing"})
            QTest::newRow(path) << QByteArray(path) << false;
    }

    // Checks only the routing decision of answersAtOnce on a bare GET request; no listener or
    // credentials are involved.
    void answeredAtOnce()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, atOnce);
        RequestMapper mapper;
        HttpRequest request;
        request.setMethod("GET");
        request.setPath("/Quenta/v1/DataStorage/" + path);
        QCOMPARE(mapper.answersAtOnce(request), atOnce);
    }

    // The API base is matched with letter case: lower-case quenta gives 404 even with credentials
    // present.
    void pathLetterCase()
    {
        HttpsTest::ClientRequest request;
        request.target = "/quenta/v1/DataStorage/Status";
        request.headers = {ServerTestEnvironment::basic("u:p")};
        QCOMPARE(m_server.sendRaw(request).status, 404L);
    }

    // The split is at the first colon, so later colons stay in the password. Bytes that are not
    // valid UTF-8 are read one character per byte, and decoded text stops at a NUL. Text without a
    // colon becomes the user with an empty password. Any scheme other than Basic followed by a
    // blank gives empty fields.
    void credentials_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QByteArray("Basic " + QByteArray("alice:pw").toBase64()) << "alice" << "pw";
        QTest::newRow("colon in password") << QByteArray("Basic " + QByteArray("alice:p:w:").toBase64())
                                           << "alice" << "p:w:";
        QTest::newRow("UTF-8 name") << QByteArray("Basic " + QString("Jürgen:pässword").toUtf8().toBase64())
                                    << QString("Jürgen") << QString("pässword");
        QTest::newRow("Latin-1 bytes") << QByteArray("Basic " + QByteArray("J\xfcrgen:pw").toBase64())
                                       << QString("Jürgen") << "pw";
        QTest::newRow("cut at NUL") << QByteArray("Basic " + QByteArray("bob:pw\0tail", 11).toBase64())
                                    << "bob" << "pw";
        QTest::newRow("no colon") << QByteArray("Basic " + QByteArray("bob").toBase64()) << "bob" << "";
        QTest::newRow("other scheme") << QByteArray("Bearer abc") << "" << "";
        QTest::newRow("Basic without blank") << QByteArray("Basic" + QByteArray("a:b").toBase64()) << "" << "";
    }

    void credentials()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, user);
        QFETCH(QString, password);
        const UserCredentialPair pair = RequestCodec::credentialsOf(header);
        QCOMPARE(pair.userName, user);
        QCOMPARE(pair.credential, password);
    }

    // Matching is exact and case-sensitive on the media type, and parameters after a semicolon are
    // ignored; text/xml, upper case and an empty header all give -1.
    void contentKinds_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("kind");
        QTest::newRow("json") << QByteArray("application/json") << 0;
        QTest::newRow("form") << QByteArray("application/x-www-form-urlencoded; charset=UTF-8") << 1;
        QTest::newRow("multipart") << QByteArray("multipart/form-data; boundary=xyz") << 2;
        QTest::newRow("octet with charset") << QByteArray("application/octet-stream; charset=utf-8") << 3;
        QTest::newRow("xml") << QByteArray("application/xml") << 4;
        QTest::newRow("text/xml") << QByteArray("text/xml") << -1;
        QTest::newRow("upper case") << QByteArray("Application/JSON") << -1;
        QTest::newRow("none") << QByteArray() << -1;
    }

    void contentKinds()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(int, kind);
        // The result is compared as int because the data column holds plain numbers.
        QCOMPARE(int(RequestCodec::contentKindOf(contentType)), kind);
    }

    // The accepted list keeps the header's order, drops identity and unknown names, and reads no q
    // parameters, so gzip;q=0 still counts and br is dropped.
    void acceptedEncodings_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QList<int>>("encodings");
        QTest::newRow("deflate before gzip") << QByteArray("deflate, gzip") << QList<int>{1, 0};
        QTest::newRow("identity ignored") << QByteArray("identity") << QList<int>{};
        QTest::newRow("quality not read") << QByteArray("gzip;q=0, br") << QList<int>{0};
        QTest::newRow("empty") << QByteArray() << QList<int>{};
    }

    void acceptedEncodings()
    {
        QFETCH(QByteArray, header);
        QFETCH(QList<int>, encodings);
        QList<int> accepted;
        for (const DecodedRequest::BodyEncoding encoding :
             RequestCodec::acceptedEncodingsOf(header))
            accepted.append(encoding);
        QCOMPARE(accepted, encodings);
    }

    // gzip is chosen whenever it appears in the list, even after deflate; a list without gzip
    // gives an uncompressed reply.
    void replyCompression_data()
    {
        QTest::addColumn<QByteArray>("acceptEncoding");
        QTest::addColumn<bool>("gzipped");
        QTest::newRow("gzip") << QByteArray("gzip") << true;
        QTest::newRow("deflate, then gzip") << QByteArray("deflate, gzip") << true;
        QTest::newRow("deflate only") << QByteArray("deflate") << false;
        QTest::newRow("identity") << QByteArray("identity") << false;
    }

    void replyCompression()
    {
        QFETCH(QByteArray, acceptEncoding);
        QFETCH(bool, gzipped);
        // The body of a plain request is the reference; a gzip reply must equal it byte for byte
        // after decompression.
        const QByteArray plain = m_server.send("GET", "LoginInfo").body;
        const ClientReply reply =
            m_server.send("GET", "LoginInfo", "user:secret", {"Accept-Encoding: " + acceptEncoding});
        QCOMPARE(reply.status, 200L);
        QCOMPARE(reply.headers.contains("content-encoding"), gzipped);
        QByteArray body = reply.body;
        if (gzipped) {
            QCOMPARE(reply.headers.value("content-encoding"), QByteArray("gzip"));
            QVERIFY(gzipDecompress(reply.body, body));
        }
        QCOMPARE(body, plain);
    }

    // readRequestData is called with a 4096-byte cap. The 2003-byte text fits after decompression.
    // 5000 bytes of z exceed the cap and give -13, even when the gzip trailer claims only 100
    // bytes, so the stated size is not trusted. Corrupt data comes back as received with status 0,
    // the Content-Encoding value is matched after trimming blanks, and deflate is passed through
    // undecoded.
    void readRequestData_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray text = QByteArray(2000, 'a') + "end";
        QByteArray packed;
        QVERIFY(gzipCompress(text, packed));
        QByteArray bomb;
        QVERIFY(gzipCompress(QByteArray(5000, 'z'), bomb));
        QByteArray broken = packed;
        // Flips bits in one byte past the 10-byte gzip header, inside the compressed data, so
        // decompression fails.
        broken[12] = char(broken[12] ^ 0x55);
        QByteArray understated = bomb;  // its trailer claims 100 bytes
        // Overwrites the last four bytes, which hold the gzip trailer's little-endian uncompressed
        // size.
        qToLittleEndian<quint32>(100, understated.data() + understated.size() - 4);
        QTest::newRow("plain") << QByteArray() << text << 0 << text;
        QTest::newRow("gzip") << QByteArray(" gzip ") << packed << 0 << text;
        QTest::newRow("past the cap") << QByteArray("gzip") << bomb << -13 << QByteArray();
        QTest::newRow("past the cap, small size stated") << QByteArray("gzip") << understated << -13
                                                         << QByteArray();
        QTest::newRow("broken gzip as received") << QByteArray("gzip") << broken << 0 << broken;
        QTest::newRow("deflate not decoded") << QByteArray("deflate") << packed << 0 << packed;
    }

    void readRequestData()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, expected);
        HttpRequest request;
        // The header is added only when the row names an encoding, so the plain row has no
        // Content-Encoding at all.
        if (!encoding.isEmpty())
            request.addHeader("Content-Encoding", encoding);
        request.appendBody(body);
        QByteArray read;
        QCOMPARE(RequestMapper::readRequestData(request, 4096, read), status);
        QCOMPARE(read, expected);
    }

    // opt is preset to 7 in the test, so rows expecting 7 show that a failed parse leaves it
    // untouched, while the lower-case ru row parses with opt -1. A parse needs Protocol, OptTag, a
    // GET method in any letter case and a path other than the Status one. An unrecognised
    // FilterData still parses, with the attribute set to e_unknown.
    void parseGetParameters_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("path");
        QTest::addColumn<QByteArray>("optTag");
        QTest::addColumn<QByteArray>("protocol");  // plain; sent base64-encoded
        QTest::addColumn<QByteArray>("filterData");  // sent base64-encoded when not empty
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<int>("opt");
        QTest::addColumn<int>("filterAttribute");
        const QByteArray protocol = supportedXmlRootTags();
        DataFilter filter;
        filter.attribute = DataFilter::e_userClass;
        filter.values = QStringList{"99", "0"};
        // The filter is serialised to text here and sent base64-encoded; parsing must restore both
        // the attribute and the values 99 and 0.
        QByteArray filterText = DataFilterParam(filter).toString(true).toUtf8();
        QTest::newRow("RU") << QByteArray("GET") << 3 << QByteArray("RU") << protocol << QByteArray() << true << 2 << 0;
        QTest::newRow("RUALL with filter") << QByteArray("GET") << 3 << QByteArray("RUALL") << protocol << filterText
                                           << true << 3 << int(DataFilter::e_userClass);
        QTest::newRow("RALL on UserBased") << QByteArray("get") << 5 << QByteArray("RALL") << protocol << QByteArray()
                                           << true << 1 << 0;
        QTest::newRow("ru in lower case") << QByteArray("GET") << 3 << QByteArray("ru") << protocol << QByteArray()
                                          << true << -1 << 0;
        QTest::newRow("filter naming nothing known") << QByteArray("GET") << 4 << QByteArray("R") << protocol
                                                     << QByteArray("x") << true << 0
                                                     << int(DataFilter::e_unknown);
        QTest::newRow("no Protocol") << QByteArray("GET") << 3 << QByteArray("RU") << QByteArray() << QByteArray()
                                     << false << 7 << 0;
        QTest::newRow("no OptTag") << QByteArray("GET") << 3 << QByteArray() << protocol << QByteArray() << false << 7 << 0;
        QTest::newRow("POST") << QByteArray("POST") << 3 << QByteArray("RU") << protocol << QByteArray() << false << 7 << 0;
        QTest::newRow("Status path") << QByteArray("GET") << 7 << QByteArray("RU") << protocol << QByteArray()
                                     << false << 7 << 0;
    }

    void parseGetParameters()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, path);
        QFETCH(QByteArray, optTag);
        QFETCH(QByteArray, protocol);
        QFETCH(QByteArray, filterData);
        QFETCH(bool, parsed);
        QFETCH(int, opt);
        QFETCH(int, filterAttribute);
        // Attribute is always bob, so the argument must be bob after a successful parse and empty
        // after a failed one.
        QMap<QByteArray, QByteArray> parameters{{"Attribute", "bob"}};
        if (!optTag.isEmpty())
            parameters.insert("OptTag", optTag);
        if (!protocol.isEmpty())
            parameters.insert("Protocol", protocol.toBase64());
        if (!filterData.isEmpty())
            parameters.insert("FilterData", filterData.toBase64());
        HttpRequest request;
        DataGetRequest getRequest;
        getRequest.opt = 7;
        DataFilter filter;
        QCOMPARE(RequestMapper::parseGetParameters(path, fill(request, method, parameters), &getRequest, &filter),
                 parsed);
        QCOMPARE(getRequest.opt, opt);
        QCOMPARE(getRequest.argument, parsed ? QString("bob") : QString());
        QCOMPARE(filter.attribute, filterAttribute);
        // Values are compared only for rows whose expected attribute is positive.
        if (filterAttribute > 0)
            QCOMPARE(filter.values, QStringList({"99", "0"}));
    }

    // A user name arrives as the client sent it: UTF-8, else one character per byte.
    void parseGetParametersAttributeText_data()
    {
        QTest::addColumn<QByteArray>("attribute");
        QTest::addColumn<QString>("argument");
        QTest::newRow("UTF-8") << QByteArray("Zo\xc3\xab & co+1#") << QStringLiteral("Zo\u00eb & co+1#");
        QTest::newRow("not UTF-8") << QByteArray("Ren\xe9") << QStringLiteral("Ren\u00e9");
        QTest::newRow("cut at zero") << QByteArray("ab\0cd", 5) << QStringLiteral("ab");
    }

    void parseGetParametersAttributeText()
    {
        QFETCH(QByteArray, attribute);
        QFETCH(QString, argument);
        const QMap<QByteArray, QByteArray> parameters{
            {"Attribute", attribute}, {"OptTag", "RU"}, {"Protocol", supportedXmlRootTags().toBase64()}};
        HttpRequest request;
        DataGetRequest getRequest;
        // A null filter pointer is accepted when only the argument is needed.
        QVERIFY(RequestMapper::parseGetParameters(3, fill(request, "GET", parameters), &getRequest, nullptr));
        QCOMPARE(getRequest.argument, argument);
    }

    void parseWithoutParameters()
    {
        HttpRequest request;
        request.setMethod("GET");
        // With no parameters at all and both out pointers null, the parse must report failure.
        QVERIFY(!RequestMapper::parseGetParameters(3, request, nullptr, nullptr));
    }

    // A fresh session has nothing buffered, so the keep actions report zero and Dirty False as
    // plain key=value text sent as octet-stream.
    void diffDataKeepActions()
    {
        const QString token = liveSession("carol");
        ClientReply reply = diffAction("GetCountAndKeep", "carol", token);
        QCOMPARE(reply.status, 200L);
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/octet-stream"));
        QCOMPARE(reply.body, QByteArray("Count=0"));
        reply = diffAction("GetStatusAndKeep", "carol", token);
        QCOMPARE(reply.status, 200L);
        QCOMPARE(reply.body, QByteArray("Count=0&Dirty=False"));
        // The session belongs to its user name and token together.
        QCOMPARE(diffAction("GetCountAndKeep", "dave", token).status, 401L);
        // A newly made token is unknown to the tracker, so even the right user is refused, just as
        // a wrong user with the right token is.
        QCOMPARE(diffAction("GetCountAndKeep", "carol", makeSessionId(true)).status, 401L);
        // The Action may come in an url-encoded body as well.
        reply = m_server.send("POST", "DiffData", "carol:pw",
                              {"token: " + token.toLatin1(), "Content-Type: application/x-www-form-urlencoded"},
                              "Action=GetCountAndKeep");
        QCOMPARE(reply.status, 200L);
        // Unsupported methods and actions are decided before the session.
        QCOMPARE(m_server.send("PUT", "DiffData", "carol:pw", {"token: " + token.toLatin1()}).status, 501L);
        QCOMPARE(diffAction("GetCount", "carol", token).status, 501L);
    }

    void diffDataSystemToken()
    {
        // The private user's login makes no change buffer: only the session
        // check lets the system token through.
        QCOMPARE(diffAction("GetCountAndKeep", "<$NVMQ_OMNSRYO_JTIW/>", systemToken()).status, 401L);
        QCOMPARE(diffAction("GetStatusAndKeep", "<$NVMQ_OMNSRYO_JTIW/>", systemToken()).status, 401L);
        // A plain GET fetch with the system token passes and returns parseable but empty XML.
        const ClientReply reply = m_server.send("GET", "DiffData", "<$NVMQ_OMNSRYO_JTIW/>:pw",
                                                {"token: " + systemToken().toLatin1()});
        QCOMPARE(reply.status, 200L);
        DataSetItemList items;
        QCOMPARE(dataObjXMLtoDataObjList(reply.body, items), 0);
        QVERIFY(items.isEmpty());
    }

    // Beginning a write with CheckDirtnessHint marks the reader dirty at once. The two group
    // writes are counted only after finish and a drain, and the writer's own session counts none
    // of them. A gzip fetch returns application/xml with both changes in order, then clears the
    // count and the dirty flag.
    void diffDataFetchAndReset()
    {
        const QString reader = readerSession("erin");
        const QString writerToken = liveSession("frank");
        StorageWriteSession write;
        QCOMPARE(write.begin("frank", writerToken, "CheckDirtnessHint=True"), 0);
        // While the write is applied the reader sees a stale view and no count.
        QCOMPARE(diffAction("GetStatusAndKeep", "erin", reader).body, QByteArray("Count=0&Dirty=True"));
        write.writeGroup("g1");
        write.writeGroup("g2");
        write.finish();
        drainTracking();

        QCOMPARE(diffAction("GetStatusAndKeep", "erin", reader).body, QByteArray("Count=2&Dirty=True"));
        // The writer's own changes are not buffered for its own session.
        QCOMPARE(diffAction("GetCountAndKeep", "frank", writerToken).body, QByteArray("Count=0"));
        const QList<QByteArray> headers{"token: " + reader.toLatin1(), "Accept-Encoding: gzip"};
        ClientReply reply = m_server.send("GET", "DiffData", "erin:pw", headers);
        QCOMPARE(reply.status, 200L);
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/xml"));
        QByteArray xml;
        QVERIFY(gzipDecompress(reply.body, xml));
        DataSetItemList items;
        QCOMPARE(dataObjXMLtoDataObjList(xml, items), 0);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).opt, int(DataSet::e_write));
        QCOMPARE(items.at(0).data->value(GroupData::e_group_name), QString("g1"));
        QCOMPARE(diffAction("GetStatusAndKeep", "erin", reader).body, QByteArray("Count=0&Dirty=False"));

        // The second fetch holds only what happened in between: nothing.
        reply = m_server.send("GET", "DiffData", "erin:pw", {"token: " + reader.toLatin1()});
        QCOMPARE(reply.status, 200L);
        items.clear();
        QCOMPARE(dataObjXMLtoDataObjList(reply.body, items), 0);
        QVERIFY(items.isEmpty());

        // A reset drops what is buffered.
        StorageWriteSession second;
        QCOMPARE(second.begin("frank", writerToken, QString()), 0);
        second.writeGroup("g3");
        second.finish();
        drainTracking();
        QCOMPARE(diffAction("GetCountAndKeep", "erin", reader).body, QByteArray("Count=1"));
        // Reset answers 200 and empties the buffer, leaving the same state as after a fetch.
        QCOMPARE(diffAction("Reset", "erin", reader).status, 200L);
        QCOMPARE(diffAction("GetStatusAndKeep", "erin", reader).body, QByteArray("Count=0&Dirty=False"));
    }

    // A session whose user has no record (deleted meanwhile) gets nothing.
    void diffDataOfAUserWithoutRecord()
    {
        // The token is live in the tracker but no record is stored for ghost, so the fetch answers
        // 401 with no body.
        const QString token = liveSession("ghost");
        const ClientReply reply = m_server.send("GET", "DiffData", "ghost:pw", {"token: " + token.toLatin1()});
        QCOMPARE(reply.status, 401L);
        QVERIFY(reply.body.isEmpty());
    }

    // The changes of a reply that cannot be built stay for the next fetch.
    void diffDataReplyWriterFailure()
    {
        // The change with a control character in its name cannot go into XML, so the fetch answers
        // 500 and both changes stay counted.
        const QString reader = readerSession("gina");
        StorageWriteSession write;
        QCOMPARE(write.begin("henry", liveSession("henry"), QString()), 0);
        write.writeGroup("kept", "cn=kept");
        write.writeGroup(QString("bad") + QChar(0x01), "cn=bad");  // XML cannot carry it
        write.finish();
        drainTracking();
        QCOMPARE(diffAction("GetCountAndKeep", "gina", reader).body, QByteArray("Count=2"));
        ClientReply reply = m_server.send("GET", "DiffData", "gina:pw", {"token: " + reader.toLatin1()});
        QCOMPARE(reply.status, 500L);
        QVERIFY(reply.body.isEmpty());
        QCOMPARE(diffAction("GetCountAndKeep", "gina", reader).body, QByteArray("Count=2"));

        // Once the reader may no longer see the group the writer fails on,
        // the next fetch delivers the change that failed with it.
        QVERIFY(storeReader("gina", hidingProfile("cn=bad")));
        reply = m_server.send("GET", "DiffData", "gina:pw", {"token: " + reader.toLatin1()});
        QCOMPARE(reply.status, 200L);
        DataSetItemList items;
        QCOMPARE(dataObjXMLtoDataObjList(reply.body, items), 0);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.at(0).data->value(GroupData::e_group_name), QString("kept"));
        QCOMPARE(diffAction("GetCountAndKeep", "gina", reader).body, QByteArray("Count=0"));
    }

    // With the private credentials and the system token, localAuthAndWrite writes the list and
    // fills body with an XML reply listing the written items and one non-negative status per item.
    void writeBridge()
    {
        QByteArray body;
        QCOMPARE(RequestMapper::localAuthAndWrite(PrivateUserCredentials(), groupWrite("bridge group"), true,
                                                  &body, systemToken(), false),
                 0);
        DataSetItemList items;
        QList<int> statuses;
        QCOMPARE(dataObjXMLtoDataObjList(body, items, &statuses), 0);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.at(0).opt, int(DataSet::e_write));
        QCOMPARE(items.at(0).data->value(GroupData::e_group_name), QString("bridge group"));
        QCOMPARE(statuses.size(), 1);
        QVERIFY(statuses.at(0) >= 0);

        // The storage wrote it; a reply that cannot be built is a failure,
        // not an empty success.
        body = "untouched";
        // When the reply cannot be built, the result is -1 and body keeps its marker value.
        QCOMPARE(RequestMapper::localAuthAndWrite(PrivateUserCredentials(),
                                                  groupWrite(QString("odd") + QChar(0x02)), true, &body,
                                                  systemToken(), false),
                 -1);
        QCOMPARE(body, QByteArray("untouched"));
    }

    // Passing true as the last argument checks the write against the caller's session: 0 while its
    // view is current, -14 while another session's hinted write is still open, and -4 once that
    // write has landed but not yet been fetched.
    void checkedWriteBridge()
    {
        const UserCredentialPair privateUser = PrivateUserCredentials();
        const QString token = liveSession(kPrivateUser);
        QByteArray body;
        QCOMPARE(RequestMapper::localAuthAndWrite(privateUser, groupWrite("checked 1"), true, &body, token, true), 0);
        drainTracking();

        // Another session's write waits for its End record: busy.
        StorageWriteSession other;
        QCOMPARE(other.begin("kim", liveSession("kim"), "CheckDirtnessHint=True"), 0);
        QCOMPARE(RequestMapper::localAuthAndWrite(privateUser, groupWrite("checked 2"), true, &body, token, true),
                 -14);
        other.writeGroup("from kim");
        other.finish();
        drainTracking();
        // Now this session's own view is stale until it fetches.
        QCOMPARE(RequestMapper::localAuthAndWrite(privateUser, groupWrite("checked 2"), true, &body, token, true),
                 -4);
        // Exactly one change, kim's group, waits in this session's buffer after the refused write.
        QCOMPARE(tracking()->getDiffData(kPrivateUser, token).size(), 1);

        // An admitted write refused by the login gives the transaction back.
        QCOMPARE(RequestMapper::localAuthAndWrite({kPrivateUser, "wrong"}, groupWrite("checked 3"), true, &body,
                                                  token, true),
                 -8);
        drainTracking();
        StorageWriteSession next;
        QCOMPARE(next.begin("lea", liveSession("lea"), "CheckDirtnessHint=True"), 0);
        next.finish();
        drainTracking();
        QCOMPARE(RequestMapper::localAuthAndWrite(privateUser, groupWrite("checked 3"), true, &body, token, false), 0);
    }

    // The system token is refused for any user, while a privileged token and an empty token pass.
    // A token made with publicBased false is refused for the user it was registered to but
    // accepted for a different name.
    void sessionCheck()
    {
        QVERIFY(!RequestMapper::checkSessionToken({"anyone", "pw"}, systemToken()));
        QVERIFY(RequestMapper::checkSessionToken({"anyone", "pw"}, makePrivilegedToken()));
        QVERIFY(RequestMapper::checkSessionToken({"anyone", "pw"}, QString()));
        const QString token = liveSession("ivy", false);
        QVERIFY(!RequestMapper::checkSessionToken({"ivy", "pw"}, token));
        QVERIFY(RequestMapper::checkSessionToken({"ivan", "pw"}, token));
    }
};

// Runs the tests with a console application object, as none of them needs a GUI.
QTEST_GUILESS_MAIN(TestRequestMapper)
#include "tst_requestmapper.moc"
