#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the thread that made this
// object. The signal handler only writes the signal number into a pipe;
// everything else happens when the event loop reads it. One object at a
// time; its destruction restores the default dispositions.
class ServiceSignalHandler : public QObject
{
    Q_OBJECT

public:
    explicit ServiceSignalHandler(QObject *parent = nullptr);
    ~ServiceSignalHandler() override;

    bool isActive() const { return m_notifier != nullptr; }

signals:
    void signalReceived(int signalNumber);

private:
    void _readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
