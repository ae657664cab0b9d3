#pragma once

#include <QString>

// Starts a downloaded installer by handing the local file to the desktop's
// handler for it.
class UpgradeLauncher
{
public:
    virtual ~UpgradeLauncher();

    // Opens the file at an absolute path; true when the handler took it.
    // Otherwise `failure` says why, as a sentence without its full stop.
    virtual bool openLocalFile(const QString &absolutePath, QString &failure) = 0;
};

// Runs the desktop's file opener (xdg-open) on the file as a child process
// and waits for its exit status: only a handler that ends with 0 has taken
// the file. xdg-open ends with 3 or 4 when no application handles the
// file's type. Some desktops' openers wait for the application they start;
// one still running when the time limit passes has taken the file and is
// left running.
class DesktopUpgradeLauncher : public UpgradeLauncher
{
public:
    static constexpr int kDefaultTimeLimitMs = 30000;

    explicit DesktopUpgradeLauncher(const QString &program = QStringLiteral("xdg-open"),
                                    int timeLimitMs = kDefaultTimeLimitMs);

    bool openLocalFile(const QString &absolutePath, QString &failure) override;

private:
    QString m_program;
    int m_timeLimitMs;
};
