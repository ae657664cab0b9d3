#pragma once

#include <QByteArray>
#include <QString>

// File names that come from the update server, made safe to store.
class UpgradeFileName
{
public:
    UpgradeFileName() = delete;

    // The file name of a Content-Disposition header value: the RFC 5987
    // "filename*" parameter when present and readable, else "filename" as a
    // quoted string or a token. An empty text when the header names none.
    static QString fromContentDisposition(const QByteArray &header);

    // Reduces a name to a plain base name: the part after the last slash or
    // backslash, without control characters and surrounding blanks, at most
    // 255 UTF-8 bytes. "." and ".." give an empty text.
    static QString baseName(const QString &name);
};
