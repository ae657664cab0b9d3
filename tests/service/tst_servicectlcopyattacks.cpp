#include "servicecontrol/ServiceControlExitCode.h"
#include "servicecontrol/SettingsOwnerNotice.h"
#include "tests/service/ServiceCtlAttacksFixture.h"
#include "tests/service/ServiceTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>

namespace Exit = ServiceControlExitCode;
using namespace ServiceTestSupport;

// The caller's attempts on root's copies of its settings: a key pair that
// is not its own, an ini swapped while root copies it, sources too large,
// its ini left as it was, a PKEXEC_UID that is no user id.
class TestServiceCtlCopyAttacks : public ServiceCtlAttacksFixture
{
    Q_OBJECT

private slots:
    void foreignKeyPairs_data();
    void foreignKeyPairs();
    void sourcesSwappedDuringTheCopy_data();
    void sourcesSwappedDuringTheCopy();
    void oversizedSources_data();
    void oversizedSources();
    void callersIniIsLeftAsItWas_data();
    void callersIniIsLeftAsItWas();
    void pkexecUidThatIsNoNumber_data();
    void pkexecUidThatIsNoNumber();
};

// The system scope has no key pair yet: the caller's ssl/ offers one that
// is not the caller's. Root takes nothing of it.
// Each also as a copy that takes the settings over from another account,
// which replaces the system scope's pair with the caller's.
void TestServiceCtlCopyAttacks::foreignKeyPairs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("takeover");
    const QList<std::pair<const char *, const char *>> kinds {
        {"key is a link to /etc/shadow", "shadow link"},
        {"ssl is a link to root's folder", "folder link"},
        {"key is root's file", "root file"},
        {"key is a FIFO", "fifo"},
        {"key is a hard link to root's file", "hard link"}};
    for (const auto &[name, kind] : kinds) {
        QTest::newRow(name) << kind << false;
        QTest::addRow("%s, over another account's settings", name) << kind << true;
    }
}

void TestServiceCtlCopyAttacks::foreignKeyPairs()
{
    QFETCH(QString, kind);
    QFETCH(bool, takeover);
    if (takeover) {
        // The service runs with root's settings and key pair.
        QVERIFY(QDir().mkpath(systemScope(QStringLiteral("ssl"))));
        QVERIFY(writeFile(systemScope(QStringLiteral("ssl/my.cert")), "the service's certificate"));
        QVERIFY(writeFile(systemScope(QStringLiteral("ssl/my.key")), "the service's key"));
        QVERIFY(writeFile(m_env->systemRoot() + QLatin1Char('/') + SettingsOwnerNotice::recordName(),
                          "0\n"));
    }
    writeCallerFile(QStringLiteral("pylo_public.ini"), publicIni());
    const QString rootSsl = m_env->root() + QStringLiteral("/rootssl");
    QVERIFY(QDir().mkpath(rootSsl));
    QVERIFY(writeFile(rootSsl + QStringLiteral("/my.cert"), "root's certificate"));
    QVERIFY(writeFile(rootSsl + QStringLiteral("/my.key"), "root's key"));
    const QString ssl = callerPath(QStringLiteral("ssl"));
    if (kind == QLatin1String("folder link")) {
        QVERIFY(QFile::link(rootSsl, ssl));
        giveToCaller(ssl);
    } else {
        QVERIFY(QDir().mkpath(ssl));
        giveToCaller(ssl);
        writeCallerFile(QStringLiteral("ssl/my.cert"), "the caller's certificate");
        const QString key = ssl + QStringLiteral("/my.key");
        if (kind == QLatin1String("shadow link"))
            QVERIFY(QFile::link(QStringLiteral("/etc/shadow"), key));
        else if (kind == QLatin1String("root file"))
            QVERIFY(writeFile(key, "root's key"));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(key).constData(), 0600), 0);
        else
            QCOMPARE(::link(QFile::encodeName(rootSsl + QStringLiteral("/my.key")).constData(),
                            QFile::encodeName(key).constData()),
                     0);
        if (kind != QLatin1String("root file") && kind != QLatin1String("hard link"))
            giveToCaller(key);
    }
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(copy(QStringLiteral("-copy-ini"), &output), Exit::failed);
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY2(output.contains("copy failed") && output.contains("ssl"), output.constData());
    if (takeover) {
        QCOMPARE(readFile(systemScope(QStringLiteral("ssl/my.key"))), QByteArray("the service's key"));
        QCOMPARE(readFile(systemScope(QStringLiteral("ssl/my.cert"))),
                 QByteArray("the service's certificate"));
    } else {
        QVERIFY(!QFileInfo::exists(systemScope(QStringLiteral("ssl/my.key"))));
    }
    QVERIFY(!QFileInfo::exists(systemScope(QStringLiteral("pylo.ini"))));
    QCOMPARE(readFile(rootSsl + QStringLiteral("/my.key")), QByteArray("root's key"));
}

// The swaps of the caller's ini: those of its database are
// tst_servicectldatabaseattacks'.
void TestServiceCtlCopyAttacks::sourcesSwappedDuringTheCopy_data()
{
    addSwapColumns();
    const QString ini = QStringLiteral("pylo_public.ini");
    QTest::newRow("ini and a link") << "-copy-ini" << ini << "pylo.ini" << false;
    QTest::newRow("ini and a FIFO") << "-copy-ini" << ini << "pylo.ini" << true;
    QTest::newRow("setup, ini and a link") << "-setup" << ini << "pylo.ini" << false;
}

void TestServiceCtlCopyAttacks::sourcesSwappedDuringTheCopy() { copiesWhileTheSourceIsSwapped(); }

void TestServiceCtlCopyAttacks::oversizedSources_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("source");
    QTest::addColumn<qint64>("size");
    QTest::newRow("512 MB ini") << "-copy-ini" << "pylo_public.ini" << qint64(512) * 1024 * 1024;
    QTest::newRow("ini one byte over 1 MiB") << "-copy-ini" << "pylo_public.ini" << qint64(1024 * 1024 + 1);
    QTest::newRow("database over 2 GiB") << "-copy-db" << "data.db" << qint64(2) * 1024 * 1024 * 1024 + 1;
}

// Refused on their size before a byte is read (the size the file holds is
// only known then): root's memory stays small.
void TestServiceCtlCopyAttacks::oversizedSources()
{
    QFETCH(QString, option);
    QFETCH(QString, source);
    QFETCH(qint64, size);
    writeCallerFile(QStringLiteral("pylo_public.ini"), publicIni());
    QFile file(callerPath(source));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(size));
    file.close();
    giveToCaller(callerPath(source));
    QByteArray output;
    QCOMPARE(copy(option, &output), Exit::failed);
    QVERIFY2(output.contains("larger than"), output.constData());
    QVERIFY2(output.contains("it holds " + QByteArray::number(size)), output.constData());
    struct rusage usage {};
    QCOMPARE(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    // ru_maxrss in KiB: the largest child so far.
    QVERIFY2(usage.ru_maxrss < 200 * 1024, qPrintable(QString::number(usage.ru_maxrss)));
    QVERIFY(!QFileInfo::exists(systemScope(source == QLatin1String("data.db") ? source : QStringLiteral("pylo.ini"))));
}

// Root only reads the caller's folder: the caller's ini is exactly as it
// was, the caller's own, after a copy and after one that was refused for
// a missing secret.
void TestServiceCtlCopyAttacks::callersIniIsLeftAsItWas_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("expected");
    QTest::newRow("complete, -copy-ini") << "-copy-ini" << publicIni() << Exit::done;
    QTest::newRow("complete, -setup") << "-setup" << publicIni() << Exit::done;
    QTest::newRow("no secrets, -copy-ini") << "-copy-ini" << QByteArray("[listener]\nport=8123\n") << Exit::failed;
    QTest::newRow("no salt, -setup") << "-setup"
                                     << QByteArray("[System]\nPrivateUserPassword=Aaaaaaaaaaaaaaaaaaaaaaa1\n"
                                                   "DirectoryUserPassword=Bbbbbbbbbbbbbbbbbbbbbbb2\n")
                                     << Exit::failed;
}

void TestServiceCtlCopyAttacks::callersIniIsLeftAsItWas()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, ini);
    QFETCH(int, expected);
    writeCallerFile(QStringLiteral("pylo_public.ini"), ini);
    QVERIFY(QFile::setPermissions(callerPath(QStringLiteral("pylo_public.ini")), QFile::ReadOwner | QFile::WriteOwner));
    const QFileInfo before(callerPath(QStringLiteral("pylo_public.ini")));
    const QStringList entriesBefore = QDir(m_env->publicDir()).entryList(QDir::AllEntries | QDir::Hidden);
    QThread::msleep(20);
    QByteArray output;
    QCOMPARE(copy(option, &output), expected);
    if (expected != Exit::done)
        QVERIFY2(output.contains("System/CredentialSalt"), output.constData());
    const QFileInfo after(callerPath(QStringLiteral("pylo_public.ini")));
    QCOMPARE(readFile(after.filePath()), ini);
    QCOMPARE(after.ownerId(), m_caller->uid());
    QCOMPARE(after.groupId(), m_caller->gid());
    QCOMPARE(after.permissions(), before.permissions());
    QCOMPARE(after.lastModified(), before.lastModified());
    QCOMPARE(QDir(m_env->publicDir()).entryList(QDir::AllEntries | QDir::Hidden), entriesBefore);
    if (expected == Exit::done)
        QCOMPARE(QSettings(systemScope(QStringLiteral("pylo.ini")), QSettings::IniFormat)
                     .value(QStringLiteral("listener/port"))
                     .toInt(),
                 8123);
}

void TestServiceCtlCopyAttacks::pkexecUidThatIsNoNumber_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("letters") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("number and letters") << "1000abc";
    QTest::newRow("negative") << "-1";
    QTest::newRow("leading space") << " 1000";
    QTest::newRow("no user (uid_t -1)") << "4294967295";
    QTest::newRow("beyond uid_t") << "99999999999";
}

// A PKEXEC_UID that is no plain user id is refused before anything is read;
// it never counts as root's (whose complete ini would be copied).
void TestServiceCtlCopyAttacks::pkexecUidThatIsNoNumber()
{
    QFETCH(QString, value);
    const QString rootPublic = m_env->root() + QStringLiteral("/rootpublic");
    QVERIFY(QDir().mkpath(rootPublic));
    QVERIFY(writeFile(rootPublic + QStringLiteral("/pylo_public.ini"), publicIni()));
    m_callerEnvironment.insert(QStringLiteral("PKEXEC_UID"), value);
    for (const QString &option : {QStringLiteral("-copy-ini"), QStringLiteral("-copy-db"), QStringLiteral("-setup"),
                                  QStringLiteral("-apply")}) {
        QByteArray output;
        QCOMPARE(servicectl(realServicectl, {option, rootPublic}, &output), Exit::notPermitted);
        QVERIFY2(output.contains("not a user id"), output.constData());
        QVERIFY(!QFileInfo::exists(systemScope(QStringLiteral("pylo.ini"))));
    }
}

QTEST_GUILESS_MAIN(TestServiceCtlCopyAttacks)
#include "tst_servicectlcopyattacks.moc"
