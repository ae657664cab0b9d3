/*
 * Small system helpers for the process environment, version strings, the password rule and the
 * machine id. environmentValue looks up a numbered variable through environmentEntry and falls
 * back to linuxDefault. compareVersion parses both texts with parseVersion. getMachineGUID tries
 * two files through readMachineId.
 */
#include "common/SystemHelpers.h"

#include <QDebug>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <unistd.h>

namespace {
constexpr int kVersionParts = 10;

// Indexed by the EnvironmentVariable numbers, so this order must match theirs.
const char *const kVariableNames[] = {"PUBLIC", "LOCALAPPDATA", "USERNAME", "USERPROFILE",
                                      "SystemRoot"};

QString linuxDefault(unsigned variable)
{
    switch (variable) {
    case EnvPublic:
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
               + QStringLiteral("/pylo");
    case EnvUserName: {
        const QString user = environmentEntry(QStringLiteral("USER"));
        return user.isEmpty() ? environmentEntry(QStringLiteral("LOGNAME")) : user;
    }
    case EnvSystemRoot:
        return QStringLiteral("/var/lib/pylo");
    default:
        // EnvLocalAppData and EnvUserProfile have no fallback.
        return QString();
    }
}

void parseVersion(const QString &text, int (&numbers)[kVersionParts], int &count)
{
    // Empty parts are dropped, so "1..2" reads as 1 and 2; a part such as "3a" fails toInt and
    // counts as 0.
    const QStringList parts = text.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    count = std::min(int(parts.size()), kVersionParts);
    for (int i = 0; i < count; ++i)
        numbers[i] = parts.at(i).toInt(nullptr, 10);
}
}

bool isPasswordComplex(const QString &password)
{
    const QByteArray bytes = password.toUtf8();
    bool digit = false;
    bool upper = false;
    bool lower = false;
    int length = 0;
    for (const char c : bytes) {
        if (c == '\0')
            break;
        ++length;
        digit = digit || (c >= '0' && c <= '9');
        upper = upper || (c >= 'A' && c <= 'Z');
        lower = lower || (c >= 'a' && c <= 'z');
    }
    // Length counts bytes, not characters: "Pässw0r" is 7 characters but 8 bytes, so it passes.
    return digit && upper && lower && length > 7;
}

QString environmentEntry(const QString &name)
{
    // Asked several times per request: the entries are compared where they
    // stand, and only the value found is decoded.
    const QByteArray prefix = name.toLocal8Bit() + '=';
    for (char **entry = environ; entry && *entry; ++entry) {
        // The compared prefix includes '=', so only a whole name matches: PATH does not match an
        // entry "PATHEXT=...".
        if (qstrnicmp(*entry, prefix.constData(), size_t(prefix.size())) == 0)
            return QString::fromLocal8Bit(*entry + prefix.size());
    }
    return QString();
}

QString environmentValue(unsigned variable)
{
    // Keeps the kVariableNames index in range.
    if (variable > EnvSystemRoot)
        return QString();
    const QString value = environmentEntry(QString::fromLatin1(kVariableNames[variable]));
    return value.isEmpty() ? linuxDefault(variable) : value;
}

bool compareVersion(const QString &first, const QString &second)
{
    if (first.isEmpty() || second.isEmpty())
        return false;
    int firstNumbers[kVersionParts] = {};
    int secondNumbers[kVersionParts] = {};
    int firstCount = 0;
    int secondCount = 0;
    parseVersion(first, firstNumbers, firstCount);
    parseVersion(second, secondNumbers, secondCount);
    // Only the first text's parts are walked. "1.2" against "1.2.5" is true, "1.2.3" against
    // "1.10" is true at the second part, and "2.0" against "1.9" is false.
    for (int i = 0; i < firstCount; ++i) {
        if (firstNumbers[i] > secondNumbers[i])
            return false;
        if (firstNumbers[i] < secondNumbers[i])
            return true;
    }
    return true;
}

QString readMachineId(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        qDebug() << "readMachineId cannot open" << file;
        return QString();
    }
    const QString id = QString::fromLatin1(in.readLine(256)).trimmed();
    // An empty line becomes a null text, which is what getMachineGUID tests for.
    return id.isEmpty() ? QString() : id;
}

QString getMachineGUID()
{
    const QString id = readMachineId(QStringLiteral("/etc/machine-id"));
    if (!id.isNull())
        return id;
    qDebug() << "getMachineGUID /etc/machine-id failed, try the D-Bus copy";
    return readMachineId(QStringLiteral("/var/lib/dbus/machine-id"));
}
