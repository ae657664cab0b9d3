#include "LocalModeFixture.h"

#include "app/servicelink/SequentialQueue.h"
#include "app/servicelink/SequentialStorageAccessHelper.h"
#include "app/pages/MainDataEventDelegate.h"

#include "model/GroupData.h"
#include "model/StatusCodes.h"
#include "model/UserData.h"
#include "server/PrivateUserCredentials.h"
#include "server/StorageAccessOpt.h"
#include "tests/support/TestRecords.h"

#include <memory>

using namespace QueueTest;
using _mainwindow::MainDataEventDelegate;
using pAsyncResult = StorageAccessHelper::pAsyncResult;

namespace {
// The power user created in initTestCase; acquire() passes it as the session's credentials.
const UserCredentialPair kPower{QStringLiteral("chief"), QStringLiteral("Ch1efPw9")};

// Stands for the hooks the server core installed before the main window.
struct EarlierHooks
{
    // Returned unchanged by acquire, so a test can make the earlier hooks refuse, for example with
    // Busy.
    int answer = 0;
    QStringList acquired;
    QStringList released;

    static int acquire(void *data, StorageAccessEventHdlr *, const StorageAccessOpt &opt,
                       const UserCredentialPair &credentials, const QString &, const QString &,
                       const QString &)
    {
        auto *self = static_cast<EarlierHooks *>(data);
        // Records "kind:user", for example "2:chief" for acquire(2).
        self->acquired.append(QString::number(opt.kind) + QLatin1Char(':') + credentials.userName);
        return self->answer;
    }
    static void release(void *data, const QString &sessionId)
    {
        static_cast<EarlierHooks *>(data)->released.append(sessionId);
    }
};

StorageAccessOpt optOfKind(int kind)
{
    StorageAccessOpt opt;
    opt.kind = kind;
    return opt;
}
}

// The main window's storage-event delegate and session hooks, in local mode
// over a throw-away database.
class TestMainDataEventDelegate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void writeSessionsSwitchTheToolbar();
    void guiReadWhileAnotherSessionRunsIsBusy();
    void guiDeletionOfUserWithDataIsNotItsOwnObstacle();
    void operationKinds_data();
    void operationKinds();
    void earlierHooksStillDecideAndHearReleases();

private:
    // Calls the delegate's acquire hook directly, with m_delegate as its data, no handler and this
    // thread's session id, and returns its admission code.
    int acquire(int kind)
    {
        return MainDataEventDelegate::sessionAquireCallback(m_delegate, nullptr, optOfKind(kind), kPower,
                                                            QString(), QString(), sessionIdOfThread());
    }
    // A status of 0 means the request was accepted. The FinishedRecorder then logs its end under
    // the name, and the wait blocks until that entry exists.
    void run(const pAsyncResult &result, const QString &name)
    {
        QVERIFY(result && result->status == 0);
        result->finishedDelegate.reset(new FinishedRecorder(&m_log, name));
        QVERIFY(m_log.waitFor(name));
    }

    LocalModeFixture m_local;
    Log m_log;
    EarlierHooks m_earlier;
    QList<bool> m_toolbar;
    MainDataEventDelegate *m_delegate = nullptr;
};

void TestMainDataEventDelegate::initTestCase()
{
    QVERIFY(m_local.start(&m_log));

    // The earlier hooks must be in place before installSessionHooks, so that the delegate's hooks
    // sit in front of them.
    setSessionAquireCallback({&EarlierHooks::acquire, &m_earlier});
    setSessionReleasedCallback({&EarlierHooks::release, &m_earlier});
    MainDataEventDelegate::ToolbarCallback toolbar;
    toolbar.function = [](void *context, bool enable) { static_cast<QList<bool> *>(context)->append(enable); };
    toolbar.context = &m_toolbar;
    m_delegate = new MainDataEventDelegate(true, toolbar);
    m_delegate->installSessionHooks();
    HelperEventHandlerMap::value(0)->addDelegate(m_delegate);

    SequentialStorageAccessHelper helper;
    run(helper.createPowerUser(kPower.userName, kPower.credential), QStringLiteral("power user"));
    QCOMPARE(m_log.find(QStringLiteral("power user"))->status, 0);
    // Creating the power user is a write, so the toolbar is switched off at its start and back on
    // at its end.
    QCOMPARE(m_toolbar, (QList<bool>{false, true}));
    // Run by hand so the first test starts with an empty log, toolbar list and earlier-hook state.
    cleanup();
}

void TestMainDataEventDelegate::cleanup()
{
    // Waiting for the queue to go idle keeps late events of one test from landing in the next
    // test's log.
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
    m_log = Log();
    m_toolbar.clear();
    m_earlier = EarlierHooks();
}

void TestMainDataEventDelegate::writeSessionsSwitchTheToolbar()
{
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("usermanage"));
    run(helper.readPowerUser(), QStringLiteral("read"));
    // A read session leaves the toolbar alone.
    QVERIFY(m_toolbar.isEmpty());

    auto group = QSharedPointer<GroupData>::create();
    group->setValue(GroupData::e_group_name, QStringLiteral("lobby"));
    run(helper.AuthAndWriteAsync(kPower, {{DataSet::e_write, group}}, true, QString(), true),
        QStringLiteral("write"));
    QCOMPARE(m_log.find(QStringLiteral("write"))->status, 0);
    QCOMPARE(m_toolbar, (QList<bool>{false, true}));
    // The delegate remembers the id of the write session, which is this thread's.
    QCOMPARE(m_delegate->lastSessionId(), sessionIdOfThread());
}

// A REST request of the in-process server holds a session on its own thread.
void TestMainDataEventDelegate::guiReadWhileAnotherSessionRunsIsBusy()
{
    // A session id other than this thread's, so the GUI thread sees another session running.
    const QString restSession = QStringLiteral("0x7fffabcd");
    registerSessionId(restSession);
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("usermanage"));
    run(helper.readPowerUser(), QStringLiteral("blocked"));
    // Unregistered before the checks, so a failing comparison cannot leave it registered for later
    // tests.
    QVERIFY(unregisterSessionId(restSession));
    QCOMPARE(m_log.find(QStringLiteral("blocked"))->status, int(StorageStatus::Busy));
    // The refusal comes before the earlier hooks are asked.
    QVERIFY(m_earlier.acquired.isEmpty());

    run(helper.readPowerUser(), QStringLiteral("admitted"));
    QCOMPARE(m_log.find(QStringLiteral("admitted"))->status, 0);
}

// Deleting a user with data keeps one outer session open on the GUI thread
// while its steps (read the user, delete its data, delete the user) open
// sessions of their own: those are no other session's work.
void TestMainDataEventDelegate::guiDeletionOfUserWithDataIsNotItsOwnObstacle()
{
    const UserCredentialPair dora{QStringLiteral("dora"), QStringLiteral("D0raPass1")};
    auto user = QSharedPointer<UserData>::create();
    user->setValue(UserData::e_user_name, dora.userName);
    user->setValue(UserData::e_credential, dora.credential);
    user->setValue(UserData::e_user_class, QStringLiteral("0"));
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("usermanage"));
    run(helper.AuthAndWriteAsync(PrivateUserCredentials(), {{DataSet::e_createUser, user}}, false, QString(), true),
        QStringLiteral("user"));
    run(helper.AuthAndWriteAsync(dora, {{DataSet::e_write, TestRecords::group(QStringLiteral("own"), dora.userName)}},
                                 false, QString(), true),
        QStringLiteral("data"));
    // One record written, one success code.
    QCOMPARE(m_log.find(QStringLiteral("data"))->codes, QList<int>{0});

    // The nested sessions of the deletion run on the same thread and are not refused.
    run(helper.DeleteUserAndAllData({dora.userName}), QStringLiteral("delete"));
    QCOMPARE(m_log.find(QStringLiteral("delete"))->status, 0);
    QCOMPARE(m_log.find(QStringLiteral("delete"))->codes, QList<int>{0});
    // Reading the user back finds no records once the deletion is done.
    run(helper.readUserAsPrivateUser(dora.userName), QStringLiteral("gone"));
    QVERIFY(m_log.find(QStringLiteral("gone"))->records.isEmpty());
}

void TestMainDataEventDelegate::operationKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("expected");
    QTest::newRow("read") << 0 << 0;
    QTest::newRow("delete user with data") << 4 << 0;
    QTest::newRow("reserved") << 255 << 0;
    QTest::newRow("negative") << -1 << -1;
    QTest::newRow("unknown") << 7 << -1;
}

void TestMainDataEventDelegate::operationKinds()
{
    QFETCH(int, kind);
    QFETCH(int, expected);
    // With the earlier hooks answering 0, admitted kinds return 0 and rejected kinds return -1.
    QCOMPARE(acquire(kind), expected);
}

// Our hooks sit in front of the earlier ones: those still refuse (their
// admission of checked writes) and still hear every release.
void TestMainDataEventDelegate::earlierHooksStillDecideAndHearReleases()
{
    // Kind 2 is passed on to the earlier hook, which records "2:chief" and answers 0.
    QCOMPARE(acquire(2), 0);
    QCOMPARE(m_earlier.acquired, QStringList{QStringLiteral("2:chief")});
    m_earlier.answer = int(StorageStatus::Busy);
    // A refusal from the earlier hook is returned unchanged.
    QCOMPARE(acquire(2), int(StorageStatus::Busy));

    m_earlier.answer = 0;
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("usermanage"));
    run(helper.readPowerUser(), QStringLiteral("read"));
    // Ending the read session reaches the earlier release hook with this thread's session id.
    QCOMPARE(m_earlier.released, QStringList{sessionIdOfThread()});
}

QTEST_MAIN(TestMainDataEventDelegate)
#include "tst_maindataeventdelegate.moc"
