/*
 * Translates between HTTP statuses and storage status codes, gives each status its reason text,
 * and maps the data-set operation codes to and from their short names. statusToErrorCode and
 * errorCodeToStatus are not inverses: several codes share 500, so Ambiguous (-5) goes to 500 and
 * comes back as Failed (-1).
 */
#include "model/StatusCodes.h"

int statusToErrorCode(int httpStatus)
{
    switch (httpStatus) {
    case 200:
        return StorageStatus::Success;
    case 401:
        return StorageStatus::Unauthorized;
    case 403:
        return StorageStatus::Forbidden;
    case 404:
        return StorageStatus::NotFound;
    case 409:
        return StorageStatus::Conflict;
    case 413:
        return StorageStatus::TooLarge;
    case 500:
        return StorageStatus::Failed;
    case 501:
        return StorageStatus::NotImplemented;
    case 503:
        return StorageStatus::Busy;
    default:
        // Any other status, 400 among them, becomes NoStatus (-7).
        return StorageStatus::NoStatus;
    }
}

int errorCodeToStatus(int code)
{
    // Indexed by code + 14, for the codes -14 to 0.
    static const int kStatus[] = {503, 413, 501, 404, 500, 500, 401, 500,
                                  403, 500, 409, 500, 500, 500, 200};
    // The positive write results are successes too.
    if (code == StorageStatus::Written || code == StorageStatus::UserRightsWritten)
        return 200;
    // Other positive codes and codes below Busy become 500; this also keeps the index within the
    // table's 15 entries.
    if (code > 0 || code < -14)
        return 500;
    // For example, NotFound (-11) reads index 3, giving 404, and Busy (-14) reads index 0, giving
    // 503.
    return kStatus[code + 14];
}

QByteArray statusText(int httpStatus)
{
    switch (httpStatus) {
    case 200:
        return QByteArray("");
    case 401:
        return QByteArrayLiteral("Unauthorized");
    case 403:
        return QByteArrayLiteral("Forbidden");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 409:
        return QByteArrayLiteral("Conflict");
    case 413:
        return QByteArrayLiteral("Entity Too Large");
    case 500:
        return QByteArrayLiteral("Internal Server Error");
    case 501:
        return QByteArrayLiteral("Not Implemented");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    default:
        return QByteArrayLiteral("Unknown Error");
    }
}

namespace {
const char *const kOptNames[] = {"CU", "W", "D", "DALL", "CHK"};
constexpr int kOptCount = 5;
}

QString optCodeName(int opt)
{
    // An index outside 0 to 4, e_none among them, gives the null text.
    if (opt < 0 || opt >= kOptCount)
        return QString();
    return QString::fromLatin1(kOptNames[opt]);
}

int optCodeFromName(const QString &name)
{
    for (int i = 0; i < kOptCount; ++i) {
        if (name == QLatin1String(kOptNames[i]))
            return i;
    }
    // A name that matches none of the five exactly, case included, gives e_none (-1).
    return DataSet::e_none;
}
