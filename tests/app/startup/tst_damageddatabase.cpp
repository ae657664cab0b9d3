#include "app/startup/ManagerStartup.h"
#include "app/servicelink/ServiceHandler.h"
#include "common/ConfigHandler.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Local mode on a database file that cannot be used: the program says why
// before its login (which could lead nowhere), not only after it.
class TestDamagedDatabase : public QObject
{
    Q_OBJECT

private slots:
    void causeIsSaidBeforeTheLogin();
};

void TestDamagedDatabase::causeIsSaidBeforeTheLogin()
{
    TempEnvironment env;
    QTemporaryDir programFolder;
    QVERIFY(env.isValid() && programFolder.isValid());
    ConfigHandler::setProgramFolder(programFolder.path());
    QVERIFY(ConfigHandler::instance()->setValue(ConfigHandlerKey::DaemonExecutionEnable, QStringLiteral("False")));
    QVERIFY(!ServiceHandler::isRemoteMode());
    QFile database(ConfigHandler::dataDbPath());
    QVERIFY(database.open(QIODevice::WriteOnly));
    for (int line = 0; line < 512; ++line)
        database.write("This file is no database, whatever its name says.\n");
    database.close();

    ScriptedDialogs dialogs;
    int boxesBeforeLogin = -1;
    dialogs.answerDialogs([&](QDialog &) {
        boxesBeforeLogin = int(dialogs.boxes().size());
        return int(QDialog::Rejected);
    });
    ManagerStartup startup;
    QVERIFY(!startup.runLogin());
    QCOMPARE(boxesBeforeLogin, 1);
    const ScriptedDialogs::Box box = dialogs.boxes().first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.startsWith(QStringLiteral("The database \"%1\" cannot be used: ").arg(ConfigHandler::dataDbPath())),
             qPrintable(box.text));
}

QTEST_MAIN(TestDamagedDatabase)
#include "tst_damageddatabase.moc"
