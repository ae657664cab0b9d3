/*
 * Turns a failed read's status into a translated sentence naming what could not be read, with
 * specific wording for Unauthorized, NoStatus and Busy.
 */
#include "app/pages/ReadFailure.h"

#include "model/StatusCodes.h"

#include <QCoreApplication>

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("ReadFailure", text);
}
}

QString ReadFailure::text(const QString &what, int status)
{
    switch (status) {
    case StorageStatus::Unauthorized:
        return tr("%1 could not be read: the DB Service refused this program's private user "
                  "(System/PrivateUserPassword). Restart the program once the settings are copied.")
            .arg(what);
    case StorageStatus::NoStatus:
        return tr("%1 could not be read: the DB Service did not answer.").arg(what);
    case StorageStatus::Busy:
        return tr("%1 could not be read: the DB Service was busy.").arg(what);
    // Any other status, for example 7, yields "<what> could not be read (status 7)."
    default:
        return tr("%1 could not be read (status %2).").arg(what).arg(status);
    }
}
