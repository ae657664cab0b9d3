/*
 * Puts a local-mode database file into one of three damaged states, runs the manager's start-up in
 * this process and checks that it returns a nonzero exit code after exactly one critical message.
 * No dialog may run, and neither a login dialog nor a window may exist. The data rows pair each
 * damage with phrases the message must contain and phrases it must not. writeDamage builds the
 * file before the test snapshots its bytes and its folder, and those snapshots must still match
 * once start-up has ended.
 */
#include "app/startup/ManagerStartup.h"
#include "app/servicelink/ServiceHandler.h"
#include "common/ConfigHandler.h"
#include "storage/LocalStorage.h"
#include "tests/support/FileOverride.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

// Local mode on a database file that cannot be used: the program says why
// and what to do before its login (which could lead nowhere), then ends,
// and nothing is written to the file nor made beside it.
class TestDamagedDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void programSaysWhatToDoAndEnds_data();
    void programSaysWhatToDoAndEnds();

private:
    static bool writeDamage(const QString &path, const QString &damage);
};

void TestDamagedDatabase::initTestCase()
{
    QVERIFY(FileOverride::dropForGood());
}

void TestDamagedDatabase::cleanup()
{
    // Runs after every row, so each row's start-up begins with the local storage released.
    LocalStorage::release();
}

// The file as the damage leaves it.
bool TestDamagedDatabase::writeDamage(const QString &path, const QString &damage)
{
    QFile database(path);
    // Text alone, 512 lines of it, carries no SQLite header; the data row expects SQLITE_NOTADB
    // for this case.
    if (damage == QLatin1String("no database")) {
        if (!database.open(QIODevice::WriteOnly))
            return false;
        for (int line = 0; line < 512; ++line)
            database.write("This file is no database, whatever its name says.\n");
        return true;
    }
    {
        // The other two damages start from a real database in WAL mode holding 300 rows of 400
        // random bytes each. Any failed statement returns false, and the row then stops at its
        // QVERIFY.
        SqliteFile file(path);
        if (!file.exec("PRAGMA journal_mode = WAL") || !file.exec("CREATE TABLE t (v BLOB)")
            || !file.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                          "i < 300) INSERT INTO t SELECT randomblob(400) FROM n"))
            return false;
    }
    // Leaves only read bits, so the contents stay intact but the owner can no longer write.
    if (damage == QLatin1String("read-only"))
        return database.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    // Halving the size cuts off pages the file still needs; the row expects SQLITE_CORRUPT.
    return database.resize(database.size() / 2);
}

void TestDamagedDatabase::programSaysWhatToDoAndEnds_data()
{
    // The read-only advice names the account the test runs as, so its name is read here.
    const passwd *account = ::getpwuid(::getuid());
    QVERIFY(account);
    const QStringList damagedAdvice {"The program ends", "move it aside",
                                     "put back a copy that works", "then start the program again"};
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QStringList>("saysNot");
    // SQLite's reason, then the driver's, each readable on its own.
    const auto reason = [](int code) { return QString::fromUtf8(sqlite3_errstr(code)) + " ("; };
    QTest::newRow("no database") << QStringLiteral("no database")
                                 << damagedAdvice + QStringList {reason(SQLITE_NOTADB)}
                                 << QStringList {"writable"};
    QTest::newRow("truncated, WAL mode") << QStringLiteral("truncated")
                                         << damagedAdvice + QStringList {reason(SQLITE_CORRUPT)}
                                         << QStringList {"writable"};
    // A read-only file is not damaged, so the advice asks for write access and must not tell the
    // user to move the file aside or restore a copy.
    QTest::newRow("read-only")
        << QStringLiteral("read-only")
        << QStringList {QStringLiteral("make it writable for that account"),
                        QStringLiteral("for the account \"%1\"")
                            .arg(QString::fromLocal8Bit(account->pw_name)),
                        "The program ends", "start the program again"}
        << QStringList {"move it aside", "a copy that works"};
}

void TestDamagedDatabase::programSaysWhatToDoAndEnds()
{
    QFETCH(QString, damage);
    QFETCH(QStringList, says);
    QFETCH(QStringList, saysNot);
    TempEnvironment env;
    QTemporaryDir programFolder;
    QVERIFY(env.isValid() && programFolder.isValid());
    ConfigHandler::setProgramFolder(programFolder.path());
    // Turning daemon execution off selects local mode, as the next check confirms.
    QVERIFY(ConfigHandler::instance()->setValue(ConfigHandlerKey::DaemonExecutionEnable, QStringLiteral("False")));
    QVERIFY(!ServiceHandler::isRemoteMode());
    const QString path = ConfigHandler::dataDbPath();
    QVERIFY(writeDamage(path, damage));
    QFile database(path);
    QVERIFY(database.open(QIODevice::ReadOnly));
    const QByteArray before = database.readAll();
    database.close();
    const QStringList folderBefore = QFileInfo(path).dir().entryList(QDir::Files);
    // No side files may exist before start-up; any that start-up creates then show up in the
    // folder comparison at the end.
    for (const char *beside : {"-wal", "-shm", "-journal"})
        QVERIFY(!QFileInfo::exists(path + QLatin1String(beside)));

    ScriptedDialogs dialogs;
    int dialogsRun = 0;
    // Every dialog is counted and rejected. The count must stay 0, which shows the message comes
    // before any login dialog.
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
    // Exactly one box, so the explanation is given once, with no second message.
    QCOMPARE(dialogs.boxes().size(), 1);
    const ScriptedDialogs::Box box = dialogs.boxes().first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.startsWith(QStringLiteral("The database \"%1\" cannot be used: ").arg(path)),
             qPrintable(box.text));
    for (const QString &step : std::as_const(says))
        QVERIFY2(box.text.contains(step), qPrintable(box.text));
    for (const QString &step : std::as_const(saysNot))
        QVERIFY2(!box.text.contains(step), qPrintable(box.text));

    QVERIFY(database.open(QIODevice::ReadOnly));
    QCOMPARE(database.readAll(), before);
    QCOMPARE(QFileInfo(path).dir().entryList(QDir::Files), folderBefore);
}

QTEST_MAIN(TestDamagedDatabase)
#include "tst_damageddatabase.moc"
