/*
 * Copies a live SQLite database into an existing file in one backup pass through SQLite's C
 * interface, opening the source read-only and closing both handles on every path.
 */
#include "storage/DatabaseSnapshot.h"

#include <QDebug>
#include <QFile>

#include <sqlite3.h>

bool DatabaseSnapshot::copy(const QString &source, const QString &target)
{
    constexpr int kBusyTimeoutMs = 10000;
    sqlite3 *from = nullptr;
    sqlite3 *to = nullptr;
    bool copied = false;
    if (sqlite3_open_v2(QFile::encodeName(source).constData(), &from, SQLITE_OPEN_READONLY, nullptr)
            == SQLITE_OK
        && sqlite3_open_v2(QFile::encodeName(target).constData(), &to, SQLITE_OPEN_READWRITE,
                           nullptr)
               == SQLITE_OK) {
        sqlite3_busy_timeout(from, kBusyTimeoutMs);
        // Step -1 copies all pages in one call; finish must run even after a failed step, and its
        // own failure also fails the copy.
        if (sqlite3_backup *backup = sqlite3_backup_init(to, "main", from, "main")) {
            copied = sqlite3_backup_step(backup, -1) == SQLITE_DONE;
            copied = sqlite3_backup_finish(backup) == SQLITE_OK && copied;
        }
        if (!copied)
            qDebug() << "DatabaseSnapshot::copy" << sqlite3_errmsg(to);
    }
    // Reached whether or not the opens succeeded, so a handle that failed to open is released too.
    sqlite3_close(to);
    sqlite3_close(from);
    return copied;
}
