/*
 * Builds a custom title bar for frameless windows. It creates the About, minimise, optional
 * restore and maximise, and close buttons, and paints their plates into a background pixmap on
 * each resize. It also moves and maximises the top-level window itself. Maximising and restoring
 * change the bar's fixed height and the shared frame metrics together, and the normal geometry
 * saved first is put back afterwards. Mouse events are handled and then ignored so they travel on
 * to the window, while a filter on the logo label opens the About box on a click.
 */
#include "desktop/WindowTitleBar.h"

#include "desktop/About.h"
#include "desktop/AppResources.h"
#include "desktop/DialogSeam.h"
#include "desktop/WindowButton.h"
#include "desktop/WindowFrame.h"
#include "common/Messages.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QShortcut>

namespace {

constexpr unsigned kExitQuestionMessage = 93;
constexpr int kPlateWidth = 30;
constexpr int kPlateHeight = 16;
constexpr int kButtonSize = 16;
// The label covers 165 by 35 px, the size of the white logo picture, starting 32 px down.
const QRect kLogoArea(0, 32, 165, 35);

// The gradient runs from y 0 to the plate height in painter coordinates, whatever y is passed.
void drawPlate(QPainter &painter, int x, int y, const char *top, const char *bottom)
{
    QLinearGradient gradient(0, 0, 0, kPlateHeight);
    gradient.setColorAt(0, QColor(QLatin1String(top)));
    gradient.setColorAt(1, QColor(QLatin1String(bottom)));
    QPainterPath plate;
    plate.addRoundedRect(QRectF(x, y, kPlateWidth, kPlateHeight), 2.5, 2.5);
    painter.fillPath(plate, gradient);
}

void drawGreyPlate(QPainter &painter, int x, int y)
{
    drawPlate(painter, x, y, "#999999", "#4D4D4D");
}

void drawBluePlate(QPainter &painter, int x, int y)
{
    drawPlate(painter, x, y, "#6EAFC8", "#326989");
}

// The 16 px button sits 8 px in from the 30 px plate's left edge and 1 px below its top.
void placeOnPlate(QWidget *button, int plateX, int plateY)
{
    button->setGeometry(plateX + 8, plateY + 1, kButtonSize, kButtonSize);
}

QScreen *screenUnderPointer()
{
    // screenAt returns null when the pointer lies outside every screen, so the primary screen is
    // used then.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

}

WindowTitleBar::WindowTitleBar(QWidget *parent, const ProgramIdentity &program)
    : QWidget(parent),
      m_program(program),
      m_title(new QLabel(this)),
      m_logoLabel(new QLabel(this))
{
    // Resources must be registered before the logo is loaded from its resource path.
    loadAppResources();
    m_logo.load(QStringLiteral(":/resources/images/Logo_White.png"));
    setObjectName(QStringLiteral("WindowTitleBar"));
    m_title->setObjectName(QStringLiteral("lbWindowTitle"));
    m_logoLabel->setObjectName(QStringLiteral("lbLogo"));
    m_about = _addButton(WindowButton::About, "btnAbout", &WindowTitleBar::showAbout);
    m_about->setToolTip(tr("About"));
    m_minimise = _addButton(WindowButton::Minimise, "btnMinimise", &WindowTitleBar::Minimized);
    // Restore and maximise both call Maximized, which toggles the state. _layOutPlates shows only
    // one of them at a time.
    if (_hasMaximiseButtons()) {
        m_restore = _addButton(WindowButton::Restore, "btnRestore", &WindowTitleBar::Maximized);
        m_maximise = _addButton(WindowButton::Maximise, "btnMaximise", &WindowTitleBar::Maximized);
    }
    m_close = _addButton(WindowButton::Close, "btnClose", &WindowTitleBar::Quit);
    setFixedHeight(kNormalHeight);
    m_logoLabel->setGeometry(kLogoArea);
    m_logoLabel->installEventFilter(this);
    setMouseTracking(true);
    // The F1 shortcut's window context makes it fire anywhere in this top-level window, not only
    // when the bar has focus.
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, &WindowTitleBar::showAbout);
}

bool WindowTitleBar::_hasMaximiseButtons() const
{
    return m_program.titleBarButtons == ProgramIdentity::TitleBarButtons::MinimiseMaximiseClose;
}

WindowButton *WindowTitleBar::_addButton(int kind, const char *name,
                                         void (WindowTitleBar::*slot)())
{
    auto *button = new WindowButton(kind, this);
    button->setObjectName(QLatin1String(name));
    button->resize(kButtonSize, kButtonSize);
    connect(button, &WindowButton::myClicked, this, slot);
    return button;
}

void WindowTitleBar::UpdateWindowTitle()
{
}

void WindowTitleBar::Minimized()
{
    window()->showMinimized();
}

// The window is not shown maximised by the system. It is moved and resized to the available area
// of the screen under the pointer. The frame metrics switch before the resize, so the relayout
// that follows uses a shadow width of 0. The normal geometry is saved before the move so that it
// can be restored later.
void WindowTitleBar::Maximized()
{
    QWidget *top = window();
    if (!m_maximized) {
        m_maximized = true;
        setFixedHeight(kMaximisedHeight);
        setWindowFrameMaximised(true);
        m_normalGeometry = top->geometry();
        const QRect available = screenUnderPointer()->availableGeometry();
        top->move(available.topLeft());
        top->resize(available.size());
        return;
    }
    m_maximized = false;
    setFixedHeight(kNormalHeight);
    setWindowFrameMaximised(false);
    // showNormal comes first and the saved rectangle is applied after it, so the window returns to
    // its place before maximising.
    top->showNormal();
    top->setGeometry(m_normalGeometry);
}

void WindowTitleBar::Restore()
{
    window()->showNormal();
}

void WindowTitleBar::Quit()
{
    // The window title heads a Yes/No question with No as the default. Only Yes quits the
    // application.
    const QMessageBox::StandardButton answer = DialogSeam::current().messageBox(
        this, QMessageBox::Question, m_program.windowTitle,
        Messages::instance()->text(kExitQuestionMessage), QMessageBox::Yes | QMessageBox::No,
        QMessageBox::No);
    if (answer == QMessageBox::Yes)
        QCoreApplication::quit();
}

void WindowTitleBar::enterEvent(QEnterEvent *)
{
}

void WindowTitleBar::leaveEvent(QEvent *)
{
}

void WindowTitleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPixmap(0, 1, m_background);
    // The logo moves up and left in the shorter maximised bar.
    painter.drawPixmap(m_maximized ? QPoint(2, 22) : QPoint(0, 28), m_logo);
}

// Press, release and move are marked ignored after handling, so that they
// reach the window too: its edge resizing works inside the title bar.
void WindowTitleBar::mousePressEvent(QMouseEvent *event)
{
    if (!m_maximized) {
        m_dragging = true;
        // The press point is kept in bar coordinates; mouseMoveEvent subtracts it from the
        // pointer's global position.
        m_pressPosition = event->position().toPoint();
        setCursor(Qt::SizeAllCursor);
    }
    event->ignore();
}

void WindowTitleBar::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    if (!m_maximized)
        setCursor(Qt::OpenHandCursor);
    event->ignore();
}

void WindowTitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (_hasMaximiseButtons())
        Maximized();
    event->accept();
}

void WindowTitleBar::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    if (m_dragging) {
        const QPoint global = event->globalPosition().toPoint();
        // The bar sits inside the window's left frame margin, which is subtracted as well. For
        // example, a press at (100,20) with the pointer at global (500,300) and a 16 px margin
        // moves the window to (384,280).
        window()->move(global.x() - m_pressPosition.x() - windowFrameMargin(),
                       global.y() - m_pressPosition.y());
    } else if (m_maximized || _overButtons(position)) {
        setCursor(Qt::ArrowCursor);
    } else {
        setCursor(Qt::OpenHandCursor);
    }
    event->ignore();
}

// The plates of the window buttons and the About button left of them.
bool WindowTitleBar::_overButtons(const QPoint &position) const
{
    // This covers the row of plates: for a 800 px wide bar with maximise buttons, minimise is at
    // 707, the About plate at 676, so x from 674 and y up to 34 count.
    return position.x() >= _firstPlateX() - 2 && position.y() <= 34;
}

// The About plate's left edge: left of minimise, which sits left of
// maximise and close (or of close alone).
int WindowTitleBar::_firstPlateX() const
{
    // Each plate step is 31 px, a 30 px plate plus a 1 px gap.
    return _minimiseX() - 31;
}

int WindowTitleBar::_minimiseX() const
{
    // There are three plate steps (minimise, maximise, close) from the right edge with maximise
    // buttons, and two (minimise, close) without.
    return _hasMaximiseButtons() ? width() - 93 : width() - 62;
}

void WindowTitleBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layOutPlates();
    // The title ends 7 px before the first plate.
    m_title->setGeometry(16, windowShadowWidth() + 2, _firstPlateX() - 7 - 16, 29);
}

void WindowTitleBar::_layOutPlates()
{
    const int w = width();
    const int y = windowShadowWidth();
    // A new pixmap of the current size is made, so the plates are drawn from scratch at their new
    // positions.
    m_background = QPixmap(size());
    m_background.fill(Qt::transparent);
    QPainter painter(&m_background);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int minimiseX = _minimiseX();
    drawGreyPlate(painter, _firstPlateX(), y);
    placeOnPlate(m_about, _firstPlateX(), y);
    drawGreyPlate(painter, minimiseX, y);
    placeOnPlate(m_minimise, minimiseX, y);
    if (_hasMaximiseButtons()) {
        drawGreyPlate(painter, w - 62, y);
        placeOnPlate(m_maximise, w - 62, y);
        // Restore and maximise share one plate. Toggling changes the bar's fixed height, and the
        // resize event that follows brings this layout back round to swap their visibility.
        placeOnPlate(m_restore, w - 62, y);
        m_maximise->setVisible(!m_maximized);
        m_restore->setVisible(m_maximized);
    }
    drawBluePlate(painter, w - 31, y);
    placeOnPlate(m_close, w - 31, y);
    update();
}

bool WindowTitleBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_logoLabel)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        const QPoint position = static_cast<QMouseEvent *>(event)->position().toPoint();
        // The press counts as moved once the pointer goes past 154 px across or 26 px down in
        // label coordinates. Returning false lets the move go on to its usual handling.
        m_logoMoved = position.x() > 154 || position.y() > 26;
        return false;
    }
    case QEvent::MouseButtonPress:
        // The press is consumed here, so a press on the logo does not start a window drag.
        m_logoMoved = false;
        return true;
    case QEvent::MouseButtonDblClick:
        // Swallowing the double click keeps it from reaching the bar, where it would toggle
        // maximise.
        return true;
    case QEvent::MouseButtonRelease:
        if (!m_logoMoved)
            showAbout();
        return true;
    default:
        return false;
    }
}

void WindowTitleBar::showAbout()
{
    About about(nullptr, m_program);
    DialogSeam::current().exec(about);
}
