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
struct ServiceLaunch
{
    QString program;
    QString workingDirectory;
    QStringList environment; // NAME=value
    int logFd = -1;
    bool asAccount = false;
    uid_t uid = 0;
    gid_t gid = 0;

    // The program's process id; -1, with `error`, when it could not be
    // started (the step that failed and why).
    pid_t start(QString &error) const;
};
