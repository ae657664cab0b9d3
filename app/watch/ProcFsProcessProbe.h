#pragma once

#include "app/watch/ProcessProbe.h"

#include <sys/types.h>
#include <unistd.h>

// Looks for the program among the processes listed in /proc. A process is
// named by the base name of its program file (the "exe" link), or, when
// that link may not be read (a process that gave up the right to be
// inspected), by the base name of its first command-line word. Zombies and
// kernel threads have neither and never match. Only processes of one user
// count: another account's program of the same name is not this user's.
class ProcFsProcessProbe : public ProcessProbe
{
public:
    // Counts the processes whose real user id is `user`; by default the
    // real user id of this process.
    explicit ProcFsProcessProbe(const QString &procFolder = QStringLiteral("/proc"),
                                uid_t user = ::getuid());

    Answer probe(const QString &programName, int timeoutMs) override;

    // The program name of one /proc/<pid> folder; empty when it has none.
    static QString programNameOf(const QString &processFolder);

private:
    QString m_procFolder;
    uid_t m_user;
};
