/*
 * Drives the preference page in local mode against a real ini through ConfigHandler, with message
 * boxes and process starts caught by ScriptedDialogs and LaunchRecorder instead of shown or run.
 * Each test starts from the same stored state, written in init before a fresh page is built and
 * loaded. Tests act on the page's widgets by object name, then read the ini back key by key
 * through config() or as raw bytes. A directory-login change asks for a restart and, once
 * confirmed, starts this same program. Other changes save silently and close the page, while
 * Cancel, a refused write and an out-of-range port must leave the file as it was.
 */
#include "LocalModeFixture.h"

#include "app/pages/preference.h"

#include "tests/support/LaunchRecorder.h"
#include "tests/support/ScriptedDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <memory>

namespace {
QString config(int key) { return ConfigHandler::instance()->value(key); }

bool setConfig(int key, const QString &value) { return ConfigHandler::instance()->setValue(key, value); }

// Raw bytes of the local ini, or an empty array when it cannot be opened; comparing two reads
// shows whether anything at all was written in between.
QByteArray iniContent()
{
    QFile ini(ConfigHandler::path(false));
    return ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
}
}

// The preference page in local mode: what it shows of the ini and what it
// writes back.
class TestPreference : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsTheStoredSettings();
    void directoryChangeAsksForARestart_data();
    void directoryChangeAsksForARestart();
    void intervalChangeIsSavedWithoutRestart();
    void directoryKeysStayWhileTheDirectoryLoginIsOff();
    void typedUrlIsStoredAsTyped();
    void unlistedIntervalIsStoredAsTheDefault();
    void serverUrlFollowsThePort_data();
    void serverUrlFollowsThePort();
    void cancelLeavesTheSettingsAndTheNextLoadShowsThem();
    void failedWriteIsReported();
    void portOutsideTheRangeIsLeftAlone();

private:
    template <typename Widget>
    Widget *child(const char *name) const
    {
        // Null when no child has that object name; the tests use the result directly, so every
        // name must match the page's form.
        return m_page->findChild<Widget *>(QLatin1String(name));
    }
    void storeDirectory(bool enabled, const QString &port, const QString &url);

    // Started once for the whole test case; init then rewrites every key the tests read, so the
    // tests do not depend on each other's writes.
    LocalModeFixture m_local;
    QueueTest::Log m_log;
    // Created before the page in init and freed after it in cleanup, so they exist for the page's
    // whole life.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<LaunchRecorder> m_launches;
    std::unique_ptr<preference> m_page;
};

void TestPreference::initTestCase()
{
    // A failure here skips every test in the class, since none can run without the local setup.
    QVERIFY(m_local.start(&m_log));
}

void TestPreference::init()
{
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_launches = std::make_unique<LaunchRecorder>();
    QVERIFY(setConfig(ConfigHandlerKey::port, QStringLiteral("8443")));
    QVERIFY(setConfig(ConfigHandlerKey::DaemonClientSessionExpireInterval, QStringLiteral("60000")));
    storeDirectory(false, QStringLiteral("389"), QStringLiteral("ldap://old.test"));
    m_page = std::make_unique<preference>();
    m_page->show();
    // Zero is the result every test expects to start from; tests that change the ini afterwards
    // call loadSettings again themselves.
    QCOMPARE(m_page->loadSettings(), 0);
}

void TestPreference::cleanup()
{
    // Reverse of the order in init.
    m_page.reset();
    m_launches.reset();
    m_dialogs.reset();
}

void TestPreference::storeDirectory(bool enabled, const QString &port, const QString &url)
{
    // A failing check here marks the test failed and returns from this helper only. The query base
    // and auto-login are set to the same fixed values whatever the arguments.
    QVERIFY(setConfig(ConfigHandlerKey::EnableAdCert, enabled ? "True" : "False"));
    QVERIFY(setConfig(ConfigHandlerKey::AdServerPort, port));
    QVERIFY(setConfig(ConfigHandlerKey::AdServerUrl, url));
    QVERIFY(setConfig(ConfigHandlerKey::AdServerQueryBase, QStringLiteral("dc=old,dc=test")));
    QVERIFY(setConfig(ConfigHandlerKey::EnableAdAutoLogin, QStringLiteral("False")));
}

void TestPreference::showsTheStoredSettings()
{
    QVERIFY(child<QGroupBox>("gbServer")->isVisible());
    QVERIFY(child<QGroupBox>("gbMsAdAuth")->isVisible());
    QVERIFY(!child<QGroupBox>("gbServiceConfig")->isVisible());
    QVERIFY(!child<QGroupBox>("gbLanguage")->isVisible());
    QCOMPARE(child<QSpinBox>("sbListeningPort")->value(), 8443);
    QVERIFY(child<QSpinBox>("sbListeningPort")->isReadOnly());
    QVERIFY(!child<QPushButton>("btnResetSessionExpireInterval")->isEnabled());
    QVERIFY(!child<QCheckBox>("cbEnableAD")->isChecked());
    QVERIFY(!child<QWidget>("wgAdParams")->isVisible());
    // The main frame is 290 pixels with the directory login off; turning it on below grows it by
    // 110 to 400, and the advanced options add 70 more, to 470.
    QCOMPARE(child<QFrame>("frmMain")->height(), 290);

    // Written under the open page and then reloaded, to show the page follows the ini and not only
    // its own clicks.
    storeDirectory(true, QStringLiteral("636"), QStringLiteral("ldaps://dir.test"));
    m_page->loadSettings();
    QVERIFY(child<QWidget>("wgAdParams")->isVisible());
    QCOMPARE(child<QComboBox>("cbServerPort")->currentText(), QStringLiteral("636"));
    QCOMPARE(child<QLineEdit>("leServerUrl")->text(), QStringLiteral("ldaps://dir.test"));
    QCOMPARE(child<QLineEdit>("leQueryBase")->text(), QStringLiteral("dc=old,dc=test"));
    QCOMPARE(child<QFrame>("frmMain")->height(), 400);
    child<QCheckBox>("cbAdvancedOpt")->click();
    QVERIFY(child<QWidget>("wgAdvancedOpt")->isVisible());
    QCOMPARE(child<QFrame>("frmMain")->height(), 470);
    // The directory service account is neither stored nor pre-filled, and
    // the connection test is not offered.
    QVERIFY(child<QLineEdit>("leUserName")->text().isEmpty());
    QVERIFY(child<QLineEdit>("lePassword")->text().isEmpty());
    QVERIFY(!child<QPushButton>("btnTestConn")->isVisible());
}

void TestPreference::directoryChangeAsksForARestart_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::newRow("confirmed") << QMessageBox::Ok;
    QTest::newRow("declined") << QMessageBox::Cancel;
}

void TestPreference::directoryChangeAsksForARestart()
{
    QFETCH(QMessageBox::StandardButton, answer);
    const QByteArray before = iniContent();
    // The stored login is off, so one click turns it on and shows the directory fields.
    child<QCheckBox>("cbEnableAD")->click();
    QCOMPARE(child<QFrame>("frmMain")->height(), 400);
    // Index 1 is the port stored as 636 on confirmation; index 0 is 389.
    child<QComboBox>("cbServerPort")->setCurrentIndex(1);
    child<QLineEdit>("leServerUrl")->setText(QStringLiteral("dir.example.test"));
    child<QLineEdit>("leQueryBase")->setText(QStringLiteral("ou=staff,dc=example,dc=test"));
    // Flips auto-login from the stored False, so the True checked below comes from the page.
    child<QCheckBox>("cbAutoLogin")->click();
    // Queues the answer the next message box gets instead of showing it.
    m_dialogs->answerBoxes({answer});
    child<QPushButton>("btnOk")->click();

    // Exactly one question, with both buttons offered.
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const ScriptedDialogs::Box box = m_dialogs->boxes().first();
    QCOMPARE(box.title, QStringLiteral("Pylo DB Server"));
    QCOMPARE(box.text, QStringLiteral("You must restart the program to apply these changes."));
    QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    // Declined: the ini is byte for byte as before, nothing is started, and the page stays open
    // for more edits.
    if (answer == QMessageBox::Cancel) {
        QCOMPARE(iniContent(), before);
        QVERIFY(m_launches->starts().isEmpty());
        QVERIFY(m_page->isVisible());
        return;
    }
    QCOMPARE(config(ConfigHandlerKey::EnableAdCert), QStringLiteral("True"));
    QCOMPARE(config(ConfigHandlerKey::AdServerPort), QStringLiteral("636"));
    // As typed: the port chooses the transport.
    QCOMPARE(config(ConfigHandlerKey::AdServerUrl), QStringLiteral("dir.example.test"));
    QCOMPARE(config(ConfigHandlerKey::AdServerQueryBase), QStringLiteral("ou=staff,dc=example,dc=test"));
    QCOMPARE(config(ConfigHandlerKey::EnableAdAutoLogin), QStringLiteral("True"));
    // The server port was not touched and keeps its value.
    QCOMPARE(config(ConfigHandlerKey::port), QStringLiteral("8443"));
    // Confirmed: one start of this program itself; canonical paths make the comparison hold
    // through symbolic links and relative parts.
    QCOMPARE(m_launches->starts().size(), 1);
    QCOMPARE(QFileInfo(m_launches->starts().first().program).canonicalFilePath(),
             QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}

// The clean-up interval is read by the server at the next start anyway:
// no question, no restart.
void TestPreference::intervalChangeIsSavedWithoutRestart()
{
    auto *intervals = child<QComboBox>("cbSessionExpireInterval");
    // Index 3 is stored as 1800000; the reset button turns on because this differs from the
    // default at index 0.
    intervals->setCurrentIndex(3);
    QVERIFY(child<QPushButton>("btnResetSessionExpireInterval")->isEnabled());
    child<QPushButton>("btnOk")->click();
    QVERIFY(m_dialogs->boxes().isEmpty());
    QVERIFY(m_launches->starts().isEmpty());
    QCOMPARE(config(ConfigHandlerKey::DaemonClientSessionExpireInterval), QStringLiteral("1800000"));
    QCOMPARE(config(ConfigHandlerKey::EnableAdCert), QStringLiteral("False"));
    // OK closes the page once the settings are saved.
    QVERIFY(!m_page->isVisible());

    // A reload shows the saved index again; reset then returns to index 0, the 60000 stored in
    // init, and disables itself.
    m_page->loadSettings();
    QCOMPARE(intervals->currentIndex(), 3);
    child<QPushButton>("btnResetSessionExpireInterval")->click();
    QCOMPARE(intervals->currentIndex(), 0);
    QVERIFY(!child<QPushButton>("btnResetSessionExpireInterval")->isEnabled());
}

// Without a directory login the page has no directory settings to store:
// the ones in the ini (none at all, here) stay as they are.
void TestPreference::directoryKeysStayWhileTheDirectoryLoginIsOff()
{
    // An empty URL and port 3269 are written straight to the ini; with the login off, OK must
    // write neither over.
    QVERIFY(setConfig(ConfigHandlerKey::AdServerUrl, QString()));
    QVERIFY(setConfig(ConfigHandlerKey::AdServerPort, QStringLiteral("3269")));
    m_page->loadSettings();
    child<QPushButton>("btnOk")->click();
    QVERIFY(m_dialogs->boxes().isEmpty());
    QCOMPARE(config(ConfigHandlerKey::AdServerUrl), QString());
    QCOMPARE(config(ConfigHandlerKey::AdServerPort), QStringLiteral("3269"));
    QCOMPARE(config(ConfigHandlerKey::EnableAdCert), QStringLiteral("False"));
}

// A typed "ldaps://" URL with the port 389 (StartTLS) keeps its scheme.
void TestPreference::typedUrlIsStoredAsTyped()
{
    child<QCheckBox>("cbEnableAD")->click();
    // Index 0 is port 389. The URL is typed after the port is chosen, since a port change rewrites
    // the URL's scheme and would replace the typed one.
    child<QComboBox>("cbServerPort")->setCurrentIndex(0);
    child<QLineEdit>("leServerUrl")->setText(QStringLiteral("ldaps://dir.example.test"));
    m_dialogs->answerBoxes({QMessageBox::Ok});
    child<QPushButton>("btnOk")->click();
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(config(ConfigHandlerKey::AdServerUrl), QStringLiteral("ldaps://dir.example.test"));
    QCOMPARE(config(ConfigHandlerKey::AdServerPort), QStringLiteral("389"));
}

void TestPreference::unlistedIntervalIsStoredAsTheDefault()
{
    // 120000 is none of the listed intervals: the combo falls back to index 0, yet the reset
    // button is enabled because the stored value differs from the default. OK then writes 60000.
    QVERIFY(setConfig(ConfigHandlerKey::DaemonClientSessionExpireInterval, QStringLiteral("120000")));
    m_page->loadSettings();
    QCOMPARE(child<QComboBox>("cbSessionExpireInterval")->currentIndex(), 0);
    QVERIFY(child<QPushButton>("btnResetSessionExpireInterval")->isEnabled());
    child<QPushButton>("btnOk")->click();
    QCOMPARE(config(ConfigHandlerKey::DaemonClientSessionExpireInterval), QStringLiteral("60000"));
}

void TestPreference::serverUrlFollowsThePort_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("expected");
    // Index 1 gives the ldaps scheme and index 0 the ldap scheme; a missing scheme is added and
    // inner spaces are dropped.
    QTest::newRow("plain to ssl") << "ldap://dir.test" << 1 << "ldaps://dir.test";
    QTest::newRow("ssl to plain") << "ldaps://dir.test" << 0 << "ldap://dir.test";
    QTest::newRow("no scheme, ssl") << "dir.test" << 1 << "ldaps://dir.test";
    QTest::newRow("no scheme, plain") << "dir.test" << 0 << "ldap://dir.test";
    QTest::newRow("spaces removed") << " ldap:// dir .test " << 0 << "ldap://dir.test";
    QTest::newRow("capital scheme kept") << "LDAP://dir.test" << 1 << "ldaps://LDAP://dir.test";
}

void TestPreference::serverUrlFollowsThePort()
{
    QFETCH(QString, url);
    QFETCH(int, port);
    QFETCH(QString, expected);
    child<QLineEdit>("leServerUrl")->setText(url);
    // The slot is called directly, so the URL is rewritten even when the combo already shows that
    // index and would emit no signal.
    m_page->on_cbServerPort_currentIndexChanged(port);
    QCOMPARE(child<QLineEdit>("leServerUrl")->text(), expected);
}

void TestPreference::cancelLeavesTheSettingsAndTheNextLoadShowsThem()
{
    const QByteArray before = iniContent();
    child<QCheckBox>("cbEnableAD")->click();
    child<QLineEdit>("leServerUrl")->setText(QStringLiteral("ldap://abandoned.test"));
    // Three edits at once: the login, the URL and the interval at index 5.
    child<QComboBox>("cbSessionExpireInterval")->setCurrentIndex(5);
    child<QPushButton>("btnCancel")->click();
    QVERIFY(!m_page->isVisible());
    QVERIFY(m_dialogs->boxes().isEmpty());
    // Cancel closes without a question and writes nothing.
    QCOMPARE(iniContent(), before);

    // The next load shows the stored state, not the abandoned edits.
    m_page->loadSettings();
    QVERIFY(!child<QCheckBox>("cbEnableAD")->isChecked());
    QCOMPARE(child<QLineEdit>("leServerUrl")->text(), QStringLiteral("ldap://old.test"));
    QCOMPARE(child<QComboBox>("cbSessionExpireInterval")->currentIndex(), 0);
}

// A settings file that cannot be written must not pass for saved.
void TestPreference::failedWriteIsReported()
{
    const QString path = ConfigHandler::path(false);
    const QByteArray saved = iniContent();
    // A directory put where the ini was makes the write fail.
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkdir(path));
    child<QComboBox>("cbSessionExpireInterval")->setCurrentIndex(2);
    child<QPushButton>("btnOk")->click();
    // The ini is restored before any check, because a failing check returns at once and would
    // leave the directory there for the tests that follow.
    QVERIFY(QDir().rmdir(path));
    QFile ini(path);
    QVERIFY(ini.open(QIODevice::WriteOnly) && ini.write(saved) == saved.size());
    ini.close();

    // One message reports the failure, and the page stays open so the edits are not lost.
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(m_dialogs->boxes().first().text, QStringLiteral("The settings could not be saved."));
    QVERIFY(m_page->isVisible());
}

// The port cannot be edited here: one the spin box cannot show must not
// count as a change, nor be replaced by what the box shows.
void TestPreference::portOutsideTheRangeIsLeftAlone()
{
    // 80 is stored as the port though the spin box cannot show it; OK with no other change asks
    // nothing, starts nothing and leaves 80 in the ini.
    QVERIFY(setConfig(ConfigHandlerKey::port, QStringLiteral("80")));
    m_page->loadSettings();
    child<QPushButton>("btnOk")->click();
    QVERIFY(m_dialogs->boxes().isEmpty());
    QVERIFY(m_launches->starts().isEmpty());
    QCOMPARE(config(ConfigHandlerKey::port), QStringLiteral("80"));
}

QTEST_MAIN(TestPreference)
#include "tst_preference.moc"
