#include "storage/CredentialCompare.h"

#include <QByteArray>

bool credentialsEqual(const QString &given, const QString &stored)
{
    const QByteArray a = given.toUtf8();
    const QByteArray b = stored.toUtf8();
    // Walk the stored text in full whatever the given one holds.
    unsigned difference = unsigned(a.size() ^ b.size());
    for (int i = 0; i < b.size(); ++i) {
        const char fromGiven = i < a.size() ? a.at(i) : char(0);
        difference |= unsigned(static_cast<unsigned char>(fromGiven ^ b.at(i)));
    }
    return difference == 0;
}
