#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

// A stand-in for a program of a given name: a copy of sleep under that name,
// in a folder of its own that every account may enter, run as this test's
// user or, by root, as another account. Ended when the object goes.
class NamedSleeper
{
public:
    // The account that owns no files: a stranger to every test.
    static constexpr uid_t kNobody = 65534;

    explicit NamedSleeper(const QString &programName);
    ~NamedSleeper();

    NamedSleeper(const NamedSleeper &) = delete;
    NamedSleeper &operator=(const NamedSleeper &) = delete;

    // The copy was made.
    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    // Its process id while it runs; 0 otherwise.
    qint64 processId() const { return m_process.processId(); }

    // Starts it for a minute as this user; true once it runs as the named
    // program.
    bool start();
    // The same as the account `user` (with its group id alike and no
    // supplementary groups); only root can.
    bool startAs(uid_t user);
    void stop();

private:
    bool runsTheCopy();

    QTemporaryDir m_dir;
    QString m_path;
    QProcess m_process;
};
