#pragma once

#include "server/HelperEventDelegate.h"
#include "server/StorageSessions.h"

namespace _mainwindow {

// The main window's storage-event delegate. In local mode it switches the
// toolbar's menu off from the Start to the End record of every write
// session, and serves as the process's session hooks: the GUI thread's own
// storage work never starts while a session of another thread (a client of
// the in-process server) runs; every other check
// stays with the hooks installed before (the server core's admission of
// checked writes).
class MainDataEventDelegate : public HelperEventDelegate
{
public:
    class _ServiceEventDelegate;

    struct ToolbarCallback
    {
        using Function = void (*)(void *context, bool enable);
        Function function = nullptr;
        void *context = nullptr;
    };

    // Records the constructing thread as the GUI thread.
    MainDataEventDelegate(bool localMode, const ToolbarCallback &toolbar);
    // Puts the hooks installed before back when ours are still in place.
    ~MainDataEventDelegate() override;

    int dataTypeMask() override { return 0x7fffffff; }
    bool ignoreCheckEvent() override { return false; }
    bool ignoreReadEvent() override { return m_localMode; }
    void onEvent(pDataObj obj, int event, bool public_based, int error) override;
    QString name() override { return QStringLiteral("MainDataEventDelegate"); }

    // Local mode: installs the two hooks in front of the current ones.
    void installSessionHooks();
    QString lastSessionId() const { return m_lastSessionId; }

    static int sessionAquireCallback(void *data, StorageAccessEventHdlr *helper,
                                     const StorageAccessOpt &opt,
                                     const UserCredentialPair &credentials, const QString &token,
                                     const QString &customData, const QString &sessionId);
    static void sessionReleasedCallback(void *data, const QString &sessionId);

private:
    bool m_localMode;
    ToolbarCallback m_toolbar;
    const QString m_guiThreadId;
    QString m_lastSessionId;
    SessionAcquireHook m_nextAcquire;
    SessionReleaseHook m_nextRelease;
    bool m_installed = false;
};

}
