#pragma once

#include "upgrade/UpgradeLauncher.h"

#include <QStringList>
#include <QThread>

#include <mutex>

// Stands in for the desktop's file opener: records every path it is asked
// to open (from any thread) and the thread that asked, and reports the
// answer it was made with.
class FakeLauncher : public UpgradeLauncher
{
public:
    explicit FakeLauncher(bool accept) : m_accept(accept) {}

    bool openLocalFile(const QString &absolutePath, QString &failure) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_opened.append(absolutePath);
        m_callerThread = QThread::currentThread();
        if (!m_accept)
            failure = QStringLiteral("the stand-in refused it");
        return m_accept;
    }

    QThread *callerThread()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_callerThread;
    }

    QStringList opened()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_opened;
    }

private:
    bool m_accept;
    std::mutex m_mutex;
    QStringList m_opened;
    QThread *m_callerThread = nullptr;
};
