#pragma once

#include "server/HelperEventDelegate.h"

#include <QPointer>

class ToastDelegate;

namespace _devicelistmanage {

// Shows the progress of the page's imports from the storage events of
// their write sessions: the session start gives the item count, every
// written or refused item counts one, the session end the final text.
// While a tracked session runs, the page's widgets are disabled.
class DataCountDelegate : public HelperEventDelegate
{
public:
    // (context, enabled): the page's enableWidgets.
    struct EnableCallback
    {
        void (*function)(void *context, bool enabled) = nullptr;
        void *context = nullptr;
    };

    DataCountDelegate(ToastDelegate *toast, const EnableCallback &enable);

    int dataTypeMask() override;
    // Refused items count as done too.
    bool ignoreCheckEvent() override { return false; }
    bool ignoreReadEvent() override { return true; }
    bool ignoreWriteEvent() override { return false; }
    void onEvent(pDataObj obj, int event, bool public_based, int error) override;
    QString name() override { return QStringLiteral("DataCountDelegate"); }

    // The text of a progress step: "Finished: %1 %", done of expected in
    // per cent with one decimal.
    static QString progressText(int done, int expected);

private:
    void onSessionStart(const pDataObj &record);
    void onSessionEnd(const pDataObj &record);
    void onItem();
    void show(const QString &text, bool isError);
    void enableWidgets(bool enabled);
    // The processing animation, one tick every 500 ms until the session ends.
    void scheduleTick();
    static void tick(void *data, int value);

    QPointer<ToastDelegate> m_toast;
    EnableCallback m_enable;
    int m_expected = 0;
    int m_done = 0;
    bool m_tracking = false;
    bool m_finished = true;
};

}
