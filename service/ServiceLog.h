#pragma once

#include <QString>

// The service's event log: one line per message to the system log under
// the service's identifier (the journal collects it from there), or to
// standard error where no syslog socket exists.
class ServiceLog
{
public:
    enum MessageType { Success, Error, Warning, Information };

    explicit ServiceLog(const QString &identifier,
                        const QString &socketPath = QStringLiteral("/dev/log"));

    // False when the line could not go to the system log and went to
    // standard error instead.
    bool logMessage(const QString &text, MessageType type) const;

    // The datagram sent for one message: "<priority>identifier[pid]: text",
    // facility daemon, line breaks turned into spaces.
    QByteArray syslogLine(const QString &text, MessageType type) const;
    static QString typeName(MessageType type);

private:
    bool _sendToSyslog(const QByteArray &line) const;

    QString m_identifier;
    QString m_socketPath;
};
