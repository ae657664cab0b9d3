/*
 * Checks that ServiceLog sends each message as one datagram to the socket path it is given. Each
 * datagram carries the priority, the identifier and the process id, with line breaks turned into
 * spaces. When no socket exists at the path, the message goes to standard error and logMessage
 * returns false. FakeSyslog binds a datagram socket in the case's temporary folder and reads one
 * already-queued datagram without waiting. StderrCapture redirects descriptor 2 into a file until
 * restore puts the old one back and returns what was written.
 */
#include "service/ServiceLog.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// A syslog socket of our own: a bound datagram socket in a temporary folder.
class FakeSyslog
{
public:
    // bind fails when a file already exists at path, so a caller reusing a path must remove it
    // first.
    explicit FakeSyslog(const QString &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~FakeSyslog() { ::close(m_fd); }

    bool isBound() const { return m_bound; }
    // The datagram the log sent before this call; it is already queued.
    QByteArray take()
    {
        char buffer[2048];
        // MSG_DONTWAIT returns -1 at once when nothing is queued, giving an empty array instead of
        // blocking the test.
        const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return size < 0 ? QByteArray() : QByteArray(buffer, int(size));
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
};

// Standard error into a file for the lifetime of the object.
class StderrCapture
{
public:
    explicit StderrCapture(const QString &path) : m_path(path)
    {
        // Flushed first so text buffered before the capture still goes to the old standard error.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        FILE *file = std::fopen(QFile::encodeName(path).constData(), "w");
        ::dup2(fileno(file), STDERR_FILENO);
        // Closing the FILE leaves descriptor 2 open on the file, since dup2 gave it its own
        // reference.
        std::fclose(file);
    }
    ~StderrCapture() { restore(); }

    // A second call, such as the destructor's after an explicit one, skips the swap and only
    // rereads the file.
    QByteArray restore()
    {
        if (m_saved >= 0) {
            // Flushed so everything written during the capture is in the file before it is read
            // back.
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
        QFile file(m_path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private:
    QString m_path;
    int m_saved = -1;
};
}

class TestServiceLog : public QObject
{
    Q_OBJECT

private slots:
    void toSyslog_data();
    void toSyslog();
    void lineBreaksFlattened();
    void stderrWithoutSyslog();

private:
    // Shared by all test functions of the case, so each one uses its own socket file name.
    QTemporaryDir m_dir;
};

void TestServiceLog::toSyslog_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("priority");
    // Facility daemon (3 * 8) plus the severity.
    QTest::newRow("error") << int(ServiceLog::Error) << QByteArray("<27>");
    QTest::newRow("warning") << int(ServiceLog::Warning) << QByteArray("<28>");
    QTest::newRow("success") << int(ServiceLog::Success) << QByteArray("<29>");
    // Information is severity 6: 3 * 8 + 6 = 30.
    QTest::newRow("information") << int(ServiceLog::Information) << QByteArray("<30>");
}

void TestServiceLog::toSyslog()
{
    QFETCH(int, type);
    QFETCH(QByteArray, priority);
    const QString socketPath = m_dir.filePath(QStringLiteral("log"));
    // Every data row binds the same path, so the socket file left by the previous row must go or
    // bind fails.
    QFile::remove(socketPath);
    FakeSyslog syslog(socketPath);
    QVERIFY(syslog.isBound());
    const ServiceLog log(QStringLiteral("pylo-kestrum-db-service"), socketPath);
    QVERIFY(log.logMessage(QStringLiteral("Failed to bind to port 8080"),
                           ServiceLog::MessageType(type)));
    // The bracketed pid is this test process's, since the log is written in-process.
    QCOMPARE(syslog.take(), priority + "pylo-kestrum-db-service[" + QByteArray::number(getpid())
                                + "]: Failed to bind to port 8080");
}

void TestServiceLog::lineBreaksFlattened()
{
    const QString socketPath = m_dir.filePath(QStringLiteral("log2"));
    FakeSyslog syslog(socketPath);
    const ServiceLog log(QStringLiteral("svc"), socketPath);
    // "\n" becomes one space and "\r\n" two, so "two" and "three" end up two spaces apart; the é
    // checks the text arrives as UTF-8.
    QVERIFY(log.logMessage(QStringLiteral("one\ntwo\r\nthree \u00e9"), ServiceLog::Information));
    QVERIFY(syslog.take().endsWith(QStringLiteral("]: one two  three \u00e9").toUtf8()));
}

void TestServiceLog::stderrWithoutSyslog()
{
    // Nothing is bound at "missing", so sending fails and the message falls back to standard
    // error.
    const ServiceLog log(QStringLiteral("svc"), m_dir.filePath(QStringLiteral("missing")));
    StderrCapture capture(m_dir.filePath(QStringLiteral("stderr")));
    const bool sent = log.logMessage(QStringLiteral("ServiceDaemon::processCommand5"),
                                     ServiceLog::Error);
    // Restored before the checks so any failure report goes to the real standard error.
    const QByteArray written = capture.restore();
    QVERIFY(!sent);
    QCOMPARE(written, QByteArray("svc: error: ServiceDaemon::processCommand5\n"));
}

QTEST_GUILESS_MAIN(TestServiceLog)
#include "tst_servicelog.moc"
