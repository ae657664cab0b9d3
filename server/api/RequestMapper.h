#pragma once

#include "http/HttpRequestHandler.h"

#include "model/DataFilter.h"
#include "model/DataGetRequest.h"
#include "model/DataSetItem.h"
#include "model/ServerInfoParam.h"
#include "model/UserData.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

class GroupVisibility;

// The request handler of the DataStorage REST interface. The listener calls
// `service` on its connection threads, several at a time; the mapper keeps
// no state that a request changes.
class RequestMapper : public HttpRequestHandler
{
    Q_OBJECT

public:
    enum DataStoragePath {
        e_LoginInfo = 0,
        e_Login = 1,
        e_Manage = 2,
        e_UserData = 3,
        e_AccessData = 4,
        e_AccessDataUserBased = 5,
        e_DiffData = 6,
        e_Status = 7,
    };
    enum RequestMethod { e_GET = 0, e_PUT = 1, e_POST = 2, e_DELETE = 3 };
    enum ContentKind {
        e_unknownContent = -1,
        e_json = 0,
        e_formUrlEncoded = 1,
        e_multipart = 2,
        e_octetStream = 3,
        e_xml = 4,
    };
    enum BodyEncoding { e_noEncoding = -1, e_gzip = 0, e_deflate = 1 };

    // What `service` takes from a request before anything else.
    struct Decoded
    {
        QString path;
        int pathIndex = -1;  // -1: not in the path table
        int method = e_GET;
        int contentKind = e_unknownContent;
        int contentEncoding = e_noEncoding;
        QList<int> acceptedEncodings;
        UserCredentialPair credentials;
        QString token;
    };

    explicit RequestMapper(QObject *parent = nullptr);
    ~RequestMapper() override;

    void service(HttpRequest &request, HttpResponse &response) override;

    Decoded decode(const HttpRequest &request) const;
    static int methodOf(const QByteArray &method);
    static int contentKindOf(const QByteArray &contentType);
    static int bodyEncodingOf(const QByteArray &encoding);
    static QList<int> acceptedEncodingsOf(const QByteArray &acceptEncoding);
    // Basic credentials only; other schemes give two empty texts.
    static UserCredentialPair credentialsOf(const QByteArray &authorization);

    // The body, gunzipped when the request says so. A body that would
    // unpack to more than `maxBodySize` bytes gives -13 (413) and no body;
    // a gzip body that does not unpack is returned as received.
    static int readRequestData(const HttpRequest &request, qint64 maxBodySize, QByteArray &body);
    // A successful reply, gzipped when the client accepts gzip. False, with
    // status 500 and no body, when the reply could not be compressed.
    static bool writeResponseData(HttpResponse &response, QByteArray body, int contentKind,
                                  const QList<int> &acceptedEncodings);
    static void setResponseStatus(HttpResponse &response, int status);
    // The read request and filter of a GET on a data path; false when the
    // request carries none (the path's default read applies).
    static bool parseGetParameters(int pathIndex, const HttpRequest &request,
                                   DataGetRequest *getRequest, DataFilter *filter);
    // True when the session is NOT acceptable: the system token passes, any
    // other token needs a live change buffer of its user name and token.
    static bool checkSessionToken(const UserCredentialPair &credentials, const QString &token);

    // The group visibility of a user and, when it hides any group, the
    // stored shared data it is judged against (group names, device
    // placements); a storage status.
    static int readerVisibility(const QString &userName, GroupVisibility &visibility,
                                DataObjList &sharedData);

    // An authenticated write (write right needed); with checkDirtiness the
    // write passes the change tracking's write admission first. On success
    // the items with their results as an XML data set in `body`; a reply
    // that cannot be written gives -1.
    static int localAuthAndWrite(const UserCredentialPair &credentials, const DataSetItemList &items,
                                 bool publicBased, QByteArray *body, const QString &token,
                                 bool checkDirtiness);

    // The server-information record, built once per process.
    static ServerInfoParam buildServerInfo();

    // The largest body `readRequestData` unpacks for this mapper.
    qint64 maxBodySize() const { return m_maxBodySize; }

private:
    void _dispatch(const Decoded &decoded, HttpRequest &request, HttpResponse &response) const;
    void _serviceLoginInfo(const Decoded &decoded, HttpResponse &response) const;
    void _serviceStatus(const Decoded &decoded, HttpResponse &response) const;
    void _serviceDiffData(const Decoded &decoded, const HttpRequest &request,
                          HttpResponse &response) const;
    void _serviceDiffDataGet(const Decoded &decoded, HttpResponse &response) const;
    void _serviceDiffDataAction(const Decoded &decoded, const QByteArray &action,
                                HttpResponse &response) const;

    QHash<QString, int> m_paths;
    qint64 m_maxBodySize;
};
