/*
 * Records what the storage queue reports to the pages, so tests can check timing and content.
 * SessionRecorder sits on storage-event handler 0 and appends each session event to a Log. A
 * FinishedRecorder attached to one result appends that result under a test-chosen name. Both stamp
 * entries with the single testClock, so session starts and completions can be compared in
 * milliseconds. registerMainHandler must run before requests are queued. hintsText and hintOf
 * build and read the custom-data string that travels with a session.
 */
#pragma once

#include "server/HelperEventCodes.h"
#include "server/HelperEventDelegate.h"
#include "server/HelperEventHandler.h"
#include "server/HelperEventHandlerMap.h"
#include "server/StorageAccessHelper.h"

#include "model/AccessSessionData.h"

#include <QElapsedTimer>
#include <QList>
#include <QSharedPointer>
#include <QtTest>

#include <functional>

// What the storage queue tells the pages, recorded for tests: the session
// records that reach the storage-event handler 0, and the finished results.
namespace QueueTest {

struct SessionRecord
{
    // Tests compare this with "Start" and "End".
    QString startEnd;
    QString opt;
    QString customData;
    QString dataCount;
    bool publicBased = false;
    // Milliseconds since testClock was first used.
    qint64 atMs = 0;
};

struct Finished
{
    QString name;
    int status = 0;
    // Left empty when the result carries no written results; records likewise when there are no
    // read records.
    QList<int> codes;
    QList<pDataObj> records;
    qint64 atMs = 0;
};

// The clock of both logs.
inline QElapsedTimer &testClock()
{
    // Function-local static, started on first use, so every record shares one time origin.
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer;
}

struct Log
{
    QList<SessionRecord> sessions;
    QList<Finished> finished;

    int finishedCount(const QString &name) const
    {
        int n = 0;
        // Counts every entry with that name, so a result delivered twice would count 2.
        for (const Finished &f : finished)
            n += f.name == name ? 1 : 0;
        return n;
    }
    // Returns the first entry with the name, or nullptr.
    const Finished *find(const QString &name) const
    {
        for (const Finished &f : finished) {
            if (f.name == name)
                return &f;
        }
        return nullptr;
    }
    // Returns false if nothing under that name arrives within the timeout.
    bool waitFor(const QString &name, int timeoutMs = 15000) const
    {
        return QTest::qWaitFor([&] { return find(name) != nullptr; }, timeoutMs);
    }
    // Keeps the log's order, so index 0 is the earliest matching session.
    QList<SessionRecord> sessionsWith(const QString &startEnd) const
    {
        QList<SessionRecord> out;
        for (const SessionRecord &record : sessions) {
            if (record.startEnd == startEnd)
                out.append(record);
        }
        return out;
    }
};

// Records every session record, read or written.
class SessionRecorder : public HelperEventDelegate
{
public:
    explicit SessionRecorder(Log *log) : m_log(log) {}

    int dataTypeMask() override { return addDataTypeToMask(4, 0); }
    // Read sessions are recorded as well as write sessions.
    bool ignoreReadEvent() override { return false; }
    void onEvent(pDataObj obj, int event, bool publicBased, int) override
    {
        // Any other event, and a session event without a data object, is dropped.
        if (event != HelperEventCode::Session || !obj)
            return;
        m_log->sessions.append({obj->value(AccessSessionData::e_StartEnd),
                                obj->value(AccessSessionData::e_Opt),
                                obj->value(AccessSessionData::e_CustomData),
                                obj->value(AccessSessionData::e_DataCount), publicBased,
                                testClock().elapsed()});
    }
    QString name() override { return QStringLiteral("SessionRecorder"); }

private:
    Log *m_log;
};

// Records the result under a name; `then` runs inside onFinished.
class FinishedRecorder : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    FinishedRecorder(Log *log, const QString &name, std::function<void()> then = {})
        : m_log(log), m_name(name), m_then(std::move(then))
    {
    }

    void onFinished(StorageAccessHelper::AsyncResult *result) override
    {
        // Status and time are taken before the optional lists are copied in.
        Finished f{m_name, result->status, {}, {}, testClock().elapsed()};
        if (result->writtenResults())
            f.codes = *result->writtenResults();
        if (result->readRecords())
            f.records = *result->readRecords();
        // The entry is appended before m_then runs, so a request made from inside the callback
        // already sees this result in the log.
        m_log->finished.append(f);
        if (m_then)
            m_then();
    }

private:
    Log *m_log;
    QString m_name;
    std::function<void()> m_then;
};

// Storage-event handler 0 with a recorder, as the main window registers it.
inline void registerMainHandler(Log *log)
{
    HelperEventHandlerPtr handler(new HelperEventHandler(0));
    handler->addDelegate(new SessionRecorder(log));
    // Registered under key 0, the same id the handler was created with.
    HelperEventHandlerMap::insert(0, handler);
}

inline QString hintsText(const QString &source, bool exclusive = false,
                         const QString &timeout = QString())
{
    StorageAccessHelper::SessionCustomData hints;
    hints.setValue(StorageAccessHelper::SessionCustomData::e_SourceHint, source);
    // The same name is used for both source and destination.
    hints.setValue(StorageAccessHelper::SessionCustomData::e_DestinationHint, source);
    if (exclusive)
        hints.setValue(StorageAccessHelper::SessionCustomData::e_SessionExclusiveHint,
                       QStringLiteral("True"));
    // Only a null string skips the timeout hint. An empty but non-null string still sets it.
    if (!timeout.isNull())
        hints.setValue(StorageAccessHelper::SessionCustomData::e_RequestTimeoutHint, timeout);
    return hints.toString();
}

inline QString hintOf(const QString &customData, int key)
{
    // The int key is cast to the Key enum, so callers pass enum values such as e_SourceHint.
    return StorageAccessHelper::SessionCustomData(customData)
        .value(StorageAccessHelper::SessionCustomData::Key(key));
}

}
