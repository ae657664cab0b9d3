/*
 * Prepares a statement on the raw connection, binds each value as UTF-16 text to parameters 1 to
 * n, steps every row through one SqliteRow and reports failures through qWarning. Statements live
 * in a unique_ptr whose deleter finalizes them, so every return path releases them.
 */
#include "storage/SqliteRows.h"

#include "storage/SqliteRow.h"

#include <QDebug>

#include <sqlite3.h>

#include <cstring>
#include <memory>

namespace {
struct Finalize
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

Statement prepare(sqlite3 *db, const QString &statement)
{
    const QByteArray text = statement.toUtf8();
    sqlite3_stmt *prepared = nullptr;
    // A failed prepare leaves `prepared` null, which the callers take as failure; any text after
    // the first statement is not run.
    sqlite3_prepare_v2(db, text.constData(), int(text.size()), &prepared, nullptr);
    return Statement(prepared);
}

bool bindTexts(sqlite3_stmt *statement, const QStringList &values)
{
    for (int i = 0; i < values.size(); ++i) {
        const QString &value = values.at(i);
        // SQLITE_STATIC makes SQLite use the strings in place, so `values` must outlive the
        // stepping, as it does within each(); the length is in bytes, two per QChar.
        if (sqlite3_bind_text16(statement, i + 1, value.utf16(),
                                int(value.size() * qsizetype(sizeof(QChar))), SQLITE_STATIC)
            != SQLITE_OK)
            return false;
    }
    return true;
}
}

bool SqliteRows::isUtf8Database(sqlite3 *db)
{
    const Statement pragma = db ? prepare(db, QStringLiteral("PRAGMA encoding")) : Statement();
    if (!pragma || sqlite3_step(pragma.get()) != SQLITE_ROW)
        return false;
    const auto *encoding = reinterpret_cast<const char *>(sqlite3_column_text(pragma.get(), 0));
    return encoding && std::strcmp(encoding, "UTF-8") == 0;
}

bool SqliteRows::each(sqlite3 *db, const QString &statement, const QStringList &values,
                      int recordColumns, bool utf8Database, const RowHandler &onRow)
{
    const Statement prepared = db ? prepare(db, statement) : Statement();
    if (!prepared || !bindTexts(prepared.get(), values)) {
        qWarning().noquote() << "SqliteRows::each query error, cmd" << statement << "-"
                             << (db ? sqlite3_errmsg(db) : "no connection");
        return false;
    }
    // One row object serves every step; load() refreshes its column types before the handler reads
    // any column.
    SqliteRow row(prepared.get(), recordColumns, utf8Database);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(prepared.get())) == SQLITE_ROW) {
        row.load();
        onRow(row);
    }
    if (step != SQLITE_DONE) {
        qWarning().noquote() << "SqliteRows::each fetch error, cmd" << statement << "-"
                             << sqlite3_errmsg(db);
        return false;
    }
    return true;
}
