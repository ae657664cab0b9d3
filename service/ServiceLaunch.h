#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// Starts a service program detached: in a session of its own, not our child
// (it outlives us), its input from /dev/null and its output appended to an
// open log. It takes nothing else of its starter's process: no other open
// descriptor, every signal handled by default and none blocked, a session
// keyring of its own, every CPU, the default memory policy, timer slack and
// personality, and the out-of-memory score 0 (as far as a starter that is
// not root may lower it). With an account it runs as that account alone:
// while still root it gets the resource limits of a fresh service, the
// normal priority and that score, whatever its starter had (see
// kFreshLimits), then the groups are dropped and the group and user ids
// (real, effective and saved) set, before the program runs; a program that
// would still run as root is not started.
//
// The start comes in two steps, so that the starter can publish the
// process before the program runs: start() makes the process, set up as
// above, which then waits; run() lets it run the program. A process whose
// starter ends before run() never runs it, and ends.
struct ServiceLaunch
{
    QString program;
    QString workingDirectory;
    QStringList environment; // NAME=value
    int logFd = -1;
    bool asAccount = false;
    uid_t uid = 0;
    gid_t gid = 0;

    ServiceLaunch() = default;
    ~ServiceLaunch();
    ServiceLaunch(const ServiceLaunch &) = delete;
    ServiceLaunch &operator=(const ServiceLaunch &) = delete;

    // The process id of the program's process, set up and waiting for
    // run() (its start time is its own from now on); -1, with `error`,
    // when it could not be made (the step that failed and why).
    pid_t start(QString &error);
    // Lets the process that start() made run the program; false, with
    // `error`, when the program could not be run.
    bool run(QString &error);

private:
    // The process's end of a socket pair: it reports a failed step there,
    // then that it waits, and takes the word to run from it.
    int m_channel = -1;
};
