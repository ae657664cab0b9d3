/*
 * Holds the numeric codes the REST requests share: named command codes, and enums for HTTP method
 * and body kind. isDataStorageCode tests the inclusive DataStorage range.
 */
#pragma once

#include <QtGlobal>

// The codes of REST requests: command codes, methods, content kinds.
class RESTfulOpt
{
public:
    enum CommandCode : int {
        OptNone = 128,
        OptGetToken = 129,
        OptPostRevokeToken = 130,
        OptPostSlideshowConfig = 137,
        OptPostModeratorConfig = 141,
        OptPostReportServerSetupFile = 178,
        OptDataStorageFirst = 183,
        OptDataStorageLast = 192,
    };
    enum Method : quint8 { MethodPut = 0, MethodGet = 1, MethodPost = 2, MethodDelete = 3 };
    enum ContentKind : int {
        ContentJson = 0,
        ContentForm = 1,
        ContentMultipart = 2,
        ContentOctetStream = 3,
        ContentXml = 4,
    };
};

// The range is inclusive at both ends: 183 and 192 count, while 182 and 193 do not.
inline bool isDataStorageCode(int commandCode)
{
    return commandCode >= RESTfulOpt::OptDataStorageFirst
           && commandCode <= RESTfulOpt::OptDataStorageLast;
}
