/*
 * Tests the upgrade confirmation dialog that stands before the service controller is launched: its
 * fixed form, how its Apply button follows the process watch, and the `confirmAndStart` path. The
 * watch is driven in two ways: by invoking `ProcessChecker`'s `stateChanged` directly, and by
 * running a real copy of `/bin/sleep` under a run-specific name that the checker is told to watch.
 * `confirmAndStart` runs with `ScriptedDialogs` answering each dialog by clicking a named button
 * and `LaunchRecorder` recording the starts, while the prepare callback counts its own calls.
 * `cleanup` removes the placed controller after each test, so each test sets whether it exists.
 */
#include "app/watch/ControllerStart.h"
#include "app/watch/ProcessChecker.h"
#include "app/watch/ServiceCtrLauncher.h"
#include "common/Messages.h"
#include "tests/app/watch/OwnProcessView.h"
#include "tests/support/LaunchRecorder.h"
#include "tests/support/ScriptedDialogs.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QPushButton>
#include <QtTest>

// The confirmation before the controller is started for an upgrade.
class TestServiceCtrLauncher : public QObject
{
    Q_OBJECT

    static QPushButton *apply(QDialog &dialog) { return dialog.findChild<QPushButton *>("btnOk"); }

    // The watch's state as the controller's start and end would set it.
    static void controllerRuns(bool running)
    {
        // Invoked by name on the singleton, so every connected dialog sees the same change a real
        // start or end would cause; in this thread the default connection invokes it at once,
        // before the next check runs.
        QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, running));
    }

    // Writes a minimal shell script at the controller's path and makes it owner-executable; `&&`
    // stops at the first failing step and reports false.
    static bool placeController()
    {
        QFile file(serviceControllerPath());
        return file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\n") > 0
            && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Clicks a button of the dialog in place of the user; the dialog's result.
    static std::function<int(QDialog &)> click(const char *button)
    {
        // The lambda keeps the pointer, not the text, so the caller's string must live until the
        // dialog has been answered; literals and the test's fetched `QByteArray` both do.
        return [button](QDialog &dialog) {
            dialog.findChild<QPushButton *>(QString::fromLatin1(button))->click();
            // Whatever result the click left on the dialog, which the scripted dialog runner
            // returns as the dialog's answer.
            return dialog.result();
        };
    }

private slots:
    // Runs after every test function, so a row that expects no controller file cannot inherit one
    // placed by an earlier test.
    void cleanup() { QFile::remove(serviceControllerPath()); }

    void form()
    {
        ServiceCtrLauncher dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Upgrade"));
        QCOMPARE(dialog.size(), QSize(300, 100));
        QCOMPARE(apply(dialog)->text(), QStringLiteral("Apply"));
        QVERIFY(dialog.findChild<QPushButton *>("btnCancel"));
    }

    // Starts enabled because the singleton checker has not reported a running controller in this
    // process yet.
    void applyIsEnabledOnlyWhileTheControllerIsNotRunning()
    {
        ServiceCtrLauncher dialog;
        QVERIFY(apply(dialog)->isEnabled());
        controllerRuns(true);
        QVERIFY(!apply(dialog)->isEnabled());
        controllerRuns(false);
        QVERIFY(apply(dialog)->isEnabled());
    }

    // A real program, in the test's own view of the processes, watched
    // under a name of this run's own.
    void openedWhileTheControllerRuns()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The process ID in the name keeps concurrent runs from seeing each other's copies.
        const QString name = QStringLiteral("PyloDBServiceController-%1").arg(QCoreApplication::applicationPid());
        // A copy under that name, so the running process carries the name the checker is told to
        // watch.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), dir.filePath(name)));
        QVERIFY(QFile::setPermissions(dir.filePath(name), QFile::ReadOwner | QFile::ExeOwner));
        QProcess controller;
        // Sixty seconds outlasts the test; the process is killed explicitly below.
        controller.start(dir.filePath(name), {QStringLiteral("60")});
        QVERIFY(controller.waitForStarted());
        const qint64 pid = controller.processId();
        QVERIFY(OwnProcessView::instance().show(pid));
        ProcessChecker *checker = ProcessChecker::instance();
        // Zero is the success result expected from `start`.
        QCOMPARE(checker->start(name, 1), 0);
        // Forces a check now, so `isRunning` is already true when the dialog is built and reads
        // the state.
        QCOMPARE(checker->checkNow(), 0);
        QVERIFY(checker->isRunning());

        ServiceCtrLauncher dialog;
        QVERIFY(!apply(dialog)->isEnabled());
        // The spy exists before the kill, so the change cannot slip past between the kill and the
        // wait.
        QSignalSpy changes(checker, &ProcessChecker::stateChanged);
        controller.kill();
        controller.waitForFinished();
        OwnProcessView::instance().hide(pid);
        // Up to ten seconds for the checker's own polling to notice the end.
        QVERIFY(changes.wait(10000));
        // Stopped so the singleton does not keep polling during later tests.
        checker->stop();
        QVERIFY(apply(dialog)->isEnabled());
    }

    void confirmedStartPreparesThenStarts()
    {
        QVERIFY(placeController());
        ScriptedDialogs dialogs;
        dialogs.answerDialogs(click("btnOk"));
        LaunchRecorder launches;
        int prepared = 0;
        // Prepare reports success only while nothing has been launched, so a true result also
        // proves that preparation ran before the start.
        QVERIFY(ServiceCtrLauncher::confirmAndStart(nullptr, [&] {
            ++prepared;
            return launches.starts().isEmpty();
        }));
        QCOMPARE(dialogs.dialogNames(), QStringList{"ServiceCtrLauncher"});
        QCOMPARE(prepared, 1);
        QCOMPARE(launches.starts().size(), 1);
        QCOMPARE(launches.starts().first().program, serviceControllerPath());
    }

    // Cancel prepares nothing and warns nothing; a missing controller shows one warning before any
    // preparation; a failed preparation runs prepare once and launches nothing.
    void refusedStartPreparesNothing_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("prepareSucceeds");
        QTest::addColumn<int>("warnings");
        QTest::newRow("cancelled") << QByteArray("btnCancel") << true << true << 0;
        QTest::newRow("controller missing") << QByteArray("btnOk") << false << true << 1;
        QTest::newRow("preparation failed") << QByteArray("btnOk") << true << false << 0;
    }

    void refusedStartPreparesNothing()
    {
        QFETCH(QByteArray, button);
        QFETCH(bool, present);
        QFETCH(bool, prepareSucceeds);
        if (present)
            QVERIFY(placeController());
        ScriptedDialogs dialogs;
        dialogs.answerDialogs(click(button.constData()));
        LaunchRecorder launches;
        int prepared = 0;
        QVERIFY(!ServiceCtrLauncher::confirmAndStart(nullptr, [&] {
            ++prepared;
            return prepareSucceeds;
        }));
        QVERIFY(launches.starts().isEmpty());
        // Preparation is reached only after Ok with the controller present, so only the
        // "preparation failed" row counts one call.
        QCOMPARE(prepared, button == "btnOk" && present ? 1 : 0);
        QTEST(int(dialogs.boxes().size()), "warnings");
        // The warning's text is message 62 with the controller's name filled in.
        if (!dialogs.boxes().isEmpty())
            QCOMPARE(dialogs.boxes().first().text,
                     Messages::instance()->text(62).arg("PyloDBServiceController"));
    }
};

QTEST_MAIN(TestServiceCtrLauncher)
#include "tst_servicectrlauncher.moc"
