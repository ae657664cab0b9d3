/*
 * Builds the DataStorage service addresses from the configured port, a host, a path and an
 * optional query, and reads the default password from the settings.
 */
#include "restclient/DataStorageCommand.h"

#include "common/ConfigHandler.h"

#include <QUrl>

namespace {
// Percent-encodes what a URL query cannot carry; "&", "=" and "%" (existing
// escapes) stay as they are.
QByteArray queryText(const QByteArray &query)
{
    // Each other byte becomes "%" and two upper-case hex digits; for example, a space becomes
    // "%20" and the byte 0xC3 becomes "%C3".
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : query) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || QByteArray("-._~&=%").contains(c)) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    return out;
}
}

namespace DataStorageCommand {

int servicePort()
{
    bool ok = false;
    const int port = ConfigHandler::instance()
                         ->value(ConfigHandlerKey::DaemonPort, QStringLiteral("8080"))
                         .trimmed()
                         .toInt(&ok);
    // For example, " 443 " gives 443, while "70000", "0" or "abc" give 0.
    return ok && port > 0 && port <= 65535 ? port : 0;
}

QString url(const QString &host, const QString &path, const QByteArray &query)
{
    const int port = servicePort();
    if (host.isEmpty() || port == 0)
        return QString();
    QUrl address;
    address.setScheme(QStringLiteral("https"));
    // In strict mode an invalid host is refused and leaves the host empty, which is why the host
    // is checked below.
    address.setHost(host, QUrl::StrictMode);
    address.setPort(port);
    address.setPath(QStringLiteral("/Quenta/v1/DataStorage/") + path);
    if (!address.isValid() || address.host().isEmpty())
        return QString();
    QString text = address.toString(QUrl::FullyEncoded);
    // For example, a query of "a=1", a zero byte and then more bytes is sent as "?a=1".
    const int end = int(query.indexOf('\0'));
    const QByteArray plain = end < 0 ? query : query.left(end);
    if (!plain.isEmpty())
        text += QLatin1Char('?') + QString::fromLatin1(queryText(plain));
    return text;
}

QString defaultPassword()
{
    const auto settings = ConfigHandler::instance()->openSettings(ConfigHandlerKey::General);
    return settings->value(QStringLiteral("System/RestDefaultPassword"), QStringLiteral("user"))
        .toString();
}

}
