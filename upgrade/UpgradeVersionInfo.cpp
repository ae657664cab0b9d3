/*
 * Parses the server's version answer into the struct's fields and keeps the raw text.
 */
#include "upgrade/UpgradeVersionInfo.h"

#include "model/Json.h"

#include <QVariantMap>

bool UpgradeVersionInfo::parse(const QString &text)
{
    bool ok = false;
    const QVariant parsed = jsonParse(text, ok);
    // A null text parses as null with success; that is no answer either.
    if (!ok || text.isNull())
        return false;
    // Assigned only after the parse succeeded, so a failed parse keeps the earlier answer.
    json = text;
    const QVariantMap object = parsed.toMap();
    bool converted = false;
    infoId = object.value(QStringLiteral("Info_id")).toInt(&converted);
    // A missing or non-numeric Info_id becomes 0, which means no offer.
    if (!converted)
        infoId = 0;
    version = object.value(QStringLiteral("Version")).toString();
    appName = object.value(QStringLiteral("AppName")).toString();
    appSize = object.value(QStringLiteral("AppSize")).toLongLong(&converted);
    if (!converted)
        appSize = 0;
    return true;
}
