#include "service/SystemScopeCopy.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using ServiceTestSupport::readFile;

namespace {
volatile sig_atomic_t writesPastTheLimit = 0;

void noteWritePastTheLimit(int) { writesPastTheLimit = 1; }

// Changes the file's first byte in place and sets its modification time
// back, as a write within one tick of a coarse clock leaves it: only the
// content tells the change.
bool rewriteKeepingStamp(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    struct stat before
    {};
    struct stat after
    {};
    char byte = 0;
    bool ok = fd >= 0 && ::fstat(fd, &before) == 0 && ::pread(fd, &byte, 1, 0) == 1;
    byte ^= 0x5a;
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ok = ok && ::pwrite(fd, &byte, 1, 0) == 1 && ::futimens(fd, times) == 0
         && ::fstat(fd, &after) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok && after.st_size == before.st_size && after.st_mtim.tv_sec == before.st_mtim.tv_sec
           && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}
}

// The database copy while the user's program writes the public database:
// it grows between the copy's free-space check and the copy itself (the
// first seam runs there), or is rewritten in place, its stamp kept, while
// it is copied (the second seam runs once the bytes were copied). Whatever
// it does, the copy writes no byte beyond the size the check counted: this
// process may not make any file larger than that (RLIMIT_FSIZE), and a
// write that tries is noted (SIGXFSZ).
class TestSystemScopeCopy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void changesDuringTheCopy_data();
    void changesDuringTheCopy();
};

void TestSystemScopeCopy::initTestCase()
{
    struct sigaction noting
    {};
    noting.sa_handler = noteWritePastTheLimit;
    QCOMPARE(::sigaction(SIGXFSZ, &noting, nullptr), 0);
}

void TestSystemScopeCopy::changesDuringTheCopy_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("changedCopies");
    QTest::addColumn<bool>("copied");
    QTest::newRow("grows during every copy") << "grow" << 3 << false;
    QTest::newRow("rewritten in place during every copy") << "rewrite" << 3 << false;
    QTest::newRow("grows during the first copy") << "grow" << 1 << true;
    QTest::newRow("rewritten in place during the first copy") << "rewrite" << 1 << true;
}

void TestSystemScopeCopy::changesDuringTheCopy()
{
    QFETCH(QString, change);
    QFETCH(int, changedCopies);
    QFETCH(bool, copied);
    TempEnvironment env;
    QVERIFY(env.isValid());
    const QString source = env.publicDir() + QStringLiteral("/data.db");
    QByteArray content(256 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
    QVERIFY(ServiceTestSupport::writeFile(source, content));

    rlimit unlimited {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    const auto restoreLimit = qScopeGuard([&unlimited] { ::setrlimit(RLIMIT_FSIZE, &unlimited); });
    int copies = 0;
    bool changedAsTold = true;
    writesPastTheLimit = 0;
    SystemScopeCopy copy(::getuid(), env.publicDir());
    const bool grow = change == QLatin1String("grow");
    copy.setBeforeDatabaseCopy([&] {
        // The user's program may write as much as it likes; the copy not.
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        const qint64 checked = QFileInfo(source).size();
        QFile file(source);
        if (grow && copies++ < changedCopies) {
            changedAsTold = changedAsTold && file.open(QIODevice::ReadWrite) && file.seek(checked)
                            && file.write(QByteArray(64 * 1024, 'g')) > 0;
            file.close();
        }
        const rlimit noLarger {rlim_t(checked), unlimited.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &noLarger);
    });
    copy.setAfterDatabaseCopy([&] {
        if (!grow && copies++ < changedCopies)
            changedAsTold = changedAsTold && rewriteKeepingStamp(source);
    });
    const SystemScopeCopy::DatabaseResult result = copy.copyDatabase();
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    QVERIFY(changedAsTold);
    QCOMPARE(int(writesPastTheLimit), 0);

    const QString scope = env.systemRoot() + QStringLiteral("/System32/Pylo/Kestrum_DB_Server");
    if (copied) {
        QVERIFY2(result == SystemScopeCopy::DatabaseResult::Copied, qPrintable(copy.errorText()));
        QCOMPARE(readFile(scope + QStringLiteral("/data.db")), readFile(source));
        return;
    }
    QVERIFY(result == SystemScopeCopy::DatabaseResult::Failed);
    QVERIFY2(copy.errorText().contains(QStringLiteral("kept changing while it was copied")),
             qPrintable(copy.errorText()));
    QCOMPARE(copies, 3);
    QCOMPARE(QDir(scope).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestSystemScopeCopy)
#include "tst_systemscopecopy.moc"
