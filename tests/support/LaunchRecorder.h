#pragma once

#include "desktop/ProcessLauncher.h"

#include <QList>
#include <QUrl>

// Records the program starts, restarts and opened URLs of the desktop
// programs while it lives, instead of making them.
class LaunchRecorder : public ProcessLauncher
{
public:
    struct Start
    {
        QString program;
        QStringList arguments;
    };

    explicit LaunchRecorder(bool succeed = true)
        : m_succeed(succeed), m_previous(ProcessLauncher::install(this))
    {
    }
    ~LaunchRecorder() override { ProcessLauncher::install(m_previous); }

    QList<Start> starts() const { return m_starts; }
    QList<QUrl> urls() const { return m_urls; }

    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        m_starts.append({program, arguments});
        return m_succeed;
    }

    bool openUrl(const QUrl &url) override
    {
        m_urls.append(url);
        return m_succeed;
    }

private:
    bool m_succeed;
    ProcessLauncher *m_previous;
    QList<Start> m_starts;
    QList<QUrl> m_urls;
};
