/*
 * Sends each message as one syslog datagram to the socket path given at construction, and falls
 * back to a line on standard error when that send fails. logMessage builds the datagram with
 * syslogLine, which maps the type to a severity under the daemon facility and flattens line breaks
 * through singleLine, then hands it to _sendToSyslog. No socket stays open between messages: each
 * send opens, uses and closes its own.
 */
#include "service/ServiceLog.h"

#include <QFile>

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace {
// Success maps to notice, not info, so a success ranks above plain information.
int severity(ServiceLog::MessageType type)
{
    switch (type) {
    case ServiceLog::Success:
        return LOG_NOTICE;
    case ServiceLog::Error:
        return LOG_ERR;
    case ServiceLog::Warning:
        return LOG_WARNING;
    case ServiceLog::Information:
        return LOG_INFO;
    }
    // Reached only for a value outside the enum, such as a cast integer.
    return LOG_INFO;
}

QString singleLine(QString text)
{
    // Each carriage return and line feed becomes its own space, so "a\r\nb" gives "a  b": one line
    // per message in either log.
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}
}

ServiceLog::ServiceLog(const QString &identifier, const QString &socketPath)
    : m_identifier(identifier), m_socketPath(socketPath)
{
}

bool ServiceLog::logMessage(const QString &text, MessageType type) const
{
    if (_sendToSyslog(syslogLine(text, type)))
        return true;
    // The fallback line reads "identifier: error: text", in the local 8-bit encoding rather than
    // the datagram's UTF-8.
    const QByteArray line = (m_identifier + QStringLiteral(": ") + typeName(type)
                             + QStringLiteral(": ") + singleLine(text) + QLatin1Char('\n'))
                                .toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    return false;
}

QByteArray ServiceLog::syslogLine(const QString &text, MessageType type) const
{
    // LOG_DAEMON is 24, so an error (LOG_ERR, 3) gives "<27>" and a success (LOG_NOTICE, 5)
    // "<29>".
    const int priority = LOG_DAEMON | severity(type);
    return '<' + QByteArray::number(priority) + '>' + m_identifier.toUtf8() + '['
           + QByteArray::number(qint64(::getpid())) + "]: " + singleLine(text).toUtf8();
}

QString ServiceLog::typeName(MessageType type)
{
    switch (type) {
    case Success:
        return QStringLiteral("success");
    case Error:
        return QStringLiteral("error");
    case Warning:
        return QStringLiteral("warning");
    case Information:
        return QStringLiteral("information");
    }
    return QString();
}

bool ServiceLog::_sendToSyslog(const QByteArray &line) const
{
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    // The memset leaves a terminating zero only when the path is shorter than sun_path; an empty
    // or too long path is refused without a socket, and the message goes to standard error.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = ::sendto(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr *>(&address), sizeof address);
    ::close(fd);
    // A short or failed send counts as a failure, so logMessage then writes the line to standard
    // error as well.
    return sent == line.size();
}
