#include "service/FolderDescriptor.h"
#include "tests/service/ServiceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// Counts the warnings that hold a text while it lives, passing every line
// on to the handler before it.
class WarningCounter
{
public:
    explicit WarningCounter(const QString &text)
    {
        s_text = text;
        s_lines.clear();
        s_previous = qInstallMessageHandler(&WarningCounter::handle);
    }
    ~WarningCounter() { qInstallMessageHandler(s_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg && message.contains(s_text))
            s_lines.append(message);
        s_previous(type, context, message);
    }

    static inline QString s_text;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The pages of this process's address space now.
qint64 addressSpaceBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').first().toLongLong() * ::sysconf(_SC_PAGESIZE);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif
}

// Root's walk over the service's working folder (giveTreeTo), which the
// service's account may fill as it likes: files with other names, a tree of
// any depth, links put where root makes a folder.
class TestFolderDescriptor : public QObject
{
    Q_OBJECT

private slots:
    void hardLinkedFilesAreNamedOnce_data();
    void hardLinkedFilesAreNamedOnce();
    void deepTreeInBoundedMemory();
    void linkAtANewFolderNameIsNamed();
};

void TestFolderDescriptor::hardLinkedFilesAreNamedOnce_data()
{
    QTest::addColumn<int>("files");
    // What the names in the tree begin with, and how the warning shows it.
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("shown");
    QTest::newRow("one") << 1 << QString() << QString();
    QTest::newRow("many") << 400 << QString() << QString();
    QTest::newRow("one named with escape sequences")
        << 1 << QStringLiteral("\x1b]2;owned\x07\x1b[2J\u202e\"")
        << QStringLiteral("\\x1b]2;owned\\x07\\x1b[2J\\u202e\\\"");
}

// Each file of root's in the tree has another name outside it: none is
// given, and one line says so for all of them.
void TestFolderDescriptor::hardLinkedFilesAreNamedOnce()
{
    QFETCH(int, files);
    QFETCH(QString, prefix);
    QFETCH(QString, shown);
    if (::geteuid() != 0)
        QSKIP("Only root makes files that the account the tree is given to does not own");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString outside = root.filePath(QStringLiteral("outside"));
    const QString tree = root.filePath(QStringLiteral("tree/a/b"));
    QVERIFY(QDir().mkpath(outside) && QDir().mkpath(tree));
    for (int file = 0; file < files; ++file) {
        const QString original = QStringLiteral("%1/%2").arg(outside).arg(file);
        QVERIFY(writeFile(original, "root's"));
        QCOMPARE(::link(QFile::encodeName(original).constData(),
                        QFile::encodeName(QStringLiteral("%1/%2%3").arg(tree, prefix).arg(file)).constData()),
                 0);
    }
    QVERIFY(writeFile(tree + QStringLiteral("/own"), "given"));
    const uid_t account = 65534;

    FolderDescriptor folder;
    QVERIFY(folder.open(root.filePath(QStringLiteral("tree"))));
    const WarningCounter warnings(QStringLiteral("not given to the service's account"));
    QVERIFY(folder.giveTreeTo(account, account));

    QCOMPARE(warnings.lines().size(), 1);
    const QString line = warnings.lines().first();
    if (files == 1)
        QVERIFY2(line.startsWith(tree + QLatin1Char('/') + shown + QStringLiteral("0 is not given")),
                 qPrintable(line));
    else
        QVERIFY2(line.startsWith(QStringLiteral("%1 files are not given").arg(files))
                     && line.contains(tree + '/') && line.size() < 1000,
                 qPrintable(line));
    QVERIFY2(!ServiceTestSupport::holdsRawControl(line.toUtf8()), qPrintable(line));
    QCOMPARE(QFileInfo(outside + QStringLiteral("/0")).ownerId(), uint(0));
    QCOMPARE(QFileInfo(tree + QStringLiteral("/own")).ownerId(), uint(account));
    QCOMPARE(QFileInfo(tree).ownerId(), uint(account));
}

// A tree 2000 folders deep, each name 200 bytes long: its paths are far
// longer than a path may be, and a copy of the path for every folder on the
// way down would take hundreds of MiB. The walk runs in a child whose
// address space may grow by 64 MiB at most and which may hold 64
// descriptors in all.
void TestFolderDescriptor::deepTreeInBoundedMemory()
{
    constexpr int kDepth = 2000;
    const QByteArray name(200, 'd');
    QTemporaryDir root;
    QVERIFY(root.isValid());
    int fd = ::open(QFile::encodeName(root.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    for (int level = 0; level < kDepth; ++level) {
        QCOMPARE(::mkdirat(fd, name.constData(), 0700), 0);
        const int below = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = below;
        QVERIFY(fd >= 0);
    }
    // Removed from the bottom up: the paths are too long for the temporary
    // folder's own removal.
    const auto removeTree = qScopeGuard([&fd, &name] {
        while (fd >= 0) {
            const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = up >= 0 && ::unlinkat(up, name.constData(), AT_REMOVEDIR) == 0 ? up : -1;
            if (fd < 0 && up >= 0)
                ::close(up);
        }
    });
    const qint64 limit = addressSpaceBytes() + qint64(64) * 1024 * 1024;
    QVERIFY(limit > 0);

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const struct rlimit descriptors = {64, 64};
        const struct rlimit addressSpace = {rlim_t(limit), rlim_t(limit)};
        if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0
            || (!kAddressSanitizer && ::setrlimit(RLIMIT_AS, &addressSpace) != 0))
            ::_exit(3);
        FolderDescriptor folder;
        ::_exit(folder.open(root.path()) && folder.giveTreeTo(::getuid(), ::getgid()) ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status), "the walk did not end by itself");
    QCOMPARE(WEXITSTATUS(status), 0);
}

// The account puts a link where root makes a folder, between root's look
// and its rename: whatever becomes of the folder, a refusal says why.
void TestFolderDescriptor::linkAtANewFolderNameIsNamed()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray place = QFile::encodeName(root.filePath(QStringLiteral("new")));
    FolderDescriptor parent;
    QVERIFY(parent.open(root.path()));
    std::atomic<bool> stop {false};
    std::thread linker([&] {
        while (!stop) {
            ::symlink("/nonexistent", place.constData());
            ::unlink(place.constData());
        }
    });
    int refused = 0;
    QStringList unnamed;
    for (int attempt = 0; attempt < 20000; ++attempt) {
        FolderDescriptor made;
        if (made.openBelow(parent, QStringLiteral("new"), -1, true)) {
            ::rmdir(place.constData());
            continue;
        }
        ++refused;
        if (made.errorText().isEmpty())
            unnamed << QString::number(attempt);
    }
    stop = true;
    linker.join();
    QVERIFY(refused > 0);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(TestFolderDescriptor)
#include "tst_folderdescriptor.moc"
