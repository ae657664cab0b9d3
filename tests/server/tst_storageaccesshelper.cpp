/*
 * Tests the value types and base behaviour of StorageAccessHelper. SessionCustomData parses
 * comma-separated key=value hint text, prints it back in key order and answers flag queries.
 * StorageAccessOpt descriptors carry a kind, a name and an access level, and are compared by kind
 * and name. The base helper's operations return -1 and leave their output arguments untouched. An
 * AsyncResult runs its callback and then its delegate, once only, and owns the delegate. Each
 * data-driven test pairs a _data slot, which fills rows, with a slot of the same name that fetches
 * them.
 */
#include "server/StorageAccessHelper.h"

#include <QtTest>

using SessionCustomData = StorageAccessHelper::SessionCustomData;
using AsyncResult = StorageAccessHelper::AsyncResult;

namespace {
// Records the calls of a finished result and its own deletion.
struct FinishLog
{
    // Entries are appended in the order the receivers run, so a test can check that the callback
    // comes before the delegate.
    QStringList calls;
    // Set only by LoggingDelegate's destructor, so it shows when the result has let go of the
    // delegate.
    bool delegateDeleted = false;
};

// Delegate that logs its call and marks the log when destroyed, so the result's ownership of it
// can be checked.
class LoggingDelegate : public AsyncResult::FinishedDelegate
{
public:
    explicit LoggingDelegate(FinishLog &log) : m_log(log) {}
    ~LoggingDelegate() override { m_log.delegateDeleted = true; }
    void onFinished(AsyncResult *result) override
    {
        // The status is formatted into the entry, so a status of -14 gives "delegate -14".
        m_log.calls.append(QStringLiteral("delegate %1").arg(result->status));
    }

private:
    // Held by reference, so the log must outlive the delegate; asyncResultFinishesOnce declares
    // the log outside the block that owns the result.
    FinishLog &m_log;
};

// Matches the function-plus-data pair of finishedCallback; data must point to a FinishLog.
void logCallback(void *data, AsyncResult *result)
{
    static_cast<FinishLog *>(data)->calls.append(QStringLiteral("callback %1").arg(result->status));
}
}

class TestStorageAccessHelper : public QObject
{
    Q_OBJECT

private slots:
    // Columns: the input text, its expected printed form, the number of stored entries, the
    // SourceHint value and the two flag answers.
    void hintsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("refreshUsers");
        QTest::addColumn<bool>("checkDirtness");

        QTest::newRow("empty") << "" << "" << 0 << "" << false << false;
        // The empty item between the commas is dropped, leaving 2 entries, and the keys print in
        // ascending order: RefreshUserListHint before SourceHint.
        QTest::newRow("empty item skipped, keys printed in order")
            << "SourceHint=page,,RefreshUserListHint=True"
            << "RefreshUserListHint=True,SourceHint=page" << 2 << "page" << true << false;
        QTest::newRow("only commas") << ",,," << "" << 0 << "" << false << false;
        // Only the text between the first and second '=' is kept, so "a=b=c" stores "a".
        QTest::newRow("second equals sign cuts the value")
            << "SourceHint=a=b=c" << "SourceHint=a" << 1 << "a" << false << false;
        // The flag needs exactly "True"; "true" is stored and printed but does not set the flag.
        QTest::newRow("lower-case true does not count")
            << "RefreshUserListHint=true" << "RefreshUserListHint=true" << 1 << "" << false << false;
        // A later duplicate overwrites the earlier one, so one entry remains, holding "b".
        QTest::newRow("repeated key keeps the last value")
            << "SourceHint=a,SourceHint=b" << "SourceHint=b" << 1 << "b" << false << false;
        // An item with no '=' is dropped entirely, not stored with an empty value.
        QTest::newRow("item without equals sign skipped")
            << "SourceHint,DestinationHint=x" << "DestinationHint=x" << 1 << "" << false << false;
        // "SourceHint=" is stored as an entry with an empty value and prints back unchanged.
        QTest::newRow("empty value kept") << "SourceHint=" << "SourceHint=" << 1 << "" << false << false;
        // Items are split on commas before '=' is looked for, so "b" becomes its own item without
        // '=' and is dropped.
        QTest::newRow("comma inside a value cuts the item")
            << "SourceHint=a,b" << "SourceHint=a" << 1 << "a" << false << false;
        // An unknown key is kept and printed; "CheckDirtnessHint" prints before "Zeta", and its
        // flag is set.
        QTest::newRow("unknown keys kept")
            << "Zeta=1,CheckDirtnessHint=True" << "CheckDirtnessHint=True,Zeta=1" << 2 << ""
            << false << true;
        QTest::newRow("check dirtness before source")
            << "SourceHint=rest,CheckDirtnessHint=True" << "CheckDirtnessHint=True,SourceHint=rest"
            << 2 << "rest" << false << true;
        // Nothing is trimmed: the keys " SourceHint" and " RefreshUserListHint" keep their leading
        // space and "True " keeps its trailing space, so neither the SourceHint value nor the
        // refresh flag is seen.
        QTest::newRow("spaces are part of keys and values")
            << " SourceHint=x, RefreshUserListHint=True " << " RefreshUserListHint=True , SourceHint=x"
            << 2 << "" << false << false;
    }

    void hintsText()
    {
        QFETCH(QString, text);
        QFETCH(QString, printed);
        QFETCH(int, entries);
        QFETCH(QString, source);
        QFETCH(bool, refreshUsers);
        QFETCH(bool, checkDirtness);

        const SessionCustomData hints(text);
        // Printing is checked on every row, including rows whose items were dropped.
        QCOMPARE(hints.toString(), printed);
        QCOMPARE(hints.values().size(), entries);
        QCOMPARE(hints.value(SessionCustomData::e_SourceHint), source);
        QCOMPARE(hints.refreshUserListRequested(), refreshUsers);
        QCOMPARE(hints.checkDirtnessRequested(), checkDirtness);
        // Printing is stable: the printed text reads back as itself.
        QCOMPARE(SessionCustomData(printed).toString(), printed);
    }

    // Key numbers 0 to 7 have names; 8 and -1 fall outside and give an empty name.
    void hintKeys_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << "SourceHint";
        QTest::newRow("1") << 1 << "DestinationHint";
        QTest::newRow("2") << 2 << "CheckDirtnessHint";
        QTest::newRow("3") << 3 << "SessionErrorHint";
        QTest::newRow("4") << 4 << "RefreshUserListHint";
        QTest::newRow("5") << 5 << "RefreshDeviceListHint";
        QTest::newRow("6") << 6 << "RequestTimeoutHint";
        QTest::newRow("7") << 7 << "SessionExclusiveHint";
        QTest::newRow("8") << 8 << "";
        QTest::newRow("-1") << -1 << "";
    }

    void hintKeys()
    {
        QFETCH(int, number);
        QFETCH(QString, name);
        // The key is cast from any int, including the out-of-range rows.
        const auto key = SessionCustomData::Key(number);

        // Seeded with one entry so the test can show that an unnamed key changes nothing.
        SessionCustomData hints(QStringLiteral("SourceHint=kept"));
        QCOMPARE(hints.keyName(number), name);
        hints.setValue(key, QStringLiteral("v"));
        // For an unnamed key setValue is a no-op: the text stays "SourceHint=kept" and value()
        // reads back empty.
        if (name.isEmpty()) {
            QCOMPARE(hints.toString(), QStringLiteral("SourceHint=kept"));
            QCOMPARE(hints.value(key), QString());
        } else {
            QCOMPARE(hints.value(key), QStringLiteral("v"));
            // Checked with contains, because the seeded SourceHint entry is printed alongside the
            // new one.
            QVERIFY(hints.toString().contains(name + QStringLiteral("=v")));
        }
    }

    void hintFlags()
    {
        SessionCustomData hints;
        QVERIFY(!hints.hasSessionError());
        hints.setValue(SessionCustomData::e_SessionErrorHint, QStringLiteral("True"));
        hints.setValue(SessionCustomData::e_RefreshDeviceListHint, QStringLiteral("TRUE"));
        // Writes CheckDirtnessHint=True, as the second half of this test shows on an empty object.
        hints.setCheckDirtness();
        QVERIFY(hints.hasSessionError());
        QVERIFY(!hints.refreshDeviceListRequested());
        // The three keys print in ascending order, whatever order they were set in.
        QCOMPARE(hints.toString(), QStringLiteral("CheckDirtnessHint=True,RefreshDeviceListHint=TRUE,"
                                                  "SessionErrorHint=True"));

        // The text the request mapping sets before a checked write.
        SessionCustomData checked;
        checked.setCheckDirtness();
        QCOMPARE(checked.toString(), QStringLiteral("CheckDirtnessHint=True"));
    }

    // Base descriptor: kind -1, an empty name and access 0; access 1 is read and 2 is write, and
    // the reserved kind 255 counts as read.
    void descriptors_data()
    {
        QTest::addColumn<StorageAccessOpt>("opt");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("access");
        QTest::newRow("base") << StorageAccessOpt() << -1 << "" << 0;
        QTest::newRow("read") << StorageAccessOpt(StorageAccessHelper::OptAuthAndRead()) << 0
                              << "AuthAndRead" << 1;
        QTest::newRow("user") << StorageAccessOpt(StorageAccessHelper::OptAuthAndGetUserData()) << 1
                              << "AuthAndGetUserData" << 1;
        QTest::newRow("write") << StorageAccessOpt(StorageAccessHelper::OptAuthAndWrite()) << 2
                               << "AuthAndWrite" << 2;
        QTest::newRow("delete all") << StorageAccessOpt(StorageAccessHelper::OptAuthAndDeleteAll())
                                    << 3 << "AuthAndDeleteAll" << 2;
        QTest::newRow("delete users")
            << StorageAccessOpt(StorageAccessHelper::OptDeleteUserAndAllData()) << 4
            << "DeleteUserAndAllData" << 2;
        QTest::newRow("reserved") << StorageAccessOpt(StorageAccessHelper::OptReserved()) << 255
                                  << "Reserved" << 1;
    }

    void descriptors()
    {
        QFETCH(StorageAccessOpt, opt);
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(int, access);
        QCOMPARE(opt.kind, kind);
        QCOMPARE(opt.name, name);
        QCOMPARE(opt.access, access);
        // isWrite is true exactly when access is 2.
        QCOMPARE(opt.isWrite(), access == 2);
    }

    void descriptorEquality()
    {
        StorageAccessOpt other = StorageAccessHelper::OptAuthAndRead();
        // Changing only access keeps the two equal, so == does not compare access.
        other.access = StorageAccessOpt::e_write;
        QVERIFY(other == StorageAccessHelper::OptAuthAndRead());

        // Names are compared case-sensitively: "authandread" differs from "AuthAndRead".
        other.name = QStringLiteral("authandread");
        QVERIFY(other != StorageAccessHelper::OptAuthAndRead());

        StorageAccessOpt sameName = StorageAccessHelper::OptAuthAndRead();
        // Same name but a different kind is unequal, so kind is compared too.
        sameName.kind = 1;
        QVERIFY(sameName != StorageAccessHelper::OptAuthAndRead());
    }

    void baseOperationsRunNothing()
    {
        StorageAccessHelper helper;
        const UserCredentialPair credentials{QStringLiteral("anna"), QStringLiteral("secret")};
        const pDataObj marker(new UserData);
        QList<pDataObj> records{marker};
        QList<int> codes{7};
        pDataObj user = marker;
        const DataFilter filter;

        // Every synchronous base operation returns -1, whatever flags, filter or token it is
        // given.
        QCOMPARE(helper.AuthAndRead(credentials, DataGetRequest{DataGet::RALL, QString()}, true,
                                    &records, &filter, QStringLiteral("pub_x"), true),
                 -1);
        QCOMPARE(helper.AuthAndGetUserData(credentials, &user), -1);
        QCOMPARE(helper.AuthAndWrite(credentials, {DataSetItem{DataSet::e_write, marker}}, true,
                                     &codes, QStringLiteral("pub_x"), true),
                 -1);
        QCOMPARE(helper.AuthAndDeleteAll(credentials, &codes, QStringLiteral("pub_x"), true), -1);
        // The outputs keep their seeded values: the one-marker list, code 7 and the marker
        // pointer.
        QCOMPARE(records, QList<pDataObj>{marker});
        QCOMPARE(codes, QList<int>{7});
        QCOMPARE(user, marker);

        // Each async base operation returns a null result.
        QVERIFY(!helper.AuthAndReadAsync(credentials, DataGetRequest{}, true, nullptr, QString(), false));
        QVERIFY(!helper.AuthAndGetUserDataAsync(credentials));
        QVERIFY(!helper.AuthAndWriteAsync(credentials, {}, true, QString(), false));
        QVERIFY(!helper.AuthAndDeleteAllAsync(credentials, QString(), false));
        // The base helper reports itself as public-based.
        QVERIFY(helper.isPublicBased());
    }

    void baseResultHasNoLists()
    {
        StorageAccessHelper::Result result;
        // A default Result has status 0, a base descriptor (kind -1) and no written or read lists.
        QCOMPARE(result.status, 0);
        QCOMPARE(result.opt.kind, -1);
        QVERIFY(!result.writtenResults());
        QVERIFY(!result.readRecords());
    }

    void asyncResultFinishesOnce()
    {
        FinishLog log;
        {
            // The shared pointer owns the result; leaving this block destroys it and, with it, the
            // delegate.
            StorageAccessHelper::pAsyncResult result(new AsyncResult);
            // A fresh result has neither a callback function nor a delegate.
            QVERIFY(!result->finishedCallback.function);
            QVERIFY(!result->finishedDelegate);
            result->opt = StorageAccessHelper::OptAuthAndWrite();
            result->finishedCallback = {&logCallback, &log};
            result->finishedDelegate.reset(new LoggingDelegate(log));
            result->status = -14;

            result->notifyFinished();
            // The second call adds nothing to the log: a result finishes only once.
            result->notifyFinished();
            QVERIFY(result->isFinished());
            // The callback runs before the delegate, and both see the status set before notifying.
            QCOMPARE(log.calls, QStringList({"callback -14", "delegate -14"}));
            // Finishing does not free the delegate; that happens only when the result is
            // destroyed.
            QVERIFY(!log.delegateDeleted);
        }
        QVERIFY(log.delegateDeleted);
    }

    void asyncResultWithoutReceivers()
    {
        AsyncResult result;
        // Finishing with no callback and no delegate still marks the result finished.
        result.notifyFinished();
        QVERIFY(result.isFinished());
    }
};

QTEST_GUILESS_MAIN(TestStorageAccessHelper)
#include "tst_storageaccesshelper.moc"
