#pragma once

#include <QString>

// A consistent copy of a SQLite database file that may be in use.
class DatabaseSnapshot
{
public:
    DatabaseSnapshot() = delete;

    // Copies the committed state of `source` into the existing file `target`
    // with SQLite's backup interface, waiting a while for a writer to
    // finish. Rows still in the write-ahead log are included; an open write
    // transaction is not.
    static bool copy(const QString &source, const QString &target);
};
