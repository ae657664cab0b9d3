#pragma once

#include <QObject>
#include <QString>

#include <sys/types.h>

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

    // A client for one command; blocks up to timeoutMs. It talks only to
    // the socket file at `path` itself (never through a link) when that is
    // `peer`'s and the process listening on it runs as `peer`: the
    // service's account, or whoever runs their own service. Otherwise it
    // sends nothing and fails.
    static bool sendCommand(const QString &path, int code, uid_t peer, QString &error,
                            int timeoutMs = 5000);

signals:
    void commandReceived(int code);

private:
    void _accept();
    void _read(QLocalSocket *socket);

    QLocalServer *m_server;
    QString m_error;
};
