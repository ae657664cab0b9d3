#pragma once

#include "app/watch/ProcessProbe.h"

// Looks for the program among the processes listed in /proc. A process is
// named by the base name of its program file (the "exe" link), or, when
// that link may not be read (a process of another user), by the base name
// of its first command-line word. Zombies and kernel threads have neither
// and never match.
class ProcFsProcessProbe : public ProcessProbe
{
public:
    explicit ProcFsProcessProbe(const QString &procFolder = QStringLiteral("/proc"));

    Answer probe(const QString &programName, int timeoutMs) override;

    // The program name of one /proc/<pid> folder; empty when it has none.
    static QString programNameOf(const QString &processFolder);

private:
    QString m_procFolder;
};
