#pragma once

#include "model/UserData.h"

#include <QList>
#include <QString>

// What is taken from a DataStorage request before anything else runs.
struct DecodedRequest
{
    // The path table's entries; the path must match exactly.
    enum Path {
        e_noPath = -1,
        e_LoginInfo = 0,
        e_Login = 1,
        e_Manage = 2,
        e_UserData = 3,
        e_AccessData = 4,
        e_AccessDataUserBased = 5,
        e_DiffData = 6,
        e_Status = 7,
    };
    // Any method but these four counts as GET.
    enum Method { e_GET = 0, e_PUT = 1, e_POST = 2, e_DELETE = 3 };
    // Also selects the content type of a reply.
    enum ContentKind {
        e_unknownContent = -1,
        e_json = 0,
        e_formUrlEncoded = 1,
        e_multipart = 2,
        e_octetStream = 3,
        e_xml = 4,
    };
    enum BodyEncoding { e_noEncoding = -1, e_gzip = 0, e_deflate = 1 };

    QString path;
    Path pathIndex = e_noPath;
    Method method = e_GET;
    ContentKind contentKind = e_unknownContent;
    BodyEncoding contentEncoding = e_noEncoding;
    QList<BodyEncoding> acceptedEncodings;
    // Both empty when the request carries no Basic authorization.
    UserCredentialPair credentials;
    QString token;
};
