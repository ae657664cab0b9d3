#include "storage/ThreadConnections.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace {
std::atomic<quint64> g_nextEngineId{1};
std::atomic<quint64> g_nextThreadSerial{1};
// Statements kept per connection: enough for every fixed statement of the
// engines, while statements made from varying parts come and go.
constexpr std::size_t kKeptStatements = 32;
// Bumped whenever an engine goes away, so threads only look at the live set
// when something changed.
std::atomic<quint64> g_unregisterCount{0};
std::mutex g_liveMutex;
QSet<quint64> g_liveEngines;

bool isLive(quint64 engineId)
{
    std::lock_guard<std::mutex> guard(g_liveMutex);
    return g_liveEngines.contains(engineId);
}

// A pool thread may still be ending, running its thread-local clean-up,
// when its pool's wait has returned and the process exits; by then exit()
// may be destroying Qt SQL's list of connections. The guard is made after
// the first connection was added, so it is destroyed before that list: from
// then on a thread's clean-up leaves its connections to the process end.
std::mutex g_exitMutex;
bool g_exiting = false;

struct ExitGuard
{
    ~ExitGuard()
    {
        std::lock_guard<std::mutex> guard(g_exitMutex);
        g_exiting = true;
    }
};

void armExitGuard()
{
    static ExitGuard guard;
}

using KeptStatements = std::map<QString, std::unique_ptr<QSqlQuery>>;

struct ThreadRecord
{
    ~ThreadRecord()
    {
        std::lock_guard<std::mutex> guard(g_exitMutex);
        if (g_exiting) {
            // Their driver may be gone already: left to the process end.
            for (auto &connection : statements) {
                for (auto &kept : connection.second)
                    (void)kept.second.release();
            }
            return;
        }
        for (const QString &name : std::as_const(names))
            ThreadConnections::closeConnection(name);
    }

    void dropDeadEngines()
    {
        const quint64 count = g_unregisterCount.load();
        if (count == seenUnregisterCount)
            return;
        seenUnregisterCount = count;
        for (auto it = names.begin(); it != names.end();) {
            if (isLive(it.key())) {
                ++it;
            } else {
                ThreadConnections::closeConnection(it.value());
                it = names.erase(it);
            }
        }
    }

    QHash<quint64, QString> names;
    // By connection name.
    std::map<QString, KeptStatements> statements;
    quint64 seenUnregisterCount = 0;
    quint64 serial = g_nextThreadSerial++;
};

ThreadRecord &threadRecord()
{
    thread_local ThreadRecord record;
    return record;
}
}

quint64 ThreadConnections::registerEngine()
{
    const quint64 id = g_nextEngineId++;
    std::lock_guard<std::mutex> guard(g_liveMutex);
    g_liveEngines.insert(id);
    return id;
}

void ThreadConnections::unregisterEngine(quint64 engineId)
{
    {
        std::lock_guard<std::mutex> guard(g_liveMutex);
        g_liveEngines.remove(engineId);
    }
    ++g_unregisterCount;
    ThreadRecord &record = threadRecord();
    const QString name = record.names.take(engineId);
    if (!name.isEmpty())
        closeConnection(name);
}

QString ThreadConnections::connectionName(quint64 engineId)
{
    ThreadRecord &record = threadRecord();
    record.dropDeadEngines();
    return record.names.value(engineId);
}

QString ThreadConnections::newConnectionName(quint64 engineId)
{
    return QStringLiteral("hdd-%1-%2").arg(engineId).arg(threadRecord().serial);
}

void ThreadConnections::adopt(quint64 engineId, const QString &connectionName)
{
    armExitGuard();
    threadRecord().names.insert(engineId, connectionName);
}

void ThreadConnections::closeConnection(const QString &connectionName)
{
    threadRecord().statements.erase(connectionName);
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

std::unique_ptr<QSqlQuery> ThreadConnections::takeStatement(const QString &connectionName,
                                                            const QString &statement)
{
    ThreadRecord &record = threadRecord();
    const auto connection = record.statements.find(connectionName);
    if (connection == record.statements.end())
        return nullptr;
    const auto kept = connection->second.find(statement);
    if (kept == connection->second.end())
        return nullptr;
    std::unique_ptr<QSqlQuery> query = std::move(kept->second);
    connection->second.erase(kept);
    return query;
}

void ThreadConnections::keepStatement(const QString &connectionName, const QString &statement,
                                      std::unique_ptr<QSqlQuery> query)
{
    ThreadRecord &record = threadRecord();
    const bool opened = std::any_of(record.names.cbegin(), record.names.cend(),
                                    [&](const QString &name) { return name == connectionName; });
    if (!query || !opened)
        return;
    KeptStatements &kept = record.statements[connectionName];
    if (kept.size() < kKeptStatements || kept.count(statement))
        kept[statement] = std::move(query);
}
