#include "LocalModeFixture.h"

#include "app/SequentialQueue.h"
#include "app/SequentialStorageAccessHelper.h"
#include "app/pages/usermanage.h"
#include "common/Messages.h"
#include "model/UserProfileParam.h"
#include "server/PrivateUserCredentials.h"
#include "storage/LocalStorage.h"
#include "tests/support/ScriptedDialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <memory>

using namespace QueueTest;
using pAsyncResult = StorageAccessHelper::pAsyncResult;

namespace {
const UserCredentialPair kPower{QStringLiteral("chief"), QStringLiteral("Ch1efPw9")};

pDataObj makeUser(const QString &name, int userClass, const QString &description,
                  const QString &kind = QStringLiteral("Local User"))
{
    auto user = QSharedPointer<UserData>::create();
    user->setValue(UserData::e_user_name, name);
    user->setValue(UserData::e_credential, QStringLiteral("Passw0rd1"));
    user->setValue(UserData::e_user_class, QString::number(userClass));
    user->setValue(UserData::e_login_info, kind);
    UserProfileParam profile;
    profile.setValue(UserProfileParam::e_Description, description);
    user->setValue(UserData::e_profile, profile.toString(true));
    return user;
}
}

// The user page in local mode, over a throw-away database written through
// the pages' own storage queue.
class TestUserManage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void listShowsEveryAccountButPrivateAndPowerUser();

private:
    void createUsers(const QList<pDataObj> &users);
    void reload();
    QString cell(int row, int column) const
    {
        const QTableWidgetItem *item = m_table->item(row, column);
        return item ? item->text() : QString();
    }

    LocalModeFixture m_local;
    Log m_log;
    std::unique_ptr<usermanage> m_page;
    QTableWidget *m_table = nullptr;
};

void TestUserManage::initTestCase()
{
    QVERIFY(m_local.start(&m_log));
    SequentialStorageAccessHelper helper;
    const pAsyncResult created = helper.createPowerUser(kPower.userName, kPower.credential);
    QVERIFY(created && created->status == 0);
    created->finishedDelegate.reset(new FinishedRecorder(&m_log, QStringLiteral("power user")));
    QVERIFY(m_log.waitFor(QStringLiteral("power user")));
    QCOMPARE(m_log.find(QStringLiteral("power user"))->status, 0);

    createUsers({makeUser("ann", 0, "Front desk"), makeUser("bob", 1, "Night shift"),
                 makeUser("cat", 2, "Visitor")});
    m_page = std::make_unique<usermanage>();
    m_table = m_page->findChild<QTableWidget *>(QStringLiteral("tbUserList"));
    QVERIFY(m_table);
    reload();
}

void TestUserManage::cleanup()
{
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
}

void TestUserManage::createUsers(const QList<pDataObj> &users)
{
    static int n = 0;
    const QString name = QStringLiteral("create %1").arg(++n);
    QList<DataSetItem> items;
    for (const pDataObj &user : users)
        items.append({DataSet::e_createUser, user});
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("test"));
    const pAsyncResult result = helper.AuthAndWriteAsync(PrivateUserCredentials(), items, false, QString(), true);
    QVERIFY(result && result->status == 0);
    result->finishedDelegate.reset(new FinishedRecorder(&m_log, name));
    QVERIFY(m_log.waitFor(name));
    QCOMPARE(m_log.find(name)->status, 0);
    for (int code : m_log.find(name)->codes)
        QCOMPARE(code, 0);
}

void TestUserManage::reload()
{
    m_table->setRowCount(0);
    QCOMPARE(m_page->refreshUserList(), 0);
    QVERIFY(QTest::qWaitFor([&] { return m_table->rowCount() > 0; }, 10000));
}

// The private user and the power user stand in the list of all users but
// never in the table; the class texts follow the stored class.
void TestUserManage::listShowsEveryAccountButPrivateAndPowerUser()
{
    QCOMPARE(m_table->rowCount(), 3);
    QStringList names;
    for (int row = 0; row < m_table->rowCount(); ++row)
        names.append(cell(row, usermanage::kColumnName));
    QCOMPARE(names, (QStringList{"ann", "bob", "cat"}));
    QCOMPARE(cell(0, usermanage::kColumnType), QStringLiteral("Local User"));
    QCOMPARE(cell(0, usermanage::kColumnDescription), QStringLiteral("Front desk"));
    QCOMPARE(cell(0, usermanage::kColumnAuthority), Messages::instance()->text(87));
    QCOMPARE(cell(1, usermanage::kColumnAuthority), QStringLiteral("General"));
    QCOMPARE(cell(2, usermanage::kColumnAuthority), Messages::instance()->text(88));
    QVERIFY(!m_table->isSortingEnabled());
    QVERIFY(m_page->findChild<QPushButton *>(QStringLiteral("btnAddGroup"))->isHidden());
}

QTEST_MAIN(TestUserManage)
#include "tst_usermanage.moc"
