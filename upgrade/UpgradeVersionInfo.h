#pragma once

#include <QString>

// The update server's answer to a version query.
struct UpgradeVersionInfo
{
    // The answer body as received; set only when it parsed as JSON.
    QString json;
    // The server's identifier of the offered package; 0 means no offer.
    int infoId = 0;
    QString version;
    QString appName;
    // 64 bits, so that packages above 2 GiB keep their size.
    qint64 appSize = 0;

    // Reads "Info_id", "Version", "AppName" and "AppSize" from a JSON object
    // text. A missing key or a value that does not convert leaves the field
    // empty; a body that is no object leaves all four empty. Returns false
    // (and leaves this answer unchanged) when the text is no JSON at all.
    bool parse(const QString &text);
};
