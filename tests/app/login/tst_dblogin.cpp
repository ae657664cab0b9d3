/*
 * Checks the database login handler and its power-user handler in local mode, against a throw-away
 * database that TempEnvironment sets up. In local mode every callback runs before the call
 * returns, so the helpers read LoginAnswers without waiting. powerUsers reaches the singleton's
 * power-user handler, and loginStatus runs one login and reads its status at once.
 * writeUserAsPrivateUser goes past the handler and writes a user through LocalStorageAccess
 * directly, which is how the two-power-user case is built.
 */
#include "app/login/DBLoginHandler.h"
#include "common/SystemSettings.h"
#include "model/StatusCodes.h"
#include "model/UserData.h"
#include "model/UserProfileParam.h"
#include "storage/LocalStorage.h"
#include "storage/LocalStorageAccess.h"
#include "tests/app/login/LoginAnswers.h"
#include "tests/support/TempEnvironment.h"

#include <QtTest>

#include <memory>

// The database login handler in local mode, against a temporary database.
// The handler is one per process, so the cases run in order and build on
// each other: no power user, creation, search, login, reset.
namespace {
const QString kPowerUser = QStringLiteral("chief");
const QString kPassword = QStringLiteral("Ch1efPass");
const QString kNewPassword = QStringLiteral("N3wChiefPass");

// Hands back the raw pointer held by the handler's shared pointer; no new reference is kept.
LoginHandler::PowerUserHandler *powerUsers()
{
    return DBLoginHandler::instance()->powerUserHandler().data();
}

// Reads the status right after login with no wait, which only works because local mode answers
// synchronously.
int loginStatus(const QString &user, const QString &password)
{
    LoginAnswers answers;
    DBLoginHandler::instance()->login(user, password, answers.callback());
    return answers.onlyStatus();
}

// Writes a user straight into the database as the private user.
int writeUserAsPrivateUser(const QString &name, const QString &password, const QString &userClass)
{
    LocalStorageAccess access;
    // Collects every code the write callback reports; the callback receives its context back as a
    // void pointer and casts it to reach the list.
    struct Codes
    {
        QList<int> list;
        static void onWritten(void *self, const DataSetItemList &, const QList<int> &codes)
        {
            static_cast<Codes *>(self)->list += codes;
        }
    } codes;
    // The callback is registered before execute, which runs the queued create and reports its
    // codes.
    access.accessCtx()->setDataWrittenCallback({&Codes::onWritten, &codes});
    // An authentication failure, a refused create and a write that reports no code all come back
    // as 1.
    if (access.authenticate(QString::fromLatin1(LocalStorage::kPrivateUserName),
                            SystemSettings::privateUserPassword()) != 0)
        return 1;
    UserData user;
    user.setValue(UserData::e_user_name, name);
    user.setValue(UserData::e_credential, password);
    user.setValue(UserData::e_user_class, userClass);
    if (access.createUser(user) != 0)
        return 1;
    access.accessCtx()->execute(0);
    // The first item's code, or 1 when the callback never ran.
    return codes.list.value(0, 1);
}
}

class TestDBLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<TempEnvironment>();
        // The temporary environment is created before the storage singleton is checked; if storage
        // did not start, its start error is the failure message.
        QVERIFY(m_env->isValid());
        QVERIFY2(LocalStorage::instance()->isReady(), qPrintable(LocalStorage::instance()->startError()));
    }

    void noPowerUserYet()
    {
        LoginAnswers answers;
        powerUsers()->retrievePowerUser(answers.callback());
        // With no power user stored, the search answers NotFound and carries no values.
        QCOMPARE(answers.onlyStatus(), int(StorageStatus::NotFound));
        QVERIFY(!answers.last().hasValues);
        // The search ran as the private user, who is not reported as logged in.
        QVERIFY(!DBLoginHandler::instance()->userInfo());
    }

    void createPowerUser()
    {
        LoginAnswers answers;
        powerUsers()->createPowerUser(kPowerUser, kPassword, answers.callback());
        QCOMPARE(answers.onlyStatus(), 0);
    }

    // The storage keeps one power user: neither the same name nor another
    // one is written once it exists.
    void secondPowerUserRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("same name") << kPowerUser;
        QTest::newRow("other name") << QStringLiteral("deputy");
    }
    void secondPowerUserRefused()
    {
        QFETCH(QString, name);
        LoginAnswers answers;
        powerUsers()->createPowerUser(name, QStringLiteral("Oth3rPass"), answers.callback());
        // Both rows are refused with Failed. The original login still works, and the search still
        // returns one six-field power user whose first field is the original name.
        QCOMPARE(answers.onlyStatus(), int(StorageStatus::Failed));
        QCOMPARE(loginStatus(kPowerUser, kPassword), 0);
        LoginAnswers search;
        powerUsers()->retrievePowerUser(search.callback());
        QCOMPARE(search.onlyStatus(), 0);
        // Six fields per power user; with two of them the search returns 12, as the two-user case
        // shows.
        QCOMPARE(search.last().values.size(), 6);
        QCOMPARE(search.last().values.first(), kPowerUser);
    }

    void searchFindsThePowerUser()
    {
        LoginAnswers answers;
        powerUsers()->retrievePowerUser(answers.callback());
        QCOMPARE(answers.onlyStatus(), 0);
        const QStringList values = answers.last().values;
        // Field 0 is the name, field 4 is 'Local User' and field 5 is the class '99'; the password
        // appears in no field.
        QCOMPARE(values.size(), 6);
        QCOMPARE(values.at(0), kPowerUser);
        QCOMPARE(values.at(4), QStringLiteral("Local User"));
        QCOMPARE(values.at(5), QStringLiteral("99"));
        QVERIFY(!values.contains(kPassword));
    }

    void loginAnswersBeforeReturning()
    {
        LoginAnswers answers;
        DBLoginHandler::instance()->login(kPowerUser, kPassword, answers.callback());
        QCOMPARE(answers.onlyStatus(), 0);
        QCOMPARE(DBLoginHandler::instance()->status(), 0);

        const QSharedPointer<LoginUserInfo> info = DBLoginHandler::instance()->userInfo();
        QVERIFY(info);
        QCOMPARE(info->name, kPowerUser);
        QCOMPARE(info->dbUserName, kPowerUser);
        QCOMPARE(info->dbPassword, kPassword);
        // The profile's description entry is compared word for word with the text the storage
        // gives the power user.
        QCOMPARE(UserProfileParam(info->profile).value(UserProfileParam::e_Description),
                 QStringLiteral("This user has privilidges to manage DB Server"));
    }

    void wrongPasswordRefused()
    {
        LoginAnswers answers;
        DBLoginHandler::instance()->login(kPowerUser, QStringLiteral("wrong"), answers.callback());
        QCOMPARE(answers.onlyStatus(), int(StorageStatus::Unauthorized));
        // A refused login answers with the message 'Fail', and the handler keeps Unauthorized as
        // its status with no user information.
        QCOMPARE(answers.last().message, QStringLiteral("Fail"));
        QCOMPARE(DBLoginHandler::instance()->status(), int(StorageStatus::Unauthorized));
        QVERIFY(!DBLoginHandler::instance()->userInfo());
    }

    void resetChangesThePassword()
    {
        LoginAnswers search;
        // A search for the power user comes before the reset here and in the two-user case below.
        powerUsers()->retrievePowerUser(search.callback());
        QCOMPARE(search.onlyStatus(), 0);

        LoginAnswers answers;
        powerUsers()->resetPowerUserPw(kNewPassword, answers.callback());
        QCOMPARE(answers.onlyStatus(), 0);
        // After the reset the old password is refused and the new one logs in.
        QCOMPARE(loginStatus(kPowerUser, kPassword), int(StorageStatus::Unauthorized));
        QCOMPARE(loginStatus(kPowerUser, kNewPassword), 0);
        // The private user's credentials are never reported as the user's.
        const QSharedPointer<LoginUserInfo> info = DBLoginHandler::instance()->userInfo();
        QVERIFY(info);
        QCOMPARE(info->dbPassword, kNewPassword);
    }

    // With two power users the dialog cannot tell whose password to reset:
    // nothing is written.
    void resetWithTwoPowerUsersWritesNothing()
    {
        // A direct write as the private user is not held to the handler's one-power-user rule, so
        // a second class-99 user now exists.
        QCOMPARE(writeUserAsPrivateUser(QStringLiteral("second"), QStringLiteral("S3condPass"),
                                        QStringLiteral("99")),
                 0);
        LoginAnswers search;
        powerUsers()->retrievePowerUser(search.callback());
        QCOMPARE(search.onlyStatus(), 0);
        // Twelve fields: six for each of the two power users.
        QCOMPARE(search.last().values.size(), 12);

        LoginAnswers answers;
        powerUsers()->resetPowerUserPw(QStringLiteral("Oth3rPass"), answers.callback());
        QCOMPARE(answers.onlyStatus(), int(StorageStatus::NotFound));
        // Neither user's password changed, so the refused reset wrote nothing.
        QCOMPARE(loginStatus(kPowerUser, kNewPassword), 0);
        QCOMPARE(loginStatus(QStringLiteral("second"), QStringLiteral("S3condPass")), 0);
    }

    void testerWithoutHostNeverAnswers()
    {
        const QSharedPointer<LoginHandler::ConnectionTester> tester =
            DBLoginHandler::instance()->connectionTester();
        QVERIFY(tester);
        LoginAnswers answers;
        // With no host set the tester never calls back, even after pending events run; it has no
        // result and reports status -7.
        tester->start(answers.callback());
        QCoreApplication::processEvents();
        QCOMPARE(answers.count(), 0);
        QVERIFY(!tester->hasResult());
        QCOMPARE(tester->status(), -7);
    }

private:
    // Owns the temporary database environment for the whole run.
    std::unique_ptr<TempEnvironment> m_env;
};

QTEST_GUILESS_MAIN(TestDBLogin)
#include "tst_dblogin.moc"
