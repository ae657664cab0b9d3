/*
 * Drives a FramelessWindow subclass with synthetic hover and press events. It checks the resize
 * cursors near the edges, the layout margins the window sets for its frame, how a left-edge drag
 * is clamped, and that a maximised window neither resizes from its edges nor paints a shadow. Each
 * test gets a fresh 500 by 400 window at (100, 100) from init, and cleanup undoes maximising
 * before destroying it. Maximising goes through the title bar's Maximized(), which toggles, so the
 * tests call it once to maximise and again to restore.
 */
#include "desktop/FramelessWindow.h"
#include "desktop/WindowTitleBar.h"

#include <QHoverEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

class TestWindow : public FramelessWindow
{
public:
    // Lays the title bar over a stretch so that it stays at the top. The zero margins set here are
    // not what the shown window keeps: marginsFollowTheFrame expects 16 on the left, right and
    // bottom.
    TestWindow() : FramelessWindow(0)
    {
        titleBar = new WindowTitleBar(this);
        setTitleBar(titleBar);
        auto *layout = new QVBoxLayout(this);
        layout->setSpacing(0);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(titleBar);
        layout->addStretch(1);
        // The 300-pixel floor that leftEdgeDragStopsAtTheMinimumWidth expects a drag to stop at.
        setMinimumWidth(300);
    }

    WindowTitleBar *titleBar;
};

}

class TestFramelessWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void edgeCursors_data();
    void edgeCursors();
    void marginsFollowTheFrame();
    void leftEdgeDragStopsAtTheMinimumWidth();
    void maximisedPaintsNoShadowAndIgnoresEdges();

private:
    void _hover(const QPoint &position, const QPoint &previous);
    void _press(const QPoint &position);

    std::unique_ptr<TestWindow> m_window;
};

void TestFramelessWindow::init()
{
    m_window = std::make_unique<TestWindow>();
    m_window->setGeometry(100, 100, 500, 400);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestFramelessWindow::cleanup()
{
    // Maximized() toggles, so calling it here restores a window a test left maximised before that
    // window is destroyed.
    if (m_window->titleBar->isMaximized())
        m_window->titleBar->Maximized();
    m_window.reset();
}

void TestFramelessWindow::_hover(const QPoint &position, const QPoint &previous)
{
    // Sent straight to the window. Passing the same point as previous gives a plain hover, and a
    // different one gives a move from that point.
    QHoverEvent event(QEvent::HoverMove, position, m_window->mapToGlobal(position), previous);
    QApplication::sendEvent(m_window.get(), &event);
}

void TestFramelessWindow::_press(const QPoint &position)
{
    QMouseEvent event(QEvent::MouseButtonPress, position, m_window->mapToGlobal(position),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window.get(), &event);
}

void TestFramelessWindow::edgeCursors_data()
{
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<Qt::CursorShape>("shape");
    // With the window 500 by 400, x 3 and x 496 lie within 4 pixels of the left and right edges,
    // and y 396 lies within 4 pixels of the bottom. The first two rows show that at x 3, a y of 4
    // gives no resize cursor while a y of 5 does.
    QTest::newRow("top of the left edge") << QPoint(3, 4) << Qt::ArrowCursor;
    QTest::newRow("left edge") << QPoint(3, 5) << Qt::SizeHorCursor;
    QTest::newRow("right edge") << QPoint(496, 200) << Qt::SizeHorCursor;
    QTest::newRow("bottom edge") << QPoint(250, 396) << Qt::SizeVerCursor;
    QTest::newRow("left and bottom") << QPoint(3, 396) << Qt::SizeBDiagCursor;
    QTest::newRow("right and bottom") << QPoint(496, 396) << Qt::SizeFDiagCursor;
    QTest::newRow("inside") << QPoint(250, 200) << Qt::ArrowCursor;
}

void TestFramelessWindow::edgeCursors()
{
    QFETCH(QPoint, position);
    QFETCH(Qt::CursorShape, shape);
    _hover(position, position);
    QCOMPARE(m_window->cursor().shape(), shape);
}

void TestFramelessWindow::marginsFollowTheFrame()
{
    // The normal frame gives 16 on the left, right and bottom and 0 at the top, and maximised it
    // gives 0 on all four. QTRY_COMPARE waits because the change may land only after events are
    // processed.
    QCOMPARE(m_window->layout()->contentsMargins(), QMargins(16, 0, 16, 16));
    m_window->titleBar->Maximized();
    QTRY_COMPARE(m_window->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    m_window->titleBar->Maximized();
    QTRY_COMPARE(m_window->layout()->contentsMargins(), QMargins(16, 0, 16, 16));
}

void TestFramelessWindow::leftEdgeDragStopsAtTheMinimumWidth()
{
    const QRect before = m_window->geometry();
    // Grabs the left edge at x 3 and drags it 400 pixels right. 500 minus 400 would leave 100,
    // below the 300 minimum, so the width stops at 300 and the right edge stays at x 599 (100 +
    // 500 - 1).
    _hover(QPoint(3, 200), QPoint(3, 200));
    _press(QPoint(3, 200));
    _hover(QPoint(403, 200), QPoint(3, 200));
    QCOMPARE(m_window->width(), m_window->minimumWidth());
    QCOMPARE(m_window->geometry().right(), before.right());
}

void TestFramelessWindow::maximisedPaintsNoShadowAndIgnoresEdges()
{
    m_window->titleBar->Maximized();
    const QRect maximised = m_window->geometry();
    // Once maximised, the left edge at x 3 shows no resize cursor, and a press and drag there
    // leaves the geometry unchanged.
    _hover(QPoint(3, 200), QPoint(3, 200));
    QCOMPARE(m_window->cursor().shape(), Qt::ArrowCursor);
    _press(QPoint(3, 200));
    _hover(QPoint(50, 200), QPoint(3, 200));
    QCOMPARE(m_window->geometry(), maximised);

    // A flat body: the corner pixel carries the gradient, not a shadow.
    const QImage painted = m_window->grab().toImage();
    // An opaque pixel at (0, 0) shows that no transparent shadow margin surrounds the body.
    QCOMPARE(painted.pixelColor(0, 0).alpha(), 255);
}

QTEST_MAIN(TestFramelessWindow)
#include "tst_framelesswindow.moc"
