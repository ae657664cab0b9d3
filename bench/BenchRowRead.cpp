/*
 * Times full reads of a SQLite file through the C interface. readOnce opens the file read-only,
 * steps each statement of a script to its end, counts rows, fetches every column as text and
 * closes the file. time repeats it and reports the median.
 */
#include "BenchRowRead.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>

#include <sqlite3.h>

#include <algorithm>

namespace {
// One read: the rows of every statement, or -1 when one could not run.
qint64 readOnce(const QByteArray &database, const QByteArray &statements)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(database.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    qint64 rows = 0;
    // Each prepare call advances next past the statement it compiled, so the loop walks the script
    // statement by statement until the terminating null byte.
    const char *next = statements.constData();
    while (rows >= 0 && next && *next) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, next, -1, &statement, &next) != SQLITE_OK) {
            rows = -1;
            break;
        }
        if (!statement)
            continue;  // blanks after the last statement
        const int columns = sqlite3_column_count(statement);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            ++rows;
            for (int column = 0; column < columns; ++column) {
                // The values are fetched and discarded: asking for text makes SQLite produce each
                // value as text, which is the cost being measured.
                sqlite3_column_text(statement, column);
                sqlite3_column_bytes(statement, column);
            }
        }
        // Any step result other than DONE marks the whole read failed, which also ends the outer
        // loop.
        if (step != SQLITE_DONE)
            rows = -1;
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}
}

BenchRowRead::Result BenchRowRead::time(const QString &database, const QString &statements,
                                        int runs, double capSeconds)
{
    const QByteArray file = QFile::encodeName(database);
    const QByteArray sql = statements.toUtf8();
    Result result;
    QList<double> times;
    QElapsedTimer all;
    all.start();
    // At least one read runs even with runs 0 or a zero cap. After it, reads continue until runs
    // is reached or the cap has elapsed.
    while (result.runs < qMax(runs, 1) && (result.runs == 0 || all.elapsed() < capSeconds * 1000)) {
        QElapsedTimer one;
        one.start();
        const qint64 rows = readOnce(file, sql);
        const double ms = double(one.nsecsElapsed()) / 1e6;
        ++result.runs;
        // A failed read ends timing with medianMs still at -1, and runs includes the failed read.
        if (rows < 0)
            return result;
        result.rows = rows;
        times.append(ms);
    }
    std::sort(times.begin(), times.end());
    const qsizetype n = times.size();
    // Median of the sorted times: 5 reads give index 2, and 4 reads give the mean of indices 1 and
    // 2.
    result.medianMs = n % 2 ? times.at(n / 2) : (times.at(n / 2 - 1) + times.at(n / 2)) / 2;
    return result;
}
