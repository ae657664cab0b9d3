#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <memory>

class ProcessProbe;
class QEventLoop;

namespace __ProcessChecker {
class CheckWorker;
}

// Watches whether a program (the service controller) runs: a probe asks the
// system on a worker thread, on a timer, one check at a time. Only answers
// change the state: a check the probe could not answer in time leaves it as
// it was. GUI thread only; stateChanged is emitted there.
class ProcessChecker : public QObject
{
    Q_OBJECT

public:
    // How long one check may take before it counts as no answer.
    static constexpr int kAnswerTimeoutMs = 30000;

    // The process-wide watch over /proc, made on first use (after the
    // application object exists) and never destroyed.
    static ProcessChecker *instance();
    // Makes the process-wide watch ask this probe in place of /proc: a
    // test's own view of what runs, whatever else runs on the machine.
    // Only before the watch's first use; false, changing nothing, after it.
    static bool setInstanceProbe(std::shared_ptr<ProcessProbe> probe);

    explicit ProcessChecker(std::shared_ptr<ProcessProbe> probe,
                            int answerTimeoutMs = kAnswerTimeoutMs);
    ~ProcessChecker() override;

    // Watches the program with this base name every intervalSeconds and
    // asks once at once. 0, or -1 for an interval of 0 (nothing started).
    int start(const QString &programName, int intervalSeconds);
    // Stops the timer; a check under way still answers. 0.
    int stop();
    bool isActive() const;
    // The last state answered; false before the first answer.
    bool isRunning() const;
    // Asks once (or joins the check under way) and waits for its answer in
    // a nested event loop. 0 when it answered, -1 when it gave no answer in
    // time; the state is unchanged then.
    int checkNow();

signals:
    void stateChanged(bool running);

private slots:
    void timeout();
    void onExit(bool is_running, int code);

private:
    QThread m_thread;
    __ProcessChecker::CheckWorker *m_worker;
    QTimer m_timer;
    QString m_programName;
    int m_answerTimeoutMs;
    bool m_pending = false;
    bool m_running = false;
    // The nested loops of checkNow calls waiting for the next answer.
    QList<QEventLoop *> m_waiters;
};
