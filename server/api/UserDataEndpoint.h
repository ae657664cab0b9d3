#pragma once

#include "server/api/DecodedRequest.h"

#include "model/DataFilter.h"
#include "model/DataGetRequest.h"
#include "model/DataSetItem.h"

class HttpRequest;
class HttpResponse;
struct EndpointContext;

// The UserData path: reads one user (RU) or all users (RUALL) and writes
// user records, including the batch that deletes users with all their data.
class UserDataEndpoint
{
public:
    UserDataEndpoint() = delete;

    // Basic credentials and a live session token on every method; 401 otherwise.
    // GET, optional query OptTag, Attribute, Protocol and FilterData (base64):
    //   none or "RU": one user (Attribute, the caller when empty) as an XML
    //        data set "1.1", application/xml, gzipped when accepted; 404 when
    //        it cannot be read.
    //   "RUALL": every user, the filter applied; system token of a
    //        privileged caller only (403 otherwise); 404 when none.
    //   any other OptTag: 501.
    // POST, application/octet-stream (415 otherwise), gzip body allowed: an
    //   XML data set "1.1" of user records, written; with a delete batch
    //   descriptor the listed users are deleted with all their data (system
    //   token of a privileged caller only). 200: the items with one result
    //   each as an XML data set; 413 body too large; 500 empty or unreadable
    //   body; 501 data set of another version; storage failures mapped.
    // PUT, DELETE: 501.
    static void service(const EndpointContext &context, const HttpRequest &request,
                        HttpResponse &response);

private:
    static void _get(const DecodedRequest &decoded, const HttpRequest &request,
                     HttpResponse &response);
    static void _readOne(const DecodedRequest &decoded, const DataGetRequest &read,
                         HttpResponse &response);
    static void _readAll(const DecodedRequest &decoded, const DataFilter &filter,
                         HttpResponse &response);
    static void _post(const DecodedRequest &decoded, const HttpRequest &request,
                      HttpResponse &response, qint64 maxBodySize);
    static void _deleteUsers(const DecodedRequest &decoded, const DataSetItemList &items,
                             HttpResponse &response);
    static void _writeUsers(const DecodedRequest &decoded, const DataSetItemList &items,
                            HttpResponse &response);
};
