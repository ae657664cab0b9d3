#include "LocalModeFixture.h"

#include "app/servicelink/SequentialQueue.h"
#include "app/servicelink/SequentialStorageAccessHelper.h"
#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/pages/devicelistmanager.h"
#include "app/pages/mainwindow.h"
#include "model/StatusCodes.h"
#include "server/PrivateUserCredentials.h"
#include "server/ServerHandler.h"
#include "server/StorageLock.h"
#include "server/StorageSessions.h"
#include "tests/app/ServiceChildFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestRecords.h"

#include <QPushButton>
#include <QSemaphore>

#include <memory>
#include <thread>

using namespace QueueTest;
using pAsyncResult = StorageAccessHelper::pAsyncResult;

namespace {
const UserCredentialPair kPower{QStringLiteral("chief"), QStringLiteral("Ch1efPw9")};

QString sharedOwner() { return PrivateUserCredentials().userName; }

pDataObj makeDevice(const QString &ip) { return TestRecords::device(ip, sharedOwner()); }
pDataObj makeGroup(const QString &name) { return TestRecords::group(name, sharedOwner()); }

// What the toolbar's menu buttons show when a session record of the GUI
// thread has been handled by the main window (this delegate is added after
// it).
class ToolbarProbe : public HelperEventDelegate
{
public:
    explicit ToolbarProbe(QWidget *window) : m_window(window) {}

    int dataTypeMask() override { return 0x7fffffff; }
    bool ignoreReadEvent() override { return false; }
    void onEvent(pDataObj obj, int event, bool, int) override
    {
        // Only the GUI's own sessions: those of REST requests arrive queued,
        // at times of their own.
        if (!obj || event != HelperEventCode::Session
            || obj->value(AccessSessionData::e_ID) != sessionIdOfThread())
            return;
        const bool general = m_window->findChild<QPushButton *>(QStringLiteral("btnGeneral"))->isEnabled();
        const bool preference =
            m_window->findChild<QPushButton *>(QStringLiteral("btnPreference"))->isEnabled();
        seen.append(obj->value(AccessSessionData::e_ReadWrite) + QLatin1Char(' ')
                    + obj->value(AccessSessionData::e_StartEnd) + QLatin1Char(' ')
                    + (general ? QLatin1String("on") : QLatin1String("off"))
                    + (general == preference ? QString() : QStringLiteral(" mixed")));
    }
    QString name() override { return QStringLiteral("ToolbarProbe"); }

    QStringList seen;

private:
    QWidget *m_window;
};

// Holds the process's storage lock on a thread of its own until release().
class StorageLockHolder
{
public:
    StorageLockHolder()
        : m_thread([this] {
              StorageLock::process().lock();
              m_held.release();
              m_release.acquire();
              StorageLock::process().unlock();
          })
    {
        m_held.acquire();
    }
    ~StorageLockHolder() { release(); }
    void release()
    {
        if (!m_thread.joinable())
            return;
        m_release.release();
        m_thread.join();
    }

private:
    QSemaphore m_held;
    QSemaphore m_release;
    std::thread m_thread;
};
}

// The main window in local mode, after a login: the server core runs in
// this process with its HTTPS listener, and the window's session hooks
// stand in front of the core's.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void grabShowsTheBodyAndTheShadowRings();
    void pageWritesSwitchTheMenuOffUntilTheirEnd();
    void writeEndingUnderAFloatingPageLeavesTheMenuOff();
    void menuItemsFloatTheirPage_data();
    void menuItemsFloatTheirPage();
    void otherMenuTextsDoNothing();
    void guiReadWhileARestRequestHoldsASessionIsBusy();
    void checkedRestWritesGiveTheirAdmissionBack();

private:
    void run(const pAsyncResult &result, const QString &name)
    {
        QVERIFY(result && result->status == 0);
        result->finishedDelegate.reset(new FinishedRecorder(&m_log, name));
        QVERIFY(m_log.waitFor(name));
    }
    QPushButton *button(const char *name) const
    {
        return m_window->findChild<QPushButton *>(QLatin1String(name));
    }
    void restLogin(ServiceClient &client, const UserCredentialPair &user = PrivateUserCredentials())
    {
        QCOMPARE(client.login(user.userName, user.credential), 0);
    }

    LocalModeFixture m_local;
    TestCertificate m_certificate;
    Log m_log;
    std::unique_ptr<mainwindow> m_window;
    ToolbarProbe *m_probe = nullptr;
};

void TestMainWindow::initTestCase()
{
    QVERIFY(m_local.start(&m_log));
    QVERIFY(m_certificate.generate(m_local.env->root()));
    const quint16 port = LocalModeFixture::serveOnLoopback(m_certificate);
    QVERIFY(port != 0);
    ConfigHandler::instance()->setValue(ConfigHandlerKey::DaemonPort, QString::number(port));
    QVERIFY(ServiceCertificateTrust::install());

    // What the start-up does after an accepted login in local mode.
    initServerHandler();
    SequentialStorageAccessHelper helper;
    run(helper.createPowerUser(kPower.userName, kPower.credential), QStringLiteral("power user"));
    QCOMPARE(m_log.find(QStringLiteral("power user"))->status, 0);
    m_window = std::make_unique<mainwindow>();
    m_window->show();
    QVERIFY(startHttpServer());
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_probe = new ToolbarProbe(m_window.get());
    HelperEventHandlerMap::value(0)->addDelegate(m_probe);
    cleanup();
}

void TestMainWindow::cleanupTestCase()
{
    HelperEventHandlerMap::value(0)->removeDelegate(m_probe);
    delete m_probe;
    m_window.reset();
    stopHttpServer();
    shutdownServerHandler();
}

void TestMainWindow::cleanup()
{
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
    m_probe->seen.clear();
    m_log = Log();
}

// Antialiased one-pixel outlines on whole coordinates cover two pixel
// columns by half each: pixel x of the left edge holds the rings drawn at
// x and at x + 1.
int expectedShadowAlpha(int x)
{
    // The rings' alphas from the body outwards; the two outermost are not drawn.
    const QList<int> rings{128, 73, 50, 32, 18, 5, 0, 0};
    const auto ringAt = [&](int coordinate) {
        const int ring = 8 - coordinate;
        return ring >= 0 && ring < rings.size() ? rings.at(ring) / 510.0 : 0.0;
    };
    return qRound(255 * (1 - (1 - ringAt(x)) * (1 - ringAt(x + 1))));
}

void TestMainWindow::grabShowsTheBodyAndTheShadowRings()
{
    const QImage image = m_window->grab().toImage();
    // The device-list page's minimum size makes the window larger than
    // its form's 1100 x 500.
    QCOMPARE(image.size(), m_window->size());
    QVERIFY(image.width() >= 1100 && image.height() >= 500);
    QVERIFY(image.hasAlphaChannel());
    const int w = image.width();
    const int h = image.height();
    for (int x = 0; x < 8; ++x) {
        const int expected = expectedShadowAlpha(x);
        for (const QPoint &pixel : {QPoint(x, h / 2), QPoint(w - 1 - x, h / 2), QPoint(w / 2, h - 1 - x)}) {
            const int alpha = image.pixelColor(pixel).alpha();
            if (qAbs(alpha - expected) > 2)
                QFAIL(qPrintable(QStringLiteral("alpha %1 at (%2, %3), expected %4")
                                     .arg(alpha).arg(pixel.x()).arg(pixel.y()).arg(expected)));
            QCOMPARE(image.pixelColor(pixel).red(), 0);
        }
    }
    QCOMPARE(expectedShadowAlpha(0), 0);
    // The body: opaque, the gradient from #56615A at the top to #474F4A.
    const QColor body = image.pixelColor(12, h / 2);
    QCOMPARE(body.alpha(), 255);
    QVERIFY(qAbs(body.green() - (0x61 + 0x4F) / 2) <= 2);
}

void TestMainWindow::pageWritesSwitchTheMenuOffUntilTheirEnd()
{
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("usermanage"));
    run(helper.readPowerUser(), QStringLiteral("read"));
    QCOMPARE(m_probe->seen, (QStringList{"Read Start on", "Read End on"}));

    m_probe->seen.clear();
    run(helper.AuthAndWriteAsync(PrivateUserCredentials(), {{DataSet::e_write, makeGroup("Lobby")}}, true,
                                 QString(), true),
        QStringLiteral("write"));
    QCOMPARE(m_log.find(QStringLiteral("write"))->status, 0);
    QCOMPARE(m_probe->seen, (QStringList{"Write Start off", "Write End on"}));
    QVERIFY(button("btnGeneral")->isEnabled());
}

void TestMainWindow::writeEndingUnderAFloatingPageLeavesTheMenuOff()
{
    auto *deviceList = m_window->findChild<devicelistmanager *>();
    QVERIFY(deviceList);
    QWidget page;
    deviceList->showFloatingWidget(&page);
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("usermanage"));
    run(helper.AuthAndWriteAsync(PrivateUserCredentials(), {{DataSet::e_write, makeGroup("Hall")}}, true,
                                 QString(), true),
        QStringLiteral("write"));
    QCOMPARE(m_probe->seen, (QStringList{"Write Start off", "Write End off"}));
    page.hide();
    m_window->setToolbarEnabled(true);
    QVERIFY(button("btnGeneral")->isEnabled());
}

void TestMainWindow::menuItemsFloatTheirPage_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("page");
    QTest::newRow("user page") << "Manage User" << "usermanage";
    QTest::newRow("import and export page") << "Manage Device List" << "devicelistmanage";
    QTest::newRow("preference page") << "Preference" << "preference";
}

// A page floats over the device-list page with the toolbar off; once it
// hides, the toolbar comes back and the device-list page reloads.
void TestMainWindow::menuItemsFloatTheirPage()
{
    QFETCH(QString, item);
    QFETCH(QString, page);
    auto *deviceList = m_window->findChild<devicelistmanager *>();
    for (int round = 0; round < 2; ++round) {
        m_window->onToolbarMenuItemSelected(item);
        QWidget *shown = deviceList->floatingWidget();
        QVERIFY(shown);
        QCOMPARE(shown->metaObject()->className(), page.toLatin1());
        QVERIFY(shown->isVisible());
        QVERIFY(!button("btnGeneral")->isEnabled());
        QVERIFY(!button("btnPreference")->isEnabled());
        QVERIFY(!button("btnSwUpgrade")->isEnabled());
        cleanup();

        shown->hide();
        QVERIFY(!deviceList->floatingWidget());
        QVERIFY(button("btnGeneral")->isEnabled());
        QVERIFY(button("btnSwUpgrade")->isEnabled());
        QVERIFY(QTest::qWaitFor([&] {
            for (const SessionRecord &record : m_log.sessionsWith(QStringLiteral("End"))) {
                if (hintOf(record.customData, StorageAccessHelper::SessionCustomData::e_SourceHint)
                    == QLatin1String("devicelistmanager"))
                    return true;
            }
            return false;
        }, 10000));
        cleanup();
    }
}

void TestMainWindow::otherMenuTextsDoNothing()
{
    m_window->onToolbarMenuItemSelected(QStringLiteral("Manage Users"));
    QVERIFY(!m_window->findChild<devicelistmanager *>()->floatingWidget());
    QVERIFY(button("btnGeneral")->isEnabled());
}

// A REST request holds its session while it waits for the storage (a
// login's write waits its turn behind another write); the GUI's own
// storage work is refused meanwhile without waiting.
void TestMainWindow::guiReadWhileARestRequestHoldsASessionIsBusy()
{
    ServiceClient rest;
    auto holder = std::make_unique<StorageLockHolder>();
    const UserCredentialPair user = PrivateUserCredentials();
    QVERIFY(rest.startLogin(user.userName, user.credential));
    QVERIFY(QTest::qWaitFor([] {
        return StorageLock::process().waitingThreads() == 1 && !registerSessionId(QString()).isEmpty();
    }, 10000));

    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("devicelistmanager"));
    run(helper.readPowerUser(), QStringLiteral("blocked"));
    QCOMPARE(m_log.find(QStringLiteral("blocked"))->status, int(StorageStatus::Busy));
    QVERIFY(m_probe->seen.isEmpty());

    holder->release();
    QVERIFY(QTest::qWaitFor([&] { return rest.loginResult() != 1; }, 10000));
    QCOMPARE(rest.loginResult(), 0);
    run(helper.readPowerUser(), QStringLiteral("admitted"));
    QCOMPARE(m_log.find(QStringLiteral("admitted"))->status, 0);
}

// Every REST write asks for the dirtiness check; the core's hooks behind
// the window's still make it, and hand each admission back when the
// session ends.
void TestMainWindow::checkedRestWritesGiveTheirAdmissionBack()
{
    ServiceClient first;
    restLogin(first);
    ServiceClient second;
    restLogin(second, kPower);
    QCOMPARE(first.writeOnce({{DataSet::e_write, makeDevice("10.1.0.2")}}, true), QList<int>{0});
    // The first write left changes the second user has not read.
    QCOMPARE(second.writeOnce({{DataSet::e_write, makeDevice("10.1.0.3")}}, true),
             QList<int>{int(StorageStatus::Conflict)});
    ServiceClient third;
    restLogin(third);
    QCOMPARE(third.writeOnce({{DataSet::e_write, makeDevice("10.1.0.4")}}, true), QList<int>{0});
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
