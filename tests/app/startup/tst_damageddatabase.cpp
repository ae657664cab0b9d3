#include "app/startup/ManagerStartup.h"
#include "app/servicelink/ServiceHandler.h"
#include "common/ConfigHandler.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// Local mode on a database file that cannot be used: the program says why
// and what to do before its login (which could lead nowhere), then ends,
// and nothing is written to the file.
class TestDamagedDatabase : public QObject
{
    Q_OBJECT

private slots:
    void programSaysWhatToDoAndEnds();
};

void TestDamagedDatabase::programSaysWhatToDoAndEnds()
{
    TempEnvironment env;
    QTemporaryDir programFolder;
    QVERIFY(env.isValid() && programFolder.isValid());
    ConfigHandler::setProgramFolder(programFolder.path());
    QVERIFY(ConfigHandler::instance()->setValue(ConfigHandlerKey::DaemonExecutionEnable, QStringLiteral("False")));
    QVERIFY(!ServiceHandler::isRemoteMode());
    const QString path = ConfigHandler::dataDbPath();
    QFile database(path);
    QVERIFY(database.open(QIODevice::WriteOnly));
    for (int line = 0; line < 512; ++line)
        database.write("This file is no database, whatever its name says.\n");
    database.close();
    QVERIFY(database.open(QIODevice::ReadOnly));
    const QByteArray before = database.readAll();
    database.close();
    const QStringList folderBefore = QFileInfo(path).dir().entryList(QDir::Files);

    ScriptedDialogs dialogs;
    int dialogsRun = 0;
    dialogs.answerDialogs([&](QDialog &) {
        ++dialogsRun;
        return int(QDialog::Rejected);
    });
    ManagerStartup startup;
    QCOMPARE(startup.run(), ManagerStartup::kUnusableDatabaseExitCode);
    QVERIFY(ManagerStartup::kUnusableDatabaseExitCode != 0);

    QCOMPARE(dialogsRun, 0);
    QVERIFY(!startup.loginDialog());
    QVERIFY(!startup.window());
    QCOMPARE(dialogs.boxes().size(), 1);
    const ScriptedDialogs::Box box = dialogs.boxes().first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.startsWith(QStringLiteral("The database \"%1\" cannot be used: ").arg(path)),
             qPrintable(box.text));
    for (const char *step : {"The program ends", "move it aside", "put back a copy that works",
                             "then start the program again"})
        QVERIFY2(box.text.contains(QLatin1String(step)), qPrintable(box.text));

    QVERIFY(database.open(QIODevice::ReadOnly));
    QCOMPARE(database.readAll(), before);
    QCOMPARE(QFileInfo(path).dir().entryList(QDir::Files), folderBefore);
}

QTEST_MAIN(TestDamagedDatabase)
#include "tst_damageddatabase.moc"
