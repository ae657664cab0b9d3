#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class QSqlQuery;

// Book-keeping of the per-thread SQLite connections of the storage engines.
// A Qt SQL connection may be used only by the thread that opened it, and
// SQLite's last row id and change count belong to a connection, so every
// thread gets its own connection per engine. The record is thread-local, so
// it works for threads that are not QThreads (the HTTP server's), and every
// connection a thread opened is closed when that thread ends.
class ThreadConnections
{
public:
    // A new engine id; ids are never reused.
    static quint64 registerEngine();
    // Forgets an engine. Its connection on the calling thread is closed now;
    // other threads close theirs on their next lookup or when they end.
    static void unregisterEngine(quint64 engineId);

    // The calling thread's connection name for an engine, empty when none.
    static QString connectionName(quint64 engineId);
    // A connection name unique to this engine and the calling thread.
    static QString newConnectionName(quint64 engineId);
    // Records an opened connection of the calling thread.
    static void adopt(quint64 engineId, const QString &connectionName);
    // Closes and removes a connection of the calling thread, its kept
    // statements first.
    static void closeConnection(const QString &connectionName);

    // Statements prepared once and run again (preparing one costs as much
    // as running it). takeStatement hands out the one kept for that text on
    // the calling thread's connection, null when none is kept (or it is in
    // use: taken and not given back). keepStatement takes a statement back
    // after its run (finished, so it holds no snapshot); it is kept only
    // for a connection this thread opened through the engines, and only up
    // to a fixed number per connection.
    static std::unique_ptr<QSqlQuery> takeStatement(const QString &connectionName,
                                                    const QString &statement);
    static void keepStatement(const QString &connectionName, const QString &statement,
                              std::unique_ptr<QSqlQuery> query);
};
