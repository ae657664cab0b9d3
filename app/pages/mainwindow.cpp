#include "app/pages/mainwindow.h"

#include "app/ServiceHandler.h"
#include "app/WindowTitleBar.h"
#include "app/pages/MainDataEventDelegate.h"
#include "app/pages/_ServiceEventDelegate.h"
#include "app/pages/devicelistmanager.h"
#include "app/pages/toolbar.h"
#include "server/HelperEventHandler.h"
#include "server/HelperEventHandlerMap.h"

#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

using _mainwindow::MainDataEventDelegate;

namespace {
constexpr int kMainHandlerId = 0;
constexpr int kFadeInMs = 1000;

// The storage-event handler the pages add their delegates to; made here
// when the server core has not registered it (service mode).
HelperEventHandlerPtr mainHandler()
{
    if (HelperEventHandlerPtr handler = HelperEventHandlerMap::value(kMainHandlerId))
        return handler;
    HelperEventHandlerPtr handler(new HelperEventHandler(kMainHandlerId));
    HelperEventHandlerMap::insert(kMainHandlerId, handler);
    return handler;
}
}

mainwindow::mainwindow(QWidget *parent) : FramelessWindow(kFadeInMs, parent)
{
    setObjectName(QStringLiteral("mainwindow"));
    resize(1100, 500);
    setWindowTitle(QStringLiteral("mainwindow"));
    addDataEventDelegate();

    m_titleBar = new WindowTitleBar(this);
    setTitleBar(m_titleBar);
    m_toolbar = new toolbar(this);
    m_deviceList = new devicelistmanager(this);

    setWindowIcon(QIcon(QStringLiteral(":/resources/images/icon.png")));
    setWindowTitle(tr("Pylo Kestrum DB Server"));
    setupLayout();
    connect(m_toolbar, &toolbar::onMenuItemSelected, this, &mainwindow::onToolbarMenuItemSelected);
    connect(m_deviceList, &devicelistmanager::onFloatingWidgetHide, this,
            &mainwindow::onFloatingWidgetHide);
    placeOnScreen();
}

mainwindow::~mainwindow()
{
    // The handler outlives the window; the delegate's toolbar callback must not.
    if (HelperEventHandlerPtr handler = HelperEventHandlerMap::value(kMainHandlerId)) {
        if (handler->removeDelegate(m_events))
            delete m_events;
    }
}

void mainwindow::addDataEventDelegate()
{
    const HelperEventHandlerPtr handler = mainHandler();
    const bool local = !ServiceHandler::isRemoteMode();
    MainDataEventDelegate::ToolbarCallback callback;
    if (local)
        callback = {&mainwindow::toolbarCallback, this};
    m_events = new MainDataEventDelegate(local, callback);
    if (local)
        m_events->installSessionHooks();
    else
        ServiceHandler::instance()->addEventDelegate(new MainDataEventDelegate::_ServiceEventDelegate(this));
    handler->addDelegate(m_events);
}

void mainwindow::setupLayout()
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_titleBar);
    layout->addWidget(m_toolbar);
    layout->addWidget(m_deviceList);
}

void mainwindow::placeOnScreen()
{
    if (QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        screen->availableGeometry()));
}

void mainwindow::toolbarCallback(void *context, bool enable)
{
    static_cast<mainwindow *>(context)->setToolbarEnabled(enable);
}

void mainwindow::setToolbarEnabled(bool enable)
{
    if (enable && m_deviceList->floatingWidget())
        return;
    m_toolbar->setMenuEnabled(enable);
    // The GUI thread's own storage work delivers its records inside the
    // storage call: paint the change now instead of running the event loop
    // in the middle of the operation.
    m_toolbar->repaint();
}

void mainwindow::closeApp()
{
    QCoreApplication::quit();
}

void mainwindow::onToolbarMenuItemSelected(QString item)
{
    qDebug() << "mainwindow::onToolbarMenuItemSelected" << item;
}

void mainwindow::onFloatingWidgetHide(QWidget *)
{
}

void mainwindow::onControllerLaunchStateChanged(bool)
{
}
