#pragma once

#include <QString>

#include <sys/types.h>

// Whether a program may be run by root: the service's program, which root
// registers and starts and the service manager runs with the service's
// rights, or pylo-servicectl, which the controller runs as root. Its path is
// resolved (no link left in it), and every folder from "/" down and the file
// itself must belong to root and be writable by nobody else, so that nobody
// but root can swap the program, or any folder on its way, after the check.
class ServiceProgramPath
{
public:
    // `callerOwnedAllowed` (test builds only): also a program that `caller`
    // owns, whose folders are then not looked at.
    explicit ServiceProgramPath(bool callerOwnedAllowed = false, uid_t caller = 0);
    // A program that the problems name as `what` ("service-control program")
    // instead of the service program.
    explicit ServiceProgramPath(const QString &what);

    // What the problems call the program: "service program" unless set.
    void setSubject(const QString &subject) { m_what = subject; }

    // The resolved path of `path` when the program may be registered; empty,
    // with problem() set, when not.
    QString resolve(const QString &path);
    // Whether a registered (resolved) path may still be started: it must
    // resolve to itself and pass the same checks.
    bool isStillSafe(const QString &registered);

    // What is wrong, the paths in it escaped: their names may be another
    // account's.
    QString problem() const { return m_problem; }

private:
    bool _check(const QString &resolved);
    bool _checkFolder(const QString &folder);
    bool _fail(const QString &text);

    bool m_callerOwnedAllowed;
    uid_t m_caller;
    QString m_what = QStringLiteral("service program");
    QString m_problem;
};
