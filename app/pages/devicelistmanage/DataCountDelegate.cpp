/*
 * Tracks an import's progress from write-session events. A session start whose destination hint
 * names this page starts tracking: it keeps the expected count, disables the page's widgets and
 * starts the processing animation. Each later non-session event counts one item, and the
 * percentage is shown every fifth item from the sixth on. The session end stops the animation,
 * shows an error text, "Finished." or the full percentage, and enables the widgets again. Sessions
 * with any other hint only reset the counts.
 */
#include "app/pages/devicelistmanage/DataCountDelegate.h"

#include "desktop/ToastDelegate.h"
#include "common/Messages.h"
#include "common/SingleShotCallback.h"
#include "model/AccessSessionData.h"
#include "server/HelperEventCodes.h"
#include "server/StorageAccessHelper.h"

#include <QDebug>

namespace _devicelistmanage {

namespace {
const QString kPageName = QStringLiteral("devicelistmanage");
constexpr int kTickMs = 500;
// The animation's step; shared by every import of the process.
int animationStep = 0;
}

DataCountDelegate::DataCountDelegate(ToastDelegate *toast, const EnableCallback &enable)
    : m_toast(toast), m_enable(enable)
{
}

int DataCountDelegate::dataTypeMask() { return addDataTypeToMask(4, 0); }

QString DataCountDelegate::progressText(int done, int expected)
{
    // An expected count of zero or less gives 0 % instead of dividing by zero; 7 done of 20 gives
    // "Finished: 35.0 %".
    const double percent = expected > 0 ? double(done) / double(expected) * 100.0 : 0.0;
    return QStringLiteral("Finished: %1 %").arg(percent, 3, 'f', 1, QLatin1Char(' '));
}

void DataCountDelegate::onEvent(pDataObj obj, int event, bool, int)
{
    // Check and write events reach this branch because only read events are ignored, so a refused
    // item counts as done like a written one.
    if (event != HelperEventCode::Session) {
        onItem();
        return;
    }
    // Read sessions and records that are not session data are dropped here.
    if (!AccessSessionData::castDataObj(obj)
        || obj->value(AccessSessionData::e_ReadWrite) != QLatin1String("Write"))
        return;
    const QString startEnd = obj->value(AccessSessionData::e_StartEnd);
    if (startEnd == QLatin1String("Start"))
        onSessionStart(obj);
    else if (startEnd == QLatin1String("End"))
        onSessionEnd(obj);
}

void DataCountDelegate::onSessionStart(const pDataObj &record)
{
    m_expected = record->value(AccessSessionData::e_DataCount).toInt();
    m_done = 0;
    qDebug() << "DataCountDelegate write session start" << m_expected;
    const StorageAccessHelper::SessionCustomData hints(record->value(AccessSessionData::e_CustomData));
    // Only sessions queued with this page's name as destination hint are shown; for any other
    // session the counts are still reset above, but onItem stays silent.
    m_tracking = hints.value(StorageAccessHelper::SessionCustomData::e_DestinationHint) == kPageName;
    if (!m_tracking)
        return;
    // Cleared so that the tick scheduled below keeps running until onSessionEnd sets it again.
    m_finished = false;
    enableWidgets(false);
    // Without a known count there is no percentage and no animation, just a fixed text until the
    // end.
    if (m_expected <= 0) {
        show(QStringLiteral("processing..."), false);
        return;
    }
    show(progressText(0, m_expected), false);
    scheduleTick();
}

void DataCountDelegate::onSessionEnd(const pDataObj &record)
{
    qDebug() << "DataCountDelegate write session end";
    if (!m_tracking)
        return;
    // A tick already scheduled sees this on its next run and stops the animation.
    m_finished = true;
    const StorageAccessHelper::SessionCustomData hints(record->value(AccessSessionData::e_CustomData));
    if (hints.hasSessionError()) {
        show(Messages::instance()->text(45), true);
    } else if (m_expected <= 0) {
        show(QStringLiteral("Finished."), false);
    } else {
        // The end shows 100.0 % even when fewer items were counted.
        m_done = m_expected;
        show(progressText(m_done, m_expected), false);
    }
    // Reset so that items arriving after the end are not counted.
    m_expected = 0;
    m_done = 0;
    enableWidgets(true);
}

void DataCountDelegate::onItem()
{
    if (m_expected <= 0 || !m_tracking)
        return;
    ++m_done;
    // Shows the text at the 6th, 11th, 16th… item, so one in five events rewrites the status line.
    if (m_done >= 6 && m_done % 5 == 1)
        show(progressText(m_done, m_expected), false);
}

void DataCountDelegate::show(const QString &text, bool isError)
{
    if (m_toast)
        m_toast->showMessage(text, isError);
}

void DataCountDelegate::enableWidgets(bool enabled)
{
    if (m_enable.function)
        m_enable.function(m_enable.context, enabled);
}

void DataCountDelegate::scheduleTick()
{
    // Bound to the status line: once the page is gone, no tick runs.
    if (m_toast)
        SingleShotCallback::schedule(kTickMs, &DataCountDelegate::tick, this, 0, m_toast);
}

void DataCountDelegate::tick(void *data, int)
{
    auto *self = static_cast<DataCountDelegate *>(data);
    // Ends the tick chain without scheduling another.
    if (self->m_finished)
        return;
    static const char *const frames[] = {"processing", "processing.", "processing..", "processing..."};
    // Steps 0 to 3 show the frames, step 4 a blank text; the step then wraps to 0, giving a
    // five-tick cycle.
    if (animationStep <= 3)
        self->show(QLatin1String(frames[animationStep]), false);
    else
        self->show(QString(), false);
    animationStep = animationStep > 3 ? 0 : animationStep + 1;
    self->scheduleTick();
}

}
