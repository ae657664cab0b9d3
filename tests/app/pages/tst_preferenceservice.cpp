/*
 * Runs the preference page in service mode, set up once in initTestCase with a temporary
 * environment and an empty temporary program folder. The page shows only the group that starts the
 * service controller, and OK writes nothing. The start button follows the running state that
 * ProcessChecker announces through stateChanged. Message boxes and process starts are recorded,
 * not shown or run.
 */
#include "app/watch/ProcessChecker.h"
#include "app/servicelink/ServiceHandler.h"
#include "app/pages/preference.h"
#include "common/ConfigHandler.h"

#include "tests/support/LaunchRecorder.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempEnvironment.h"

#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
QByteArray iniContent()
{
    QFile ini(ConfigHandler::path(false));
    return ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
}
}

// The preference page in service mode: the service's settings belong to
// the controller, so the page only starts it.
class TestPreferenceService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsOnlyTheControllerStart();
    void okWritesNothing();
    void applyFollowsTheController();
    void missingControllerIsReported();

private:
    template <typename Widget>
    Widget *child(const char *name) const
    {
        return m_page->findChild<Widget *>(QLatin1String(name));
    }

    std::unique_ptr<TempEnvironment> m_env;
    QTemporaryDir m_programFolder;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<LaunchRecorder> m_launches;
    std::unique_ptr<preference> m_page;
};

void TestPreferenceService::initTestCase()
{
    // Held for the whole test case; the class fails at once when it is not valid.
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    ConfigHandler::setProgramFolder(m_programFolder.path());
    // Gives the ini some content, which okWritesNothing needs to show the file is left as it was.
    QVERIFY(ConfigHandler::instance()->setValue(ConfigHandlerKey::EnableAdCert, QStringLiteral("True")));
    // Every test here assumes service mode; a failure skips them all.
    QVERIFY(ServiceHandler::isRemoteMode());
}

void TestPreferenceService::init()
{
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_launches = std::make_unique<LaunchRecorder>();
    m_page = std::make_unique<preference>();
    m_page->show();
    QCOMPARE(m_page->loadSettings(), 0);
}

void TestPreferenceService::cleanup()
{
    m_page.reset();
    m_launches.reset();
    m_dialogs.reset();
}

void TestPreferenceService::showsOnlyTheControllerStart()
{
    for (const char *group : {"gbServer", "gbClient", "gbMsAdAuth", "gbLanguage"})
        QVERIFY2(!child<QGroupBox>(group)->isVisible(), group);
    QVERIFY(child<QGroupBox>("gbServiceConfig")->isVisible());
    QCOMPARE(child<QFrame>("frmMain")->height(), 170);
}

void TestPreferenceService::okWritesNothing()
{
    const QByteArray before = iniContent();
    // An empty file would make the comparison below prove nothing.
    QVERIFY(!before.isEmpty());
    child<QPushButton>("btnOk")->click();
    QVERIFY(m_dialogs->boxes().isEmpty());
    QVERIFY(m_launches->starts().isEmpty());
    QVERIFY(!m_page->isVisible());
    QCOMPARE(iniContent(), before);
}

void TestPreferenceService::applyFollowsTheController()
{
    auto *apply = child<QPushButton>("btnServiceConfigLaunch");
    // At first the button is the inverse of what the checker found; after that, each emitted state
    // sets it.
    QCOMPARE(apply->isEnabled(), !ProcessChecker::instance()->isRunning());
    emit ProcessChecker::instance()->stateChanged(true);
    QVERIFY(!apply->isEnabled());
    emit ProcessChecker::instance()->stateChanged(false);
    QVERIFY(apply->isEnabled());
}

void TestPreferenceService::missingControllerIsReported()
{
    // Enables the button, whatever state the checker found.
    emit ProcessChecker::instance()->stateChanged(false);
    child<QPushButton>("btnServiceConfigLaunch")->click();
    // The fresh program folder holds no controller, so nothing starts and one message names the
    // missing file, parented to the page.
    QVERIFY(m_launches->starts().isEmpty());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(m_dialogs->boxes().first().text, QStringLiteral("Cannot open file:\nPyloDBServiceController"));
    QCOMPARE(m_dialogs->boxes().first().parent.data(), m_page.get());
}

QTEST_MAIN(TestPreferenceService)
#include "tst_preferenceservice.moc"
