/*
 * Implements the main window's session event handling and the session hooks it chains in front of
 * earlier ones. onEvent records each session record's ID and, unless the record is a read in local
 * mode, tells the toolbar callback to disable at Start and enable otherwise. The acquire hook
 * refuses GUI-thread sessions while another thread's session runs, checks the operation kind, then
 * defers to the previous hook; the release hook only logs and forwards. The hooks are installed
 * through installSessionHooks and are unwound by the destructor only while still on top.
 */
#include "app/pages/MainDataEventDelegate.h"

#include "model/AccessSessionData.h"
#include "model/StatusCodes.h"
#include "server/StorageAccessOpt.h"

#include <QDebug>

#include <algorithm>

namespace _mainwindow {

namespace {
constexpr int kSessionEvent = 9;
constexpr int kReservedKind = 255;
constexpr int kLastKind = 4;

// Whether a session of another thread runs. Sessions are named after their
// thread, so the GUI thread's own ones (an outer session whose steps open
// sessions of their own) never count against it.
bool otherThreadHasSession(const QString &ownId)
{
    const QList<QString> running = registerSessionId(QString());
    return std::any_of(running.cbegin(), running.cend(), [&](const QString &id) { return id != ownId; });
}
}

MainDataEventDelegate::MainDataEventDelegate(bool localMode, const ToolbarCallback &toolbar)
    : m_localMode(localMode), m_toolbar(toolbar), m_guiThreadId(sessionIdOfThread())
{
}

MainDataEventDelegate::~MainDataEventDelegate()
{
    // If a later installer has replaced our hook, restoring would drop theirs, so the chain is
    // left as it is.
    if (!m_installed || ::sessionAquireCallback().data != this)
        return;
    setSessionAquireCallback(m_nextAcquire);
    setSessionReleasedCallback(m_nextRelease);
}

void MainDataEventDelegate::installSessionHooks()
{
    if (m_installed)
        return;
    // The current hooks are saved before ours replace them, so both callbacks can forward to them.
    m_nextAcquire = ::sessionAquireCallback();
    m_nextRelease = ::sessionReleasedCallback();
    setSessionAquireCallback({&MainDataEventDelegate::sessionAquireCallback, this});
    setSessionReleasedCallback({&MainDataEventDelegate::sessionReleasedCallback, this});
    m_installed = true;
}

void MainDataEventDelegate::onEvent(pDataObj obj, int event, bool, int)
{
    if (!obj || event != kSessionEvent || !AccessSessionData::castDataObj(obj))
        return;
    m_lastSessionId = obj->value(AccessSessionData::e_ID);
    if (m_localMode && obj->value(AccessSessionData::e_ReadWrite) == QLatin1String("Read"))
        return;
    // The GUI thread's own write delivers these records inside the storage
    // call; the callback repaints what it changes, nothing else runs here.
    if (m_toolbar.function)
        m_toolbar.function(m_toolbar.context,
                           obj->value(AccessSessionData::e_StartEnd) != QLatin1String("Start"));
}

int MainDataEventDelegate::sessionAquireCallback(void *data, StorageAccessEventHdlr *helper,
                                                 const StorageAccessOpt &opt,
                                                 const UserCredentialPair &credentials,
                                                 const QString &token, const QString &customData,
                                                 const QString &sessionId)
{
    auto *self = static_cast<MainDataEventDelegate *>(data);
    // Only the GUI thread is refused here; sessions of other threads pass this test.
    if (sessionIdOfThread() == self->m_guiThreadId && otherThreadHasSession(self->m_guiThreadId)) {
        qDebug() << "MainDataEventDelegate::sessionAquireCallback failed";
        return int(StorageStatus::Busy);
    }
    // Kinds 0 to 4 and 255 pass; kind 7 or -1, for example, returns Failed without consulting the
    // previous hook.
    if (opt.kind < 0 || (opt.kind > kLastKind && opt.kind != kReservedKind))
        return int(StorageStatus::Failed);
    if (self->m_nextAcquire.function) {
        const int admitted = self->m_nextAcquire.function(self->m_nextAcquire.data, helper, opt,
                                                          credentials, token, customData, sessionId);
        // A negative answer from the previous hook is passed back; any non-negative one, such as
        // 3, becomes 0.
        if (admitted < 0)
            return admitted;
    }
    qDebug() << "MainDataEventDelegate::sessionAquireCallback success" << sessionId;
    return 0;
}

void MainDataEventDelegate::sessionReleasedCallback(void *data, const QString &sessionId)
{
    auto *self = static_cast<MainDataEventDelegate *>(data);
    qDebug() << "MainDataEventDelegate::sessionReleasedCallback" << sessionId;
    if (self->m_nextRelease.function)
        self->m_nextRelease.function(self->m_nextRelease.data, sessionId);
}

}
