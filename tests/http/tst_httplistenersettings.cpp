/*
 * Checks how HttpListenerSettings::fromSettings reads the "listener" group of an INI file. It
 * covers defaults for missing keys, how numeric text is trimmed, rejected or capped, how host and
 * port are parsed, and how SSL file names resolve against the INI's own folder. Each test writes
 * its keys through writeIni into one QTemporaryDir shared by the whole class. It then reads them
 * back through read, which opens the same group before handing the QSettings to fromSettings. The
 * last test builds a real HttpListener from such a group to show that the settings are enough to
 * listen.
 */
#include "http/HttpListener.h"
#include "http/HttpListenerSettings.h"
#include "http/HttpRequestHandler.h"
#include "tests/support/TestCertificate.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A handler whose service does nothing. The listener test needs a handler object, but it sends no
// request.
class NoHandler : public HttpRequestHandler
{
public:
    void service(HttpRequest &, HttpResponse &) override {}
};
}

class TestHttpListenerSettings : public QObject
{
    Q_OBJECT

private:
    // Holds every INI file written by the tests. The default SSL paths are expected under this
    // folder, so the INI files must sit directly in it.
    QTemporaryDir m_dir;

    // Opens the file without clearing it, so keys written earlier under the same name stay. The
    // numbers rows reuse one file, but each row sets both of its keys, so nothing carries over
    // between rows.
    QString writeIni(const QString &name, const QVariantMap &listenerKeys)
    {
        const QString path = m_dir.filePath(name);
        QSettings ini(path, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("listener"));
        for (auto it = listenerKeys.cbegin(); it != listenerKeys.cend(); ++it)
            ini.setValue(it.key(), it.value());
        ini.endGroup();
        // Flushes the keys to disk before the path is handed out, so the separate QSettings in
        // read sees them.
        ini.sync();
        return path;
    }

    // Entering the group first lets fromSettings read keys without a prefix. fromSettings also
    // gets the file's location from this object, which is why the default SSL files resolve inside
    // m_dir.
    HttpListenerSettings read(const QString &iniPath)
    {
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("listener"));
        return HttpListenerSettings::fromSettings(ini);
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // A group with no keys must give every default.
    void defaultsForAnEmptyGroup()
    {
        const QString ini = writeIni(QStringLiteral("empty.ini"), {});
        const HttpListenerSettings settings = read(ini);
        QVERIFY(settings.host.isEmpty());
        QCOMPARE(settings.port, 8080);
        QCOMPARE(settings.maxThreads, 100);
        QCOMPARE(settings.readTimeout, 60000);
        QCOMPARE(settings.headerTimeout, 10000);
        QCOMPARE(settings.bodyTimeout, 120000);
        QCOMPARE(settings.maxConnections, 4000);
        QCOMPARE(settings.maxConnectionsPerPeer, 128);
        QCOMPARE(settings.maxRequestSize, qint64(128000));
        QCOMPARE(settings.maxMultiPartSize, qint64(10000000));
        // Relative default names resolve beside the INI file, not against the working directory.
        QCOMPARE(settings.sslKeyFile, m_dir.filePath(QStringLiteral("ssl/my.key")));
        QCOMPARE(settings.sslCertFile, m_dir.filePath(QStringLiteral("ssl/my.cert")));
    }

    // The same text goes to a 64-bit key and an int key. Blanks are trimmed. Empty, zero, negative
    // and non-numeric text fall back to the defaults 128000 and 100. In "beyond int", 99999999999
    // is larger than 2147483647, so the int key is capped at the int maximum while the 64-bit key
    // keeps the full value.
    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("requestSize");
        QTest::addColumn<int>("threads");
        QTest::newRow("plain") << QStringLiteral("2000") << qint64(2000) << 2000;
        QTest::newRow("blanks") << QStringLiteral(" 300 ") << qint64(300) << 300;
        QTest::newRow("empty") << QString() << qint64(128000) << 100;
        QTest::newRow("zero") << QStringLiteral("0") << qint64(128000) << 100;
        QTest::newRow("negative") << QStringLiteral("-5") << qint64(128000) << 100;
        QTest::newRow("not a number") << QStringLiteral("12k") << qint64(128000) << 100;
        QTest::newRow("beyond int") << QStringLiteral("99999999999") << qint64(99999999999)
                                    << std::numeric_limits<int>::max();
    }

    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(qint64, requestSize);
        QFETCH(int, threads);
        const QString ini = writeIni(QStringLiteral("numbers.ini"),
                                     {{QStringLiteral("maxRequestSize"), text},
                                      {QStringLiteral("maxThreads"), text}});
        const HttpListenerSettings settings = read(ini);
        QCOMPARE(settings.maxRequestSize, requestSize);
        QCOMPARE(settings.maxThreads, threads);
    }

    // headerTimeout 2500 is taken as written. A bodyTimeout of 0 falls back to its default 120000,
    // as zero does for the other numbers. The non-numeric "many" falls back to 128.
    void connectionLimitsAndDeadlines()
    {
        const QString ini = writeIni(QStringLiteral("limits.ini"),
                                     {{QStringLiteral("headerTimeout"), QStringLiteral("2500")},
                                      {QStringLiteral("bodyTimeout"), QStringLiteral("0")},
                                      {QStringLiteral("maxConnections"), QStringLiteral("900")},
                                      {QStringLiteral("maxConnectionsPerPeer"),
                                       QStringLiteral("many")}});
        const HttpListenerSettings settings = read(ini);
        QCOMPARE(settings.headerTimeout, 2500);
        QCOMPARE(settings.bodyTimeout, 120000);
        QCOMPARE(settings.maxConnections, 900);
        QCOMPARE(settings.maxConnectionsPerPeer, 128);
    }

    // The host is trimmed of blanks. A non-numeric port gives -1 rather than the default 8080,
    // unlike the other numbers, which fall back to their defaults.
    void portAndHost()
    {
        QString ini = writeIni(QStringLiteral("port.ini"),
                               {{QStringLiteral("port"), QStringLiteral("9443")},
                                {QStringLiteral("host"), QStringLiteral(" 127.0.0.1 ")}});
        QCOMPARE(read(ini).port, 9443);
        QCOMPARE(read(ini).host, QStringLiteral("127.0.0.1"));
        ini = writeIni(QStringLiteral("badport.ini"),
                       {{QStringLiteral("port"), QStringLiteral("http")}});
        QCOMPARE(read(ini).port, -1);
    }

    // An absolute name is kept unchanged. "../c.pem" is joined to the INI's folder and cleaned, so
    // it points into the parent of m_dir.
    void absoluteFileNamesStay()
    {
        const QString key = m_dir.filePath(QStringLiteral("elsewhere/k.pem"));
        const QString ini = writeIni(QStringLiteral("abs.ini"),
                                     {{QStringLiteral("sslKeyFile"), key},
                                      {QStringLiteral("sslCertFile"), QStringLiteral("../c.pem")}});
        const HttpListenerSettings settings = read(ini);
        QCOMPARE(settings.sslKeyFile, key);
        QCOMPARE(settings.sslCertFile, QDir::cleanPath(m_dir.path() + QStringLiteral("/../c.pem")));
    }

    // A listener built from an ini whose key and certificate sit in an ssl
    // folder beside it, named relatively, as installed.
    void listensWithFilesBesideTheIni()
    {
        // A separate folder is used, so the only ssl folder beside this INI is the generated one.
        QTemporaryDir install;
        TestCertificate certificate;
        // The INI sets no SSL keys, so the listener falls back to the default names under this ssl
        // folder.
        QVERIFY2(certificate.generate(install.filePath(QStringLiteral("ssl"))),
                 qPrintable(certificate.errorText()));
        const QString iniPath = install.filePath(QStringLiteral("pylo_public.ini"));
        {
            QSettings ini(iniPath, QSettings::IniFormat);
            ini.beginGroup(QStringLiteral("listener"));
            ini.setValue(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
            // Port 0 asks the operating system for any free port, so the test never clashes with a
            // port already in use.
            ini.setValue(QStringLiteral("port"), QStringLiteral("0"));
        }
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("listener"));
        NoHandler handler;
        HttpListener listener(HttpListenerSettings::fromSettings(ini), &handler);
        QVERIFY(listener.isListening());
        // A non-zero port shows the socket was really bound to an assigned port.
        QVERIFY(listener.port() != 0);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestHttpListenerSettings)
#include "tst_httplistenersettings.moc"
