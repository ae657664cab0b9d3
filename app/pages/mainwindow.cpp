#include "app/pages/mainwindow.h"

#include "app/watch/ProcessChecker.h"
#include "app/servicelink/ServiceHandler.h"
#include "desktop/WindowTitleBar.h"
#include "app/pages/GeneralMenuLayout.h"
#include "app/pages/MainDataEventDelegate.h"
#include "app/pages/_ServiceEventDelegate.h"
#include "app/pages/_UIGroupEventDelegate.h"
#include "app/pages/accesscontrol.h"
#include "app/pages/devicelistmanage.h"
#include "app/pages/devicelistmanager.h"
#include "app/pages/preference.h"
#include "app/pages/toolbar.h"
#include "app/pages/usermanage.h"
#include "app/servicelink/SequentialQueue.h"
#include "model/StatusCodes.h"
#include "server/HelperEventHandler.h"
#include "server/HelperEventHandlerMap.h"

#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTimer>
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
    createChildren();
    setWindowIcon(QIcon(QStringLiteral(":/resources/images/icon.png")));
    setWindowTitle(tr("Pylo Kestrum DB Server"));
    setupLayout();
    connect(m_toolbar, &toolbar::onMenuItemSelected, this, &mainwindow::onToolbarMenuItemSelected);
    connect(m_deviceList, &devicelistmanager::onFloatingWidgetHide, this,
            &mainwindow::onFloatingWidgetHide);
    connect(ProcessChecker::instance(), &ProcessChecker::stateChanged, this,
            &mainwindow::onControllerLaunchStateChanged);
    placeOnScreen();
}

mainwindow::~mainwindow()
{
    disconnect(ProcessChecker::instance(), &ProcessChecker::stateChanged, this,
               &mainwindow::onControllerLaunchStateChanged);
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

// The pages find storage-event handler 0 and add their delegates to it.
void mainwindow::createChildren()
{
    m_titleBar = new WindowTitleBar(this);
    setTitleBar(m_titleBar);
    m_toolbar = new toolbar(this);
    m_userPage = std::make_unique<usermanage>();
    m_importExportPage = std::make_unique<devicelistmanage>();
    // The page asks for the owner list first and loads its groups and
    // devices once the list is there.
    m_deviceList = new devicelistmanager(this);
    m_deviceList->setGroupEventDelegate(accesscontrol::groupEventDelegate());
    m_preferencePage = std::make_unique<preference>();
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

// Centred at the size it will show with: the pages' minimum sizes may make
// it larger than its form's.
void mainwindow::placeOnScreen()
{
    if (QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                        size().expandedTo(minimumSizeHint()),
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
    if (item == QLatin1String(GeneralMenuLayout::kManageUser)) {
        usermanage *page = m_userPage.get();
        loadWhenAdmitted([page] { return page->refreshUserList(); }, [page] { return !page->isHidden(); });
        showPage(page);
    } else if (item == QLatin1String(GeneralMenuLayout::kManageDeviceList)) {
        devicelistmanage *page = m_importExportPage.get();
        loadWhenAdmitted([page] { return page->refreshUserList(); }, [page] { return !page->isHidden(); });
        showPage(page);
    } else if (item == QLatin1String(toolbar::kPreference)) {
        m_preferencePage->loadSettings();
        showPage(m_preferencePage.get());
    }
}

void mainwindow::showPage(QWidget *page)
{
    m_toolbar->setMenuEnabled(false);
    m_toolbar->setUpgradeEnabled(false);
    m_deviceList->showFloatingWidget(page);
}

void mainwindow::onFloatingWidgetHide(QWidget *w)
{
    if (w != m_userPage.get() && w != m_importExportPage.get() && w != m_preferencePage.get())
        return;
    m_toolbar->setMenuEnabled(true);
    m_toolbar->setUpgradeEnabled(true);
    devicelistmanager *list = m_deviceList;
    loadWhenAdmitted([list] { return list->init(); }, [list] { return !list->floatingWidget(); });
}

// The queue refuses new work while an import is queued, runs or is still
// its current item; a page shown meanwhile would stay empty without a word.
// Its load is asked again after the queue's start delay for as long as the
// page still wants it.
void mainwindow::loadWhenAdmitted(const std::function<int()> &load, const std::function<bool()> &wanted)
{
    if (load() != StorageStatus::Busy)
        return;
    QTimer::singleShot(__SequentialStorageAccessHelper::SequentialQueue::kStartDelay, this, [this, load, wanted] {
        if (wanted())
            loadWhenAdmitted(load, wanted);
    });
}

void mainwindow::onControllerLaunchStateChanged(bool)
{
}
