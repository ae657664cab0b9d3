#pragma once

#include <QObject>
#include <QString>

#include <memory>

class ProcessProbe;

namespace __ProcessChecker {

// Runs the controller watch's probe on the watch's worker thread.
class CheckWorker : public QObject
{
    Q_OBJECT

public:
    CheckWorker(std::shared_ptr<ProcessProbe> probe, int timeoutMs);

signals:
    // code 0: the probe answered with is_running; any other code: it gave
    // no answer, and is_running means nothing.
    void exit(bool is_running, int code);

public slots:
    // The name comes with each request, so the worker never reads a name
    // that the main thread is changing.
    void run(const QString &programName);

private:
    std::shared_ptr<ProcessProbe> m_probe;
    int m_timeoutMs;
};

}
