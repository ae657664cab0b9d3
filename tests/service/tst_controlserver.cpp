/*
 * Tests a command server on a Unix socket, each test working in a fresh temporary folder. The
 * client calls block, so they run on std::async threads while the main thread pumps the event loop
 * through waitWhileServing; without that pumping the server would never accept and the client
 * would hang. The tests check that codes 0 and 255 get through, that only the owner may use the
 * socket, that a leftover socket file is replaced, that malformed lines get "ERR\n" and no signal,
 * and that a client gets an error when nothing listens.
 */
#include "service/ServiceControlServer.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <future>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
struct SendResult
{
    bool sent = false;
    QString error;
};

// The client blocks, so it runs beside the event loop that serves it.
std::future<SendResult> sendAsync(const QString &path, int code)
{
    return std::async(std::launch::async, [path, code] {
        SendResult result;
        result.sent = ServiceControlServer::sendCommand(path, code, ::geteuid(), result.error);
        return result;
    });
}

// A raw client for lines the real client never sends.
QByteArray sendRawLine(const QString &path, const QByteArray &line)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The zero-initialised address supplies the terminating NUL, which holds only while the
    // temporary path fits in sun_path.
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    QByteArray reply;
    // If connect or write fails, the reply stays empty, and that fails the caller's comparison
    // with "ERR\n".
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::write(fd, line.constData(), size_t(line.size())) == line.size()) {
        char buffer[64];
        ssize_t size;
        // Reads until the server closes the connection (read returns 0), so a reply split over
        // several reads is still whole.
        while ((size = ::read(fd, buffer, sizeof buffer)) > 0)
            reply.append(buffer, int(size));
    }
    ::close(fd);
    return reply;
}

template <typename T>
T waitWhileServing(std::future<T> &future)
{
    // wait_for(0) only polls the future. Between polls, processEvents lets the server accept and
    // answer, blocking at most 50 ms each time.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return future.get();
}
}

class TestControlServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void commandArrives();
    void socketIsOwnerOnly();
    void staleSocketReplaced();
    void badLinesRefused_data();
    void badLinesRefused();
    void noServer();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path() const { return m_dir->filePath(QStringLiteral("control")); }
};

// Runs before each test function and each data row. Replacing the pointer deletes the previous
// folder, so every run starts empty.
void TestControlServer::init() { m_dir = std::make_unique<QTemporaryDir>(); }

void TestControlServer::commandArrives()
{
    ServiceControlServer server;
    QVERIFY2(server.listen(path()), qPrintable(server.errorText()));
    QSignalSpy spy(&server, &ServiceControlServer::commandReceived);
    for (const int code : {5, 0, 255}) {
        auto future = sendAsync(path(), code);
        const SendResult result = waitWhileServing(future);
        QVERIFY2(result.sent, qPrintable(result.error));
        // The signal may arrive after the client already has its reply, hence the retry. takeFirst
        // empties the spy, so each code again waits for a count of 1.
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.takeFirst().at(0).toInt(), code);
    }
}

void TestControlServer::socketIsOwnerOnly()
{
    ServiceControlServer server;
    QVERIFY(server.listen(path()));
    const QFile::Permissions permissions = QFileInfo(path()).permissions();
    QVERIFY(!(permissions & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                             | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther)));
}

void TestControlServer::staleSocketReplaced()
{
    {
        ServiceControlServer first;
        QVERIFY(first.listen(path()));
    }
    // A socket file left behind, as after a crash.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path());
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // Clears the path, whether or not the first server's end removed it, so that bind can create a
    // socket file there. Closing without unlinking then leaves a file with no listener.
    QFile::remove(path());
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(path()));

    ServiceControlServer server;
    QVERIFY2(server.listen(path()), qPrintable(server.errorText()));
    QSignalSpy spy(&server, &ServiceControlServer::commandReceived);
    auto future = sendAsync(path(), 7);
    QVERIFY(waitWhileServing(future).sent);
    QTRY_COMPARE(spy.count(), 1);
}

void TestControlServer::badLinesRefused_data()
{
    QTest::addColumn<QByteArray>("line");
    // 256 lies just above the largest accepted code, 255, and -1 just below the smallest, 0.
    QTest::newRow("too large") << QByteArray("256\n");
    QTest::newRow("negative") << QByteArray("-1\n");
    QTest::newRow("not a number") << QByteArray("stop\n");
    QTest::newRow("empty") << QByteArray("\n");
    QTest::newRow("hex") << QByteArray("0x5\n");
}

void TestControlServer::badLinesRefused()
{
    QFETCH(QByteArray, line);
    ServiceControlServer server;
    QVERIFY(server.listen(path()));
    QSignalSpy spy(&server, &ServiceControlServer::commandReceived);
    auto future = std::async(std::launch::async, [this, line] { return sendRawLine(path(), line); });
    QCOMPARE(waitWhileServing(future), QByteArray("ERR\n"));
    // Delivers any queued signal first, so a stray commandReceived would show in the count.
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 0);
}

void TestControlServer::noServer()
{
    QString error;
    // Nothing ever listened at this path in the new folder, so the send must fail.
    QVERIFY(!ServiceControlServer::sendCommand(path(), 5, ::geteuid(), error, 1000));
    QVERIFY(error.contains(QStringLiteral("does not take commands")));
}

QTEST_GUILESS_MAIN(TestControlServer)
#include "tst_controlserver.moc"
