#pragma once

#include <QByteArray>
#include <QString>

namespace _devicelistmanage {

// Why a file that opened cannot be imported, as the administrator reads it,
// with what to do: the file is empty, is neither XML nor an encrypted
// export, is XML that is not well-formed (the parser's message and line),
// is XML of another kind than a device list (its root element and version),
// has a device list's root without a device list's content, or has both
// containers but something else where they belong (its line and what it is).
class ImportFileCause
{
public:
    // `fileContent`: the bytes read from the file; `encrypted`: they were
    // taken for an encrypted export; `xml`: the text the import read
    // (the file's, or what decrypting it gave).
    static QString of(const QByteArray &fileContent, bool encrypted, const QByteArray &xml);
};

}
