#pragma once

#include <QByteArray>
#include <QString>

// Storage status codes: 0 success, 1 and 2 successful writes (an existing
// record written; a user written whose class, credential or access settings
// changed), -1 to -14 failures.
namespace StorageStatus {
enum Code {
    Written = 1,
    UserRightsWritten = 2,
    Success = 0,
    Failed = -1,
    NoDirectoryGuid = -2,
    LeftOutOfBatch = -3,
    Conflict = -4,
    Ambiguous = -5,
    Forbidden = -6,
    NoStatus = -7,
    Unauthorized = -8,
    NoSessionUser = -9,
    Exists = -10,
    NotFound = -11,
    NotImplemented = -12,
    TooLarge = -13,
    Busy = -14,
};
}

// Write operation codes of a data-set item.
namespace DataSet {
enum Opt {
    e_none = -1,
    e_createUser = 0,
    e_write = 1,
    e_delete = 2,
    e_deleteAll = 3,
    e_check = 4,
};
}

// Read operation codes of a read request.
namespace DataGet {
enum Opt {
    R = 0,
    RALL = 1,
    RU = 2,
    RUALL = 3,
    // Marks the result of an authentication in an access context's results.
    Auth = 4,
};
}

int statusToErrorCode(int httpStatus);
int errorCodeToStatus(int code);
QByteArray statusText(int httpStatus);
QString optCodeName(int opt);
int optCodeFromName(const QString &name);
