#pragma once

#include "app/FramelessWindow.h"

#include <memory>

class WindowTitleBar;
class devicelistmanager;
class toolbar;

namespace _mainwindow {
class MainDataEventDelegate;
}

// The management program's window after the login: the title bar, the
// toolbar and the device-list page, stacked on a frameless, shadowed body.
// The other pages float over the device-list page on request.
class mainwindow : public FramelessWindow
{
    Q_OBJECT

public:
    explicit mainwindow(QWidget *parent = nullptr);
    ~mainwindow() override;

    // The main data-event delegate's toolbar callback (local mode).
    void setToolbarEnabled(bool enable);

public slots:
    void closeApp();
    void onToolbarMenuItemSelected(QString item);
    void onFloatingWidgetHide(QWidget *w);
    void onControllerLaunchStateChanged(bool launched);

private:
    static void toolbarCallback(void *context, bool enable);
    void addDataEventDelegate();
    void setupLayout();
    void placeOnScreen();

    WindowTitleBar *m_titleBar = nullptr;
    toolbar *m_toolbar = nullptr;
    devicelistmanager *m_deviceList = nullptr;
    // Owned by handler 0 while it holds it; taken back by the destructor.
    _mainwindow::MainDataEventDelegate *m_events = nullptr;
};
