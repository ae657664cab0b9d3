#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The running service's control socket: a local socket, owner-only, that
// takes one user command code per connection ("<code>\n") from a peer of
// the service's own account or root, and answers "OK\n" once the command
// was handed on, or "ERR\n".
class ServiceControlServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int minCode = 0;
    static constexpr int maxCode = 255;

    explicit ServiceControlServer(QObject *parent = nullptr);

    // Replaces a socket file left at `path` by an earlier instance; the
    // caller makes sure no other instance runs.
    bool listen(const QString &path);
    QString errorText() const { return m_error; }

    // A client for one command; blocks up to timeoutMs.
    static bool sendCommand(const QString &path, int code, QString &error,
                            int timeoutMs = 5000);

signals:
    void commandReceived(int code);

private:
    void _accept();
    void _read(QLocalSocket *socket);

    QLocalServer *m_server;
    QString m_error;
};
