/*
 * Checks that the shared About box and window title bar, built with controllerProgram(), show the
 * controller's name, version and description, offer only minimise and close buttons, and that
 * Quit() raises exactly one message box titled with the controller's name.
 */
#include "desktop/About.h"
#include "desktop/WindowTitleBar.h"
#include "controller/ControllerProgram.h"
#include "tests/support/ScriptedDialogs.h"

#include "PyloVersion.h"

#include <QLabel>
#include <QtTest>

// The shared About box and title bar in the controller's form.
class TestControllerProgram : public QObject
{
    Q_OBJECT

private slots:
    void aboutNamesTheController();
    void titleBarHasMinimiseAndCloseOnly();
};

void TestControllerProgram::aboutNamesTheController()
{
    About about(nullptr, controllerProgram());
    // Looks up a label by its object name and returns its text.
    auto text = [&about](const char *name) {
        return about.findChild<QLabel *>(QLatin1String(name))->text();
    };
    QVERIFY(text("label_title").contains(QStringLiteral("Pylo DB Service Controller")));
    QCOMPARE(text("label_version"), QStringLiteral("Version: ") + QLatin1String(PyloVersion::kText));
    QCOMPARE(text("label"), QStringLiteral("This App allows you to control and config Pylo Kestrum "
                                           "DB Service."));
}

void TestControllerProgram::titleBarHasMinimiseAndCloseOnly()
{
    QWidget window;
    auto *titleBar = new WindowTitleBar(&window, controllerProgram());
    titleBar->resize(600, WindowTitleBar::kNormalHeight);
    QVERIFY(titleBar->findChild<QWidget *>(QStringLiteral("btnMinimise")));
    QVERIFY(titleBar->findChild<QWidget *>(QStringLiteral("btnClose")));
    QVERIFY(!titleBar->findChild<QWidget *>(QStringLiteral("btnMaximise")));
    QVERIFY(!titleBar->findChild<QWidget *>(QStringLiteral("btnRestore")));

    // Created before Quit() so that boxes() covers the box Quit() raises.
    ScriptedDialogs dialogs;
    titleBar->Quit();
    QCOMPARE(dialogs.boxes().size(), 1);
    QCOMPARE(dialogs.boxes().first().title, QStringLiteral("Pylo DB Service Controller"));
}

QTEST_MAIN(TestControllerProgram)
#include "tst_controllerprogram.moc"
