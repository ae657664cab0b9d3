/*
 * Tests WindowTitleBar inside a plain frameless top-level widget. It covers maximising and
 * restoring, double-click toggling, how its WindowButtons fire and draw, the quit question, and
 * the ways to open the About dialog. init builds a title bar for the management program, and some
 * tests rebuild it through _build with a different button set. ScriptedDialogs answers the message
 * boxes and dialogs the title bar opens and records them for checking. The frame's shadow width
 * and margin are read from free functions that change with maximising, so cleanup resets that
 * shared maximised state after each test.
 */
#include "desktop/WindowButton.h"
#include "desktop/WindowFrame.h"
#include "desktop/WindowTitleBar.h"
#include "tests/support/ScriptedDialogs.h"

#include "PyloVersion.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

// A title bar in a plain top-level widget, as the frameless windows hold it.
class TestTitleBar : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void maximiseFillsTheAvailableAreaAndRestoreBringsBackTheFrame();
    void doubleClickTogglesOnlyWithAMaximiseButton_data();
    void doubleClickTogglesOnlyWithAMaximiseButton();
    void buttonFiresOnlyOnAReleaseInside_data();
    void buttonFiresOnlyOnAReleaseInside();
    void disabledButtonDrawsItsNormalFigure();
    void quitAsksAndNoKeepsRunning();
    void logoClickOpensAboutUnlessMovedAway_data();
    void logoClickOpensAboutUnlessMovedAway();
    void aboutButtonAndF1OpenAbout_data();
    void aboutButtonAndF1OpenAbout();

private:
    void _build(const ProgramIdentity &program);
    WindowButton *_button(const char *name) const;

    std::unique_ptr<QWidget> m_window;
    WindowTitleBar *m_titleBar = nullptr;
};

void TestTitleBar::init()
{
    _build(ProgramIdentity::managementProgram());
}

void TestTitleBar::cleanup()
{
    m_window.reset();
    // windowShadowWidth() and windowFrameMargin() change with maximising apart from any one
    // window, so a test that ended maximised would leave 0 for both in the next test.
    setWindowFrameMaximised(false);
}

void TestTitleBar::_build(const ProgramIdentity &program)
{
    // Assigning destroys any window built before, together with its title bar.
    m_window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    m_titleBar = new WindowTitleBar(m_window.get(), program);
    auto *layout = new QVBoxLayout(m_window.get());
    layout->addWidget(m_titleBar);
    layout->addStretch(1);
    m_window->setGeometry(40, 50, 600, 400);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

WindowButton *TestTitleBar::_button(const char *name) const
{
    // Finds the button by object name and returns nullptr when the title bar has no such button,
    // as doubleClickTogglesOnlyWithAMaximiseButton checks.
    return m_titleBar->findChild<WindowButton *>(QLatin1String(name));
}

void TestTitleBar::maximiseFillsTheAvailableAreaAndRestoreBringsBackTheFrame()
{
    const QRect normal = m_window->geometry();
    // The normal frame has an 8-pixel shadow and a 16-pixel margin.
    QCOMPARE(windowShadowWidth(), 8);
    QCOMPARE(windowFrameMargin(), 16);
    QVERIFY(_button("btnMaximise")->isVisible());

    m_titleBar->Maximized();
    QVERIFY(m_titleBar->isMaximized());
    QCOMPARE(windowShadowWidth(), 0);
    QCOMPARE(windowFrameMargin(), 0);
    QCOMPARE(m_titleBar->height(), WindowTitleBar::kMaximisedHeight);
    // Maximised, the window fills the primary screen's available area. QTRY waits because the
    // maximise/restore swap may become visible only after events run.
    QCOMPARE(m_window->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
    QTRY_VERIFY(_button("btnRestore")->isVisible());
    QVERIFY(!_button("btnMaximise")->isVisible());
    // The plates move up to the top edge with the shadow gone.
    QCOMPARE(_button("btnRestore")->y(), 1);

    m_titleBar->Maximized();
    QVERIFY(!m_titleBar->isMaximized());
    QCOMPARE(windowShadowWidth(), 8);
    QCOMPARE(windowFrameMargin(), 16);
    QCOMPARE(m_titleBar->height(), WindowTitleBar::kNormalHeight);
    // Restoring brings back exactly the geometry from before maximising.
    QCOMPARE(m_window->geometry(), normal);
    QTRY_VERIFY(_button("btnMaximise")->isVisible());
    // 9 in the normal frame against 1 when maximised: the difference is the 8-pixel shadow width.
    QCOMPARE(_button("btnMaximise")->y(), 9);
}

void TestTitleBar::doubleClickTogglesOnlyWithAMaximiseButton_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("minimise, maximise and close") << true;
    QTest::newRow("minimise and close") << false;
}

void TestTitleBar::doubleClickTogglesOnlyWithAMaximiseButton()
{
    QFETCH(bool, full);
    ProgramIdentity program = ProgramIdentity::managementProgram();
    if (!full)
        program.titleBarButtons = ProgramIdentity::TitleBarButtons::MinimiseClose;
    _build(program);
    // Without a maximise button, neither the maximise nor the restore button is created.
    QCOMPARE(_button("btnMaximise") != nullptr, full);
    QCOMPARE(_button("btnRestore") != nullptr, full);
    QVERIFY(_button("btnMinimise"));
    QVERIFY(_button("btnClose"));

    const QRect normal = m_window->geometry();
    // A double-click at (200, 20) maximises only when the maximise button exists. The second
    // double-click must leave the window normal either way, with its geometry as before.
    QTest::mouseDClick(m_titleBar, Qt::LeftButton, {}, QPoint(200, 20));
    QCOMPARE(m_titleBar->isMaximized(), full);
    QTest::mouseDClick(m_titleBar, Qt::LeftButton, {}, QPoint(200, 20));
    QVERIFY(!m_titleBar->isMaximized());
    QCOMPARE(m_window->geometry(), normal);
}

void TestTitleBar::buttonFiresOnlyOnAReleaseInside_data()
{
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("stateAfter");
    // The press is always at (8, 8). A release there clicks once and leaves Hover, since the
    // pointer stays over the button. A release outside gives no click and leaves Normal.
    QTest::newRow("inside") << QPoint(8, 8) << 1 << int(WindowButton::Hover);
    QTest::newRow("right of it") << QPoint(40, 8) << 0 << int(WindowButton::Normal);
    QTest::newRow("above it") << QPoint(8, -5) << 0 << int(WindowButton::Normal);
}

void TestTitleBar::buttonFiresOnlyOnAReleaseInside()
{
    QFETCH(QPoint, release);
    QFETCH(int, clicks);
    QFETCH(int, stateAfter);
    WindowButton *button = _button("btnMinimise");
    QSignalSpy clicked(button, &WindowButton::myClicked);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(8, 8));
    QCOMPARE(button->state(), int(WindowButton::Pressed));
    QTest::mouseRelease(button, Qt::LeftButton, {}, release);
    QCOMPARE(clicked.size(), clicks);
    QCOMPARE(button->state(), stateAfter);
}

void TestTitleBar::disabledButtonDrawsItsNormalFigure()
{
    WindowButton *button = _button("btnClose");
    const QImage normal = button->grab().toImage();
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(8, 8));
    const QImage pressed = button->grab().toImage();
    // Pressed looks different from normal, so the final equality shows that disabling drops the
    // pressed figure back to the normal one.
    QVERIFY(pressed != normal);
    button->setEnabled(false);
    QCOMPARE(button->grab().toImage(), normal);
}

void TestTitleBar::quitAsksAndNoKeepsRunning()
{
    ScriptedDialogs dialogs;
    // The one box is answered No, so the window must stay open. The box must be a Yes/No question
    // defaulting to No, parented to the title bar.
    dialogs.answerBoxes({QMessageBox::No});
    QTest::mouseClick(_button("btnClose"), Qt::LeftButton, {}, QPoint(8, 8));
    QCOMPARE(dialogs.boxes().size(), 1);
    const ScriptedDialogs::Box box = dialogs.boxes().first();
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.title, QStringLiteral("Pylo Kestrum DB Server"));
    QCOMPARE(box.text, QStringLiteral("Do you want to exit this program?"));
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.defaultButton, QMessageBox::No);
    QCOMPARE(box.parent.data(), m_titleBar);
    QVERIFY(m_window->isVisible());
}

void TestTitleBar::logoClickOpensAboutUnlessMovedAway_data()
{
    QTest::addColumn<QPoint>("releaseAt");
    QTest::addColumn<bool>("opens");
    // The accepted area is not the label's rectangle. (-3, -2), outside the label, still opens
    // About, while x 160, inside the 165-wide label, does not. The row names give x 154 and y 26
    // as the limits.
    QTest::newRow("inside the logo") << QPoint(40, 10) << true;
    QTest::newRow("left of and above the logo") << QPoint(-3, -2) << true;
    QTest::newRow("beyond x 154") << QPoint(160, 10) << false;
    QTest::newRow("beyond y 26") << QPoint(40, 30) << false;
}

void TestTitleBar::logoClickOpensAboutUnlessMovedAway()
{
    QFETCH(QPoint, releaseAt);
    QFETCH(bool, opens);
    ScriptedDialogs dialogs;
    QString shownVersion;
    dialogs.answerDialogs([&shownVersion](QDialog &dialog) {
        // Accepts the dialog at once and keeps its version label text, which is compared with the
        // build's version text.
        shownVersion = dialog.findChild<QLabel *>(QStringLiteral("label_version"))->text();
        return int(QDialog::Accepted);
    });
    auto *logo = m_titleBar->findChild<QLabel *>(QStringLiteral("lbLogo"));
    QVERIFY(logo);
    QCOMPARE(logo->geometry(), QRect(0, 32, 165, 35));

    QTest::mousePress(logo, Qt::LeftButton, {}, QPoint(40, 10));
    // A move with the left button held, so the release point counts as where the press at (40, 10)
    // was dragged to.
    QMouseEvent move(QEvent::MouseMove, releaseAt, logo->mapToGlobal(releaseAt), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(logo, &move);
    QTest::mouseRelease(logo, Qt::LeftButton, {}, releaseAt);

    // Expects exactly one About dialog, or none.
    QCOMPARE(dialogs.dialogNames(), opens ? QStringList{QStringLiteral("About")} : QStringList());
    if (opens)
        QCOMPARE(shownVersion, QStringLiteral("Version: ") + QLatin1String(PyloVersion::kText));
}

void TestTitleBar::aboutButtonAndF1OpenAbout_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("management program") << true;
    // Both the three-button and the two-button bar must carry the About button.
    QTest::newRow("controller") << false;
}

// The About box is reachable without knowing that the logo is a button: an
// "i" button left of the window buttons, and F1.
void TestTitleBar::aboutButtonAndF1OpenAbout()
{
    QFETCH(bool, full);
    ProgramIdentity program = ProgramIdentity::managementProgram();
    if (!full)
        program.titleBarButtons = ProgramIdentity::TitleBarButtons::MinimiseClose;
    _build(program);
    ScriptedDialogs dialogs;
    WindowButton *about = _button("btnAbout");
    QVERIFY(about && about->isVisible());
    QCOMPARE(about->kind(), int(WindowButton::About));
    // On a plate of its own, left of the minimise button's.
    QCOMPARE(about->x(), _button("btnMinimise")->x() - 31);
    QCOMPARE(about->y(), _button("btnMinimise")->y());
    // The title ends before it.
    const auto *title = m_window->findChild<QLabel *>(QStringLiteral("lbWindowTitle"));
    QVERIFY(title);
    // The window title must end left of the About button, not run under it.
    QVERIFY(title->geometry().right() < about->x());
    QTest::mouseClick(about, Qt::LeftButton);
    QCOMPARE(dialogs.dialogNames(), QStringList{QStringLiteral("About")});

    m_window->activateWindow();
    // The window must be active for F1 to reach it. The key opens a second About dialog, recorded
    // after the first.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_window.get(), Qt::Key_F1);
    QCOMPARE(dialogs.dialogNames(), (QStringList{QStringLiteral("About"), QStringLiteral("About")}));
}

QTEST_MAIN(TestTitleBar)
#include "tst_titlebar.moc"
