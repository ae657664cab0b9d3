#pragma once

#include <QString>

// The second anchor of a read of all shared data: the rows the `sqlite3`
// command reads, read by this process through SQLite's C interface, every
// column taken as UTF-8 text and nothing else done with it. Unlike the
// command it starts no process and writes no output, so it shows what the
// storage alone costs.
class BenchRowRead
{
public:
    struct Result
    {
        // Median milliseconds of one read; negative when a read failed.
        double medianMs = -1;
        int runs = 0;
        qint64 rows = 0;
    };

    // Times up to `runs` reads of the database, or as many as fit into
    // `capSeconds` (one at least). Each read opens the file read-only, runs
    // every statement of `statements` to its end and closes it, so no page
    // is cached from one read to the next (as in the service, which lets
    // its page cache go after each such read).
    static Result time(const QString &database, const QString &statements, int runs,
                       double capSeconds);
};
