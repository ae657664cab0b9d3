/*
 * Tests the access policy helpers against a temporary program folder whose ini starts with no
 * RoleMap. QtTest runs the slots in the order they are declared, so the concurrent test below is
 * the first to look up the policy. It checks that every thread sees the default and that the
 * default text is then stored under RoleMap. The next test checks that later changes to the ini
 * are not read again. The data-driven tests then check the answers for each class, both for the
 * default and for texts passed straight to isAllowedByPolicyText.
 */
#include "server/AccessPolicy.h"

#include "common/ConfigHandler.h"
#include "tests/support/TempEnvironment.h"

#include <QDir>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// The default RoleMap, item by item: "Class0Map=DataCtrlR:1,DataCtrlW:1,DevCtrlR:1,DevCtrlW:1",
// "Class1Map=DataCtrlR:1,DataCtrlW:0,DevCtrlR:1,DevCtrlW:1",
// "Class2Map=DataCtrlR:1,DataCtrlW:0,DevCtrlR:1,DevCtrlW:0" and
// "Class99Map=DataCtrlR:1,DataCtrlW:1,DevCtrlR:1,DevCtrlW:1", each base64-encoded.
const QString kDefaultPolicy = QStringLiteral(
    "Q2xhc3MwTWFwPURhdGFDdHJsUjoxLERhdGFDdHJsVzoxLERldkN0cmxSOjEsRGV2Q3RybFc6MQ==&"
    "Q2xhc3MxTWFwPURhdGFDdHJsUjoxLERhdGFDdHJsVzowLERldkN0cmxSOjEsRGV2Q3RybFc6MQ==&"
    "Q2xhc3MyTWFwPURhdGFDdHJsUjoxLERhdGFDdHJsVzowLERldkN0cmxSOjEsRGV2Q3RybFc6MA==&"
    "Q2xhc3M5OU1hcD1EYXRhQ3RybFI6MSxEYXRhQ3RybFc6MSxEZXZDdHJsUjoxLERldkN0cmxXOjE=");

// "Class3Map=DataCtrlR:0,DataCtrlW:1"
const QString kClass3WriteOnly = QStringLiteral("Q2xhc3MzTWFwPURhdGFDdHJsUjowLERhdGFDdHJsVzox");
}

// The policy is read once per process, so this program's first policy test
// is the one that finds the ini empty.
class TestAccessPolicy : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempEnvironment> m_env;

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TempEnvironment>();
        QVERIFY(m_env->isValid());
        const QString program = m_env->root() + "/program";
        QVERIFY(QDir().mkpath(program));
        ConfigHandler::setProgramFolder(program);
        ConfigHandler::setLocalScope(false);
        // This is the premise of the later tests: RoleMap must be empty here, so the first policy
        // lookup has to fall back to the default.
        QCOMPARE(ConfigHandler::instance()->value(ConfigHandlerKey::RoleMap), QString());
    }

    void defaultText()
    {
        QCOMPARE(defaultAccessPolicy(), kDefaultPolicy);
        // Items are split on '&', so index 1 is the second item; it is decoded here and compared
        // with the class 1 text the test expects.
        const QByteArray classOne = QByteArray::fromBase64(kDefaultPolicy.split('&').at(1).toLatin1());
        QCOMPARE(classOne, QByteArray("Class1Map=DataCtrlR:1,DataCtrlW:0,DevCtrlR:1,DevCtrlW:1"));
    }

    // Threads that make the first policy test at once all see the default,
    // and the default lands in the ini.
    void firstUseWritesDefault()
    {
        const int threads = 6;
        // Each thread owns two slots, with its read answer at the even index and its write answer
        // at the odd one. char is used instead of bool so that std::vector does not pack bits and
        // threads never share a byte.
        std::vector<char> answers(threads * 2);
        QSemaphore ready;
        QSemaphore go;
        std::vector<std::unique_ptr<QThread>> workers;
        for (int i = 0; i < threads; ++i) {
            workers.emplace_back(QThread::create([&, i] {
                // Each thread signals ready and then blocks on go, so all six first lookups are
                // released together.
                ready.release();
                go.acquire();
                answers[2 * i] = isAllowedByAccessPolicy(1, true);
                answers[2 * i + 1] = isAllowedByAccessPolicy(1, false);
            }));
            workers.back()->start();
        }
        // Waits up to ten seconds for all six threads to reach the barrier before opening it.
        QVERIFY(ready.tryAcquire(threads, 10000));
        go.release(threads);
        for (auto &worker : workers)
            QVERIFY(worker->wait(10000));
        for (int i = 0; i < threads; ++i) {
            // Under the default, class 1 may read but not write, whichever thread answers.
            QCOMPARE(bool(answers[2 * i]), true);
            QCOMPARE(bool(answers[2 * i + 1]), false);
        }
        // The default text itself, not only its effect, must now be stored in the ini.
        QCOMPARE(ConfigHandler::instance()->value(ConfigHandlerKey::RoleMap), kDefaultPolicy);
    }

    void policyIsReadOncePerProcess()
    {
        // The stored policy now has only a class 3 item, under which class 3 could write and class
        // 2 could not read; the answers still follow the default.
        QVERIFY(ConfigHandler::instance()->setValue(ConfigHandlerKey::RoleMap, kClass3WriteOnly));
        QVERIFY(!isAllowedByAccessPolicy(3, false));
        QVERIFY(isAllowedByAccessPolicy(2, true));
    }

    void defaultPolicy_data()
    {
        QTest::addColumn<int>("userClass");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("write");
        QTest::newRow("administrator") << 0 << true << true;
        QTest::newRow("general") << 1 << true << false;
        QTest::newRow("guest") << 2 << true << false;
        // Classes with no item in the default, here and in the rows below, get neither right.
        QTest::newRow("class 3") << 3 << false << false;
        QTest::newRow("class 7") << 7 << false << false;
        QTest::newRow("power user") << 99 << true << true;
        QTest::newRow("class 8") << 8 << false << false;
        QTest::newRow("class -1") << -1 << false << false;
        QTest::newRow("class 100") << 100 << false << false;
    }

    void defaultPolicy()
    {
        QFETCH(int, userClass);
        QFETCH(bool, read);
        QFETCH(bool, write);
        QCOMPARE(isAllowedByAccessPolicy(userClass, true), read);
        QCOMPARE(isAllowedByAccessPolicy(userClass, false), write);
    }

    void policyTexts_data()
    {
        QTest::addColumn<QString>("policy");
        QTest::addColumn<int>("userClass");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("write");
        // Text that does not have the encoded form grants nothing, and a plain unencoded item is
        // ignored too.
        QTest::newRow("empty text") << "" << 0 << false << false;
        QTest::newRow("not the codec form") << "anything at all" << 0 << false << false;
        QTest::newRow("plain items are not read") << "Class0Map=DataCtrlR:1,DataCtrlW:1" << 0 << false << false;
        // The class's own item decides, and its read flag is 0, so only write is allowed.
        QTest::newRow("class with an entry") << kClass3WriteOnly << 3 << false << true;
        // A class with no item in the given text is refused both rights.
        QTest::newRow("class without an entry") << kClass3WriteOnly << 0 << false << false;
        QTest::newRow("default, class 99") << kDefaultPolicy << 99 << true << true;
    }

    void policyTexts()
    {
        QFETCH(QString, policy);
        QFETCH(int, userClass);
        QFETCH(bool, read);
        QFETCH(bool, write);
        QCOMPARE(isAllowedByPolicyText(policy, userClass, true), read);
        QCOMPARE(isAllowedByPolicyText(policy, userClass, false), write);
    }

    // Drops the temporary environment once every test has run.
    void cleanupTestCase() { m_env.reset(); }
};

QTEST_GUILESS_MAIN(TestAccessPolicy)
#include "tst_accesspolicy.moc"
