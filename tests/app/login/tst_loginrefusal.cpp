#include "tests/app/login/LoginDialogDriver.h"
#include "tests/app/ServiceChildFixture.h"

#include "app/login/BackendLoginHandler.h"
#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/watch/ProcessChecker.h"
#include "common/ConfigHandler.h"
#include "restclient/CurlReqManager.h"
#include "servicecontrol/CopiedSettingsDigest.h"
#include "servicecontrol/SettingsOwnerNotice.h"
#include "tests/support/ReadableWidgets.h"
#include "tests/support/TestCertificate.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace {
constexpr int kWait = ServiceChildFixture::kWait;
// An account that is not the test's (unless the test runs as nobody).
constexpr uid_t kOtherAccount = 65534;
const QString kOwnPassword = QStringLiteral("Gggggggggggggggggggggg7");

// The whole rich text within the label: nothing of it hidden under the
// button below.
bool fitsItsLabel(const QLabel *label)
{
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setHtml(label->text());
    document.setTextWidth(label->contentsRect().width());
    return document.size().height() <= label->contentsRect().height();
}
}

// The login dialog's status page for a service that refuses this program's
// private user: the real PyloDBService in the foreground on its public
// folder, the management program on a folder of its own whose private
// password differs. The page names the cause the settings' copies tell,
// with the step that mends it, and tests the private user again by itself:
// once the password it sends is the service's, it turns into the login.
class TestLoginRefusal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void statusPageNamesTheCause_data();
    void statusPageNamesTheCause();
    void statusPageTurnsIntoTheLoginOnceAccepted();

private:
    QString ownIni() const { return m_ownPublic + QStringLiteral("/pylo_public.ini"); }
    QString ownerRecord() const
    {
        return ConfigHandler::systemRootPath() + QLatin1Char('/') + SettingsOwnerNotice::recordName();
    }
    bool setOwnPassword(const QString &password);
    bool trust(const QString &certificate);

    ServiceChildFixture m_service;
    QTemporaryDir m_files;
    QString m_ownPublic;
    QString m_servicePassword;
    QString m_serviceCertificate;
    TestCertificate m_otherCertificate;
};

void TestLoginRefusal::initTestCase()
{
    QVERIFY(m_files.isValid());
    QVERIFY2(m_service.start(), m_service.process().output().constData());
    m_servicePassword = SystemSettings::privateUserPassword();
    QVERIFY(!m_servicePassword.isEmpty());
    m_ownPublic = m_files.filePath(QStringLiteral("own"));
    QVERIFY(QDir().mkpath(m_ownPublic));
    QVERIFY(QFile::copy(ConfigHandler::path(false), ownIni()));
    qputenv("PUBLIC", QFile::encodeName(m_ownPublic));
    QCOMPARE(ConfigHandler::path(false), ownIni());
    QVERIFY(setOwnPassword(kOwnPassword));
    QVERIFY(QDir().mkpath(ConfigHandler::systemRootPath()));
    m_serviceCertificate = ServiceCertificateTrust::certificatePath();
    QVERIFY(m_otherCertificate.generate(m_files.path(), QStringLiteral("other")));
}

void TestLoginRefusal::cleanupTestCase()
{
    CurlReqManager::shutdown();
    QCOMPARE(m_service.process().stop(), 0);
}

void TestLoginRefusal::cleanup()
{
    QFile::remove(ownerRecord());
    QFile::remove(ownIni() + QStringLiteral(".copied"));
    QVERIFY(setOwnPassword(kOwnPassword));
    QVERIFY(trust(m_serviceCertificate));
    BackendLoginHandler::instance()->connectionTester()->reset();
}

// The management program trusts `certificate` as the service's from now on.
bool TestLoginRefusal::trust(const QString &certificate)
{
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ownIni());
    ini->setValue(QStringLiteral("listener/sslCertFile"), certificate);
    return ConfigHandler::syncSettings(*ini) && ServiceCertificateTrust::install();
}

bool TestLoginRefusal::setOwnPassword(const QString &password)
{
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ownIni());
    ini->setValue(QStringLiteral("System/PrivateUserPassword"), password);
    return ConfigHandler::syncSettings(*ini);
}

void TestLoginRefusal::statusPageNamesTheCause_data()
{
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("otherCertificate");
    QTest::addColumn<bool>("changedSinceCopy");
    QTest::addColumn<QStringList>("fragments");
    const struct passwd *other = ::getpwuid(kOtherAccount);
    const QString otherName =
        other ? QString::fromLocal8Bit(other->pw_name) : QString::number(kOtherAccount);
    QTest::newRow("different public folders")
        << false << false << false
        << QStringList {"refused this program's private user: the two use different public "
                        "folders",
                        "System/PrivateUserPassword"};
    QTest::newRow("password not copied")
        << false << false << true
        << QStringList {"refused this program's private user: ",
                        "was changed after its last copy to the service",
                        "Open the service controller with Configure DB Service below and press "
                        "Apply to copy it."};
    const QStringList otherAccounts {"This account cannot use the DB Service at ",
                                     SettingsOwnerNotice::runsWithText(otherName),
                                     "Open the service controller with Configure DB Service below "
                                     "and press Apply to have it run with this account's settings"};
    QTest::newRow("another account's settings") << true << false << true << otherAccounts;
    // As after another account's Apply: the service presents that account's
    // certificate, which this account's program does not trust.
    QTest::newRow("another account's settings and certificate")
        << true << true << false << otherAccounts;
}

void TestLoginRefusal::statusPageNamesTheCause()
{
    QFETCH(bool, otherOwner);
    QFETCH(bool, otherCertificate);
    QFETCH(bool, changedSinceCopy);
    QFETCH(QStringList, fragments);
    if (otherOwner && ::getuid() == kOtherAccount)
        QSKIP("The test runs as the account that stands for another one");
    if (otherCertificate)
        QVERIFY(trust(m_otherCertificate.certFile()));
    const CopiedSettingsDigest digest(ownIni());
    QVERIFY(digest.record(changedSinceCopy ? QByteArray(64, '0') : digest.current()));
    if (otherOwner) {
        QFile record(ownerRecord());
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write(QByteArray::number(kOtherAccount) + '\n');
    }

    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    dialog.initLoginPage();
    // A service controller that runs on the machine meanwhile is not this
    // test's: the page is looked at as without one.
    QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, false));
    QVERIFY2(QTest::qWaitFor([&] { return message->text().contains(fragments.first()); }, kWait),
             qPrintable(message->text()));
    QTRY_COMPARE(driver.page(), QStringLiteral("pgConnectionStatus"));
    for (const QString &fragment : fragments)
        QVERIFY2(message->text().contains(fragment.toHtmlEscaped()), qPrintable(message->text()));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(fitsItsLabel(message));
    const QStringList unreadable = ReadableWidgets::unreadable(&dialog);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));
}

// Refused, the page tests again by itself; the copy that gives it the
// service's password (here: the password written into its own ini) turns
// it into the login without a click.
void TestLoginRefusal::statusPageTurnsIntoTheLoginOnceAccepted()
{
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    dialog.initLoginPage();
    QVERIFY2(QTest::qWaitFor(
                 [&] { return message->text().contains(QStringLiteral("private user")); }, kWait),
             qPrintable(message->text()));
    QTRY_COMPARE(driver.page(), QStringLiteral("pgConnectionStatus"));

    QVERIFY(setOwnPassword(m_servicePassword));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return driver.page() == QLatin1String("pgCreatePowerUser")
                            || driver.page() == QLatin1String("pgMain");
                 },
                 kWait),
             qPrintable(driver.page() + QLatin1Char(' ') + message->text()));
}

QTEST_MAIN(TestLoginRefusal)
#include "tst_loginrefusal.moc"
