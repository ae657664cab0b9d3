#include "controller/mainwindow.h"

#include "desktop/AppResources.h"
#include "desktop/WindowTitleBar.h"
#include "controller/Configurations.h"
#include "controller/ControllerProgram.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {
constexpr int kFadeInMs = 100;
const QSize kFormSize(600, 500);
}

mainwindow::mainwindow(QWidget *parent) : FramelessWindow(kFadeInMs, parent)
{
    loadAppResources();
    setObjectName(QStringLiteral("mainwindow"));
    resize(kFormSize);
    setFixedSize(kFormSize);
    m_titleBar = new WindowTitleBar(this, controllerProgram());
    setTitleBar(m_titleBar);
    setWindowIcon(QIcon(QStringLiteral(":/resources/images/icon.png")));
    setWindowTitle(QCoreApplication::translate("mainwindow", "Pylo DB Service Controller"));

    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_titleBar);
    // The panel queries the service's state as it is built; the rest of the
    // controller's start (the copies into the system scope, the install and
    // the upgrade check) follows once it is built, in its busy view.
    m_panel = new Configurations(this);
    m_layout->addWidget(m_panel);
    connect(m_panel, &Configurations::sig_suggestedSizeChanged, this, &mainwindow::slot_onSuggestedSizeChanged);

    _centreOnScreen();
    slot_onSuggestedSizeChanged(m_panel->suggestedSize());
}

mainwindow::~mainwindow()
{
    delete m_panel;
    delete m_layout;
}

void mainwindow::_centreOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

void mainwindow::slot_onSuggestedSizeChanged(QSize size)
{
    setFixedSize(size);
}

// Closing (the title bar's Quit asks the application to quit, which closes
// its windows first) waits for a command under way or an upgrade's steps;
// the program ends once they are over. The close is asked for once: the
// title bar's ✕ is off meanwhile.
void mainwindow::closeEvent(QCloseEvent *event)
{
    if (m_panel && m_panel->holdClose()) {
        event->ignore();
        if (QWidget *close = m_titleBar->findChild<QWidget *>(QStringLiteral("btnClose")))
            close->setEnabled(false);
        return;
    }
    FramelessWindow::closeEvent(event);
}

void mainwindow::closeApp()
{
    QCoreApplication::quit();
}
