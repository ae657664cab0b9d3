#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <sys/types.h>

// Who keeps a lock on a pid file, told so that root can end it. A lock that
// names a pid is that process's; a lock that names none is one of an open
// file description, which whoever holds a descriptor of it keeps, whatever
// process took it (the taker may have handed the descriptor on and ended).
// Its holders are then the processes that have the file open (in any of
// their threads) or mapped, as /proc shows them: their open files are
// compared by device and inode, through handles that open nothing, and no
// file system but the file's own is asked about them; whatever a process
// shows is read below one descriptor of its /proc folder, so that a pid
// taken by another process meanwhile shows nothing of it. The search, the
// naming of what it finds included, runs in a process of its own that is
// ended when its time is up: whatever other processes keep open or locked,
// it answers in that time (and kEndTime more at the most), names what it
// found by then, says so when it stops short, and names a bounded number
// of holders. Only root sees every
// process's files; anybody else, their own processes'. A process that a PID
// namespace of its own numbers otherwise is told apart: pid 1 of such a
// namespace ends the whole namespace with it.
class PidFileHolders
{
public:
    struct Holder
    {
        // As this /proc numbers it, which is what kill takes here.
        pid_t pid = 0;
        // In the PID namespace it runs in.
        pid_t ownPid = 0;
        bool otherNamespace = false;
        // Its real user.
        uid_t uid = 0;
        // Its command line, with control characters shown as escapes; empty
        // when it was not read in the search's time.
        QString command;
    };

    // How long a search for the processes that hold a file open, or the
    // naming of the process a lock names, may take.
    static constexpr std::chrono::milliseconds kSearchTime {3000};
    // How long the process that searched is given to end once its time is
    // up; one that takes longer is not waited for.
    static constexpr std::chrono::milliseconds kEndTime {1000};
    // The most holders that are named.
    static constexpr int kNamed = 5;

    // The holders of the lock on the file at `path` whose holder, as the
    // lock names it, is `lockHolder`: a pid, or -1 for none. The search for
    // the processes that hold the file open, or for the process named,
    // stops after `searchTime`.
    PidFileHolders(const QString &path, pid_t lockHolder,
                   std::chrono::milliseconds searchTime = kSearchTime);

    // The holders named: for a lock that names no process, those of the
    // lowest pids, kNamed at most.
    const QList<Holder> &holders() const { return m_holders; }
    // How many holders were found beyond those named.
    int unnamed() const { return m_unnamed; }
    // What holds the file: "pid N (account …, command …)", or for a lock
    // that names no process the processes that hold the file open, and
    // whether the search for them stopped short.
    QString text() const;
    // How root ends the holders; empty when none was found.
    QString advice() const;

private:
    // Takes what the search told.
    void _take(const QByteArray &told);
    QString _describe(const Holder &holder) const;
    QString _seconds() const;
    QString _stopText() const;

    QList<Holder> m_holders;
    int m_unnamed = 0;
    pid_t m_lockHolder;
    std::chrono::milliseconds m_searchTime;
    bool m_stoppedShort = false;
};
