/*
 * Tests startServiceController while ScriptedDialogs captures message boxes and LaunchRecorder
 * captures launches. placeController puts a controller file beside the test executable, and
 * cleanup removes it after each test. An executable controller is launched once, by absolute path,
 * with no arguments and no dialog. A missing or non-executable controller, or a launch that fails,
 * makes the call return false with exactly one warning. A controller in the current directory is
 * never used.
 */
#include "app/watch/ControllerStart.h"
#include "common/Messages.h"
#include "tests/support/LaunchRecorder.h"
#include "tests/support/ScriptedDialogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestControllerStart : public QObject
{
    Q_OBJECT

    static bool placeController(const QString &path, bool executable)
    {
        // Writes only a shell shebang line. Permissions are read and write for the owner, plus
        // execute only when asked, and any failure returns false.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n") < 0)
            return false;
        file.close();
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            permissions |= QFile::ExeOwner;
        return file.setPermissions(permissions);
    }

    static void expectWarning(const ScriptedDialogs &dialogs)
    {
        // Exactly one warning box, with the program title and message 62 filled in with the
        // controller's file name.
        QCOMPARE(dialogs.boxes().size(), 1);
        QCOMPARE(dialogs.boxes().first().icon, QMessageBox::Warning);
        QCOMPARE(dialogs.boxes().first().title, QStringLiteral("Pylo Kestrum DB Server"));
        QCOMPARE(dialogs.boxes().first().text,
                 Messages::instance()->text(62).arg("PyloDBServiceController"));
    }

private slots:
    void cleanup() { QFile::remove(serviceControllerPath()); }

    void pathIsBesideThisProgram()
    {
        QCOMPARE(serviceControllerPath(),
                 QCoreApplication::applicationDirPath() + "/PyloDBServiceController");
    }

    void executableControllerStartsByAbsolutePath()
    {
        QVERIFY(placeController(serviceControllerPath(), true));
        ScriptedDialogs dialogs;
        LaunchRecorder launches;
        QVERIFY(startServiceController(nullptr));
        QCOMPARE(launches.starts().size(), 1);
        QCOMPARE(launches.starts().first().program, serviceControllerPath());
        QVERIFY(QDir::isAbsolutePath(launches.starts().first().program));
        QVERIFY(launches.starts().first().arguments.isEmpty());
        QVERIFY(dialogs.boxes().isEmpty());
    }

    void refusedStartsWarn_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("launcherSucceeds");
        QTest::newRow("missing") << false << false << true;
        QTest::newRow("not executable") << true << false << true;
        QTest::newRow("launch fails") << true << true << false;
    }

    void refusedStartsWarn()
    {
        QFETCH(bool, present);
        QFETCH(bool, executable);
        QFETCH(bool, launcherSucceeds);
        if (present)
            QVERIFY(placeController(serviceControllerPath(), executable));
        ScriptedDialogs dialogs;
        LaunchRecorder launches(launcherSucceeds);
        QVERIFY(!startServiceController(nullptr));
        // Only a file that passes the checks reaches the launcher. The "launch fails" row records
        // one start; the missing and non-executable rows record none.
        QCOMPARE(launches.starts().size(), launcherSucceeds ? 0 : 1);
        expectWarning(dialogs);
    }

    // A controller in the current directory is never the one that runs.
    void currentDirectoryIsIgnored()
    {
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        QVERIFY(placeController(elsewhere.filePath("PyloDBServiceController"), true));
        const QString previous = QDir::currentPath();
        // The controller beside the program is absent here because cleanup removed it, so only the
        // copy in the temporary current directory exists. The previous directory is restored
        // before any check can leave the test.
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        ScriptedDialogs dialogs;
        LaunchRecorder launches;
        const bool started = startServiceController(nullptr);
        QDir::setCurrent(previous);
        QVERIFY(!started);
        QVERIFY(launches.starts().isEmpty());
        expectWarning(dialogs);
    }
};

QTEST_MAIN(TestControllerStart)
#include "tst_controllerstart.moc"
