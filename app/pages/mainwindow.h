#pragma once

#include "desktop/FramelessWindow.h"

#include <functional>
#include <memory>

class WindowTitleBar;
class devicelistmanage;
class devicelistmanager;
class preference;
class toolbar;
class usermanage;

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
    void createChildren();
    void setupLayout();
    void placeOnScreen();
    void showPage(QWidget *page);
    void loadWhenAdmitted(const std::function<int()> &load, const std::function<bool()> &wanted);

    WindowTitleBar *m_titleBar = nullptr;
    toolbar *m_toolbar = nullptr;
    devicelistmanager *m_deviceList = nullptr;
    // Without parent while hidden; the device-list page holds the one shown.
    std::unique_ptr<usermanage> m_userPage;
    std::unique_ptr<devicelistmanage> m_importExportPage;
    std::unique_ptr<preference> m_preferencePage;
    // Owned by handler 0 while it holds it; taken back by the destructor.
    _mainwindow::MainDataEventDelegate *m_events = nullptr;
};
