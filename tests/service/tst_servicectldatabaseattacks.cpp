#include "servicecontrol/ServiceControlExitCode.h"
#include "tests/service/ServiceCtlAttacksFixture.h"
#include "tests/service/ServiceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QtTest>

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace Exit = ServiceControlExitCode;
using namespace ServiceTestSupport;

// The caller's attempts on root's copy of its database: swapped while root
// copies it, or too large for the free space.
class TestServiceCtlDatabaseAttacks : public ServiceCtlAttacksFixture
{
    Q_OBJECT

private slots:
    void sourcesSwappedDuringTheCopy_data();
    void sourcesSwappedDuringTheCopy();
    void databaseCopyNeedsFreeSpace_data();
    void databaseCopyNeedsFreeSpace();
};

// The swaps of the caller's database: those of its ini are
// tst_servicectlcopyattacks'.
void TestServiceCtlDatabaseAttacks::sourcesSwappedDuringTheCopy_data()
{
    addSwapColumns();
    QTest::newRow("database and a link") << "-copy-db" << "data.db" << "data.db" << false;
    QTest::newRow("database and a FIFO") << "-copy-db" << "data.db" << "data.db" << true;
}

void TestServiceCtlDatabaseAttacks::sourcesSwappedDuringTheCopy() { copiesWhileTheSourceIsSwapped(); }

void TestServiceCtlDatabaseAttacks::databaseCopyNeedsFreeSpace_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<qint64>("databaseSize");
    QTest::addColumn<qint64>("logSize");
    QTest::addColumn<int>("expected");
    const qint64 mib = 1024 * 1024;
    QTest::newRow("fits") << "-copy-db" << 4 * mib << qint64(0) << Exit::done;
    QTest::newRow("sparse, larger than the free space")
        << "-copy-db" << 1024 * mib << qint64(0) << Exit::failed;
    QTest::newRow("fits, but not with its margin")
        << "-copy-db" << 100 * mib << qint64(0) << Exit::failed;
    QTest::newRow("fits, but not with its log")
        << "-copy-db" << 40 * mib << 40 * mib << Exit::failed;
    QTest::newRow("setup, sparse and too large")
        << "-setup" << 1024 * mib << qint64(0) << Exit::setupIncomplete;
}

// The system root is a file system of 128 MiB (a tmpfs of this test's own
// mount namespace). A copy that would leave less than its margin free is
// refused before a byte is written, naming both sizes; sizes count as the
// files state them, a sparse file whole.
void TestServiceCtlDatabaseAttacks::databaseCopyNeedsFreeSpace()
{
    QFETCH(QString, option);
    QFETCH(qint64, databaseSize);
    QFETCH(qint64, logSize);
    QFETCH(int, expected);
    const QByteArray root = QFile::encodeName(m_env->systemRoot());
    QVERIFY(QDir().mkpath(m_env->systemRoot()));
    QCOMPARE(::mount("pylo-test", root.constData(), "tmpfs", 0, "size=128m,mode=0755"), 0);
    const auto unmount = qScopeGuard([&root] { ::umount2(root.constData(), MNT_DETACH); });
    writeCallerFile(QStringLiteral("pylo_public.ini"), publicIni());
    const auto sparseFile = [this](const QString &name, qint64 size) {
        QFile file(callerPath(name));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
        file.close();
        giveToCaller(callerPath(name));
    };
    sparseFile(QStringLiteral("data.db"), databaseSize);
    if (logSize > 0)
        sparseFile(QStringLiteral("data.db-wal"), logSize);
    struct statvfs before;
    QCOMPARE(::statvfs(root.constData(), &before), 0);
    const qint64 freeBefore = qint64(before.f_bavail) * qint64(before.f_frsize);

    QByteArray output;
    QCOMPARE(copy(option, &output), expected);
    if (expected == Exit::done) {
        QCOMPARE(QFileInfo(systemScope(QStringLiteral("data.db"))).size(), databaseSize);
        return;
    }
    QVERIFY2(output.contains("The database copy needs " + QByteArray::number(databaseSize + logSize)
                             + " bytes"),
             output.constData());
    QVERIFY2(output.contains("bytes free"), output.constData());
    QVERIFY(!QFileInfo::exists(systemScope(QStringLiteral("data.db"))));
    const QStringList left =
        QDir(QFileInfo(systemScope(QStringLiteral("data.db"))).path())
            .entryList(QStringList {QStringLiteral("*data.db*")}, QDir::Files | QDir::Hidden);
    QCOMPARE(left, QStringList());
    struct statvfs after;
    QCOMPARE(::statvfs(root.constData(), &after), 0);
    // The key pair and ini of -setup take a few KiB, and no more.
    QVERIFY(freeBefore - qint64(after.f_bavail) * qint64(after.f_frsize) < 1024 * 1024);
}

QTEST_GUILESS_MAIN(TestServiceCtlDatabaseAttacks)
#include "tst_servicectldatabaseattacks.moc"
