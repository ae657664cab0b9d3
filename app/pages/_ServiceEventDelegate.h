#pragma once

#include "app/servicelink/ServiceHandler.h"
#include "app/pages/MainDataEventDelegate.h"

#include <QPointer>
#include <QWidget>

namespace _mainwindow {

// Service mode: when the service goes down or the login is no longer
// valid, tells the user once and restarts the program for a new login.
class MainDataEventDelegate::_ServiceEventDelegate : public ServiceHandler::EventDelegate
{
public:
    static constexpr int kServiceDown = 1;
    static constexpr int kAuthenticationChanged = 3;

    explicit _ServiceEventDelegate(QWidget *window) : m_window(window) {}

    void onEvent(ServiceHandler *owner, int event) override;

private:
    // Runs on a later pass of the event loop, after the service link's own
    // call has returned.
    static void action(void *data, int event);
    // What the box says for the event.
    static QString text(int event);

    QPointer<QWidget> m_window;
    // Further events while the box is due or open change nothing: the
    // program restarts once.
    bool m_restarting = false;
};

}
