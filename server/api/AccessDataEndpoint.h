#pragma once

#include "server/api/DecodedRequest.h"

#include "model/DataSetItem.h"

#include <QByteArray>
#include <QString>

class HttpRequest;
class HttpResponse;
struct EndpointContext;

// The AccessData paths: groups, devices and ownerships of the shared data
// (AccessData, "pub_" tokens) or of the caller's own data
// (AccessData/UserBased, "priv_" tokens); the system token passes both.
class AccessDataEndpoint
{
public:
    // The form field of an uploaded data set.
    static constexpr const char *kUploadField = "PyloVKT_DB.xml";

    AccessDataEndpoint() = delete;

    // Basic credentials and a live session token of the path's kind on
    // every method; 401 otherwise.
    // GET, optional query OptTag, Attribute, Protocol and FilterData (base64):
    //   none or "RALL": the groups, devices and ownerships the caller may
    //        read in the path's name space (Attribute, by default the shared
    //        data's owner or the caller), the filter applied, as an XML data
    //        set "1.1", application/xml, gzipped when accepted.
    //   "R": 200, empty.  Any other OptTag: 501.  Storage failures mapped.
    // POST, application/octet-stream (an XML data set "1.1", or a device
    //   list "1.0" whose devices go to the path's owner; gzip body allowed)
    //   or multipart/form-data with the file field "PyloVKT_DB.xml"; 415
    //   otherwise. The write passes the change tracking's write admission.
    //   200: the items with one result each as an XML data set; 403 no write
    //   right; 409 the session's own changes are unread; 503 another
    //   session's write is being applied; 413 body too large; 500 empty or
    //   unreadable body; 501 data set of another version.
    // PUT, DELETE: 501.
    static void service(const EndpointContext &context, const HttpRequest &request,
                        HttpResponse &response);

    // An authenticated write (write right needed); with checkDirtiness the
    // write passes the change tracking's write admission first. On success
    // the items with their results as an XML data set in `body`; a reply
    // that cannot be written gives -1.
    static int writeItems(const UserCredentialPair &credentials, const DataSetItemList &items,
                          bool publicBased, QByteArray *body, const QString &token,
                          bool checkDirtiness);

    // Whether the token is of the kind the path takes.
    static bool tokenFitsPath(const QString &token, bool publicBased);

private:
    static void _get(const DecodedRequest &decoded, const HttpRequest &request, bool publicBased,
                     HttpResponse &response);
    static void _post(const DecodedRequest &decoded, const HttpRequest &request, bool publicBased,
                      HttpResponse &response, qint64 maxBodySize);
    // 0 with the items of the request, or the HTTP status of the failure.
    static int _itemsOfRequest(const DecodedRequest &decoded, const HttpRequest &request,
                               const QString &owner, qint64 maxBodySize, DataSetItemList &items);
    static int _itemsOfUpload(const HttpRequest &request, const QString &owner,
                              DataSetItemList &items);
};
