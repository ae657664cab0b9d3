#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

// Keeps one running instance of a program per user. The first instance
// holds a lock file and listens on a local socket, both named after the
// program and the user, in the user's private runtime folder; a later start
// finds the lock taken and hands its message to the first instance over
// the socket instead of running.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultTimeoutMs = 5000;

    explicit SingleInstance(const QString &programName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when another instance holds the lock. Otherwise this object takes
    // the lock, removes a socket left behind by an instance that died, and
    // listens for messages.
    bool isRunning();

    // Sends a message to the running instance and waits until it confirms
    // receipt; false when that takes longer than timeoutMs in all.
    bool sendMessage(const QString &message, int timeoutMs = kDefaultTimeoutMs);

    // The socket's full path; empty when the user has no private folder.
    QString serverName() const { return m_serverName; }

signals:
    void messageReceived(const QString &message);

private:
    void _onNewConnection();

    QString m_serverName;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
    bool m_primary = false;
};
