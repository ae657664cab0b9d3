#pragma once

#include <QString>
#include <QStringList>

class QUrl;

// Starts other programs, restarts this one and opens files through the
// desktop: the desktop programs do all of it through here, so that tests
// record the starts instead of making them. The default starts them.
class ProcessLauncher
{
public:
    virtual ~ProcessLauncher();

    // The launcher in use: the one installed last, else the real one.
    static ProcessLauncher &current();
    // Puts a launcher in place (nullptr restores the real one); returns the
    // one it replaces. The caller keeps ownership.
    static ProcessLauncher *install(ProcessLauncher *launcher);

    // Starts a program that outlives this process; false when it could not start.
    virtual bool startDetached(const QString &program, const QStringList &arguments) = 0;
    // Hands a URL to the desktop's handler for it.
    virtual bool openUrl(const QUrl &url) = 0;
};

class DetachedProcessLauncher : public ProcessLauncher
{
public:
    bool startDetached(const QString &program, const QStringList &arguments) override;
    bool openUrl(const QUrl &url) override;
};

// Ends the event loop and starts this program file again, detached, with
// the arguments it was started with; the new instance learns this one's
// process id from its environment and waits for it to end
// (ProgramStart::waitForPreviousInstance). false when it could not start.
bool restartProgram();
