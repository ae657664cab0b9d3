#pragma once

#include <QString>

// Starts a downloaded installer by handing the local file to the desktop's
// handler for it.
class UpgradeLauncher
{
public:
    virtual ~UpgradeLauncher();

    // Opens the file at an absolute path; true when the handler took it.
    virtual bool openLocalFile(const QString &absolutePath) = 0;
};

// QDesktopServices::openUrl on a file URL, always run on the application's
// main thread. On Linux the platform hands the file to xdg-open, which opens
// it with the program registered for its type.
class DesktopUpgradeLauncher : public UpgradeLauncher
{
public:
    bool openLocalFile(const QString &absolutePath) override;
};
