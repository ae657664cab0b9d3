/*
 * Opens a storage engine on a temporary file and traces every SQL statement its connection
 * prepares while a fixed sequence of writes, ties, reads and deletes runs. It then adds the
 * lookups taken from the stored triggers' text. Each collected query is planned with EXPLAIN QUERY
 * PLAN on a second connection. The main test fails if a statement that has a WHERE scans a table,
 * or if any name from LocalStorageSchema::indexNames never appears as an INDEX in some plan. Two
 * more tests compare the indexes in sqlite_master with that list, once for a new file and once for
 * a file whose indexes were dropped before it was reopened.
 */
#include "StorageTestSupport.h"
#include "tests/support/TestRecords.h"

#include "model/DataFilter.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/UserData.h"
#include "storage/LocalStorage.h"
#include "storage/LocalStorageSchema.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QtTest>

#include <sqlite3.h>

using StorageTest::Inspector;
using TestRecords::device;
using TestRecords::group;
using TestRecords::tieByTags;

namespace {
// The owner name for rows in the shared name space. It is also the user name passed for that space
// to action and readAccessData.
const QString kShared = QString::fromLatin1(LocalStorage::kPrivateUserName);

// Reaches the raw sqlite3 connection behind a Qt SQL connection. The driver hands it out as a
// QVariant whose type name is sqlite3*, and the pointer is read from the variant's storage. No
// driver, or any other driver, gives nullptr, which queryPlan and StatementTrace treat as
// unusable.
sqlite3 *handleOf(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.data());
}

// The steps of a statement's query plan, its parameters left unbound; the
// error text alone when it cannot be planned.
QStringList queryPlan(const QSqlDatabase &db, const QString &statement)
{
    sqlite3 *handle = handleOf(db);
    sqlite3_stmt *explain = nullptr;
    const QByteArray sql = "EXPLAIN QUERY PLAN " + statement.toUtf8();
    // A failed prepare yields a single entry beginning with <error>. everyLookupUsesAnIndex
    // detects that prefix and reports the statement.
    if (!handle || sqlite3_prepare_v2(handle, sql.constData(), -1, &explain, nullptr) != SQLITE_OK)
        return {QStringLiteral("<error> ") + QString::fromUtf8(sqlite3_errmsg(handle))};
    QStringList steps;
    // Column 3 of an EXPLAIN QUERY PLAN row is the detail text, such as "SEARCH PyloGroup USING
    // INDEX x (owner=?)" or "SCAN PyloGroup". This text is what the caller matches.
    while (sqlite3_step(explain) == SQLITE_ROW)
        steps << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(explain, 3)));
    sqlite3_finalize(explain);
    return steps;
}

// Every statement a connection prepares and runs, as written (parameters
// unbound), while it lives.
class StatementTrace
{
public:
    // Registers onStatement with this object's address as the context. The object must therefore
    // stay in place while it is registered, which is why the test keeps it as a scoped local.
    explicit StatementTrace(const QSqlDatabase &db) : m_handle(handleOf(db))
    {
        if (m_handle)
            sqlite3_trace_v2(m_handle, SQLITE_TRACE_STMT, &StatementTrace::onStatement, this);
    }
    ~StatementTrace()
    {
        // A mask of 0 unregisters the callback, so nothing reaches a destroyed object.
        if (m_handle)
            sqlite3_trace_v2(m_handle, 0, nullptr, nullptr);
    }

    // False when no sqlite3 handle could be reached. In that case nothing is recorded.
    bool isTracing() const { return m_handle; }
    // The set drops repeats, so a statement that runs many times is planned once. The order of the
    // list is the set's order, not the order of execution.
    QStringList statements() const { return QStringList(m_statements.cbegin(), m_statements.cend()); }

private:

    static int onStatement(unsigned, void *context, void *, void *text)
    {
        // For SQLITE_TRACE_STMT the last argument is the statement's SQL text with its parameters
        // unbound. simplified() collapses whitespace, so one statement written across several
        // lines is stored only once.
        const QString statement = QString::fromUtf8(static_cast<const char *>(text)).simplified();
        // Trigger programs show as comments; their lookups are checked apart.
        if (!statement.startsWith(QLatin1String("--")))
            static_cast<StatementTrace *>(context)->m_statements.insert(statement);
        return 0;
    }

    sqlite3 *m_handle;
    QSet<QString> m_statements;
};

// The credential is derived from the name, for example "pw-ann" for ann. The class is given as
// text, such as "1".
UserData user(const QString &name, const QString &userClass)
{
    UserData record;
    record.setValue(UserData::e_user_name, name);
    record.setValue(UserData::e_user_class, userClass);
    record.setValue(UserData::e_credential, QStringLiteral("pw-") + name);
    return record;
}

// Returns the same shared record it was given, so calls can nest. runEveryKindOfAccess uses this
// to set both DNs of one tie.
pDataObj withDn(pDataObj record, int key, const QString &dn)
{
    record->setValueAt(key, dn);
    return record;
}

// The statements of a trigger's condition and program that look rows up,
// with the values of the triggering row as parameters.
QStringList triggerLookups(const QString &trigger)
{
    // Each NEW.x or OLD.x becomes ?, because NEW and OLD exist only inside a trigger. For example,
    // "WHERE owner = OLD.owner" becomes "WHERE owner = ?" and can then be planned on its own.
    static const QRegularExpression rowValue(QStringLiteral("\\b(new|old)\\.\\w+"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Capture 1 is the optional WHEN condition, up to BEGIN. Capture 2 is the body, between BEGIN
    // and the final END. The trigger text is simplified first, so a single space stands between
    // words.
    static const QRegularExpression parts(QStringLiteral("\\bon\\s+\\w+\\s+(?:when\\s+(.*?)\\s+)?"
                                                         "begin\\s+(.*)\\bend\\s*$"),
                                          QRegularExpression::CaseInsensitiveOption
                                              | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = parts.match(trigger.simplified());
    if (!match.hasMatch())
        return {QStringLiteral("<unreadable trigger> ") + trigger};
    QStringList lookups;
    // The condition is wrapped as a query so it can be planned. For example, "EXISTS (SELECT 1
    // FROM PyloOwnership WHERE owner_DN = OLD.DN)" becomes "SELECT EXISTS (SELECT 1 FROM
    // PyloOwnership WHERE owner_DN = ?)".
    if (!match.captured(1).isEmpty())
        lookups << QStringLiteral("SELECT ") + match.captured(1);
    // The body is split on semicolons. The empty piece after the last one, before END, is dropped.
    for (const QString &statement : match.captured(2).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // A RAISE runs only inside a trigger and looks nothing up.
        if (!statement.trimmed().isEmpty() && !statement.contains(QLatin1String("RAISE")))
            lookups << statement.trimmed();
    }
    for (QString &lookup : lookups)
        lookup.replace(rowValue, QStringLiteral("?"));
    return lookups;
}
}

// Every lookup the storage makes, by the triggers and by the statements it
// runs for reads and writes of every kind, is served by an index: a
// statement may go through a whole table only when it reads all of it (no
// WHERE). Existing files gain the indexes at the next start.
class TestIndexes : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Each test gets its own directory. Replacing the pointer removes the previous test's
        // directory and file.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath("data.db");
    }

    void everyLookupUsesAnIndex()
    {
        auto engine = StorageTest::openEngine(m_path);
        QVERIFY2(engine->isReady(), qPrintable(engine->startError()));
        QStringList statements;
        {
            // The trace lives only inside this block. Its destructor unhooks the callback before
            // the Inspector opens its own connection.
            StatementTrace trace(engine->connection());
            QVERIFY(trace.isTracing());
            runEveryKindOfAccess(*engine);
            statements = trace.statements();
        }
        // More than 10 distinct statements shows that the trace actually caught the engine's work,
        // rather than passing on an empty list.
        QVERIFY(statements.size() > 10);
        Inspector db(m_path);
        // The trigger text is read from the schema. The lookups that triggers run are not seen by
        // the trace, whose trigger lines begin with "--".
        for (const QString &trigger :
             db.rows("SELECT sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name"))
            statements += triggerLookups(trigger);

        QSet<QString> usedIndexes;
        QStringList scans;
        for (const QString &statement : std::as_const(statements)) {
            if (!isQuery(statement))
                continue;
            const QStringList plan = queryPlan(db.db(), statement);
            // An empty plan passes. A plan that is only an error fails and shows the statement.
            QVERIFY2(plan.isEmpty() || !plan.first().startsWith(QLatin1String("<error>")),
                     qPrintable(plan.value(0) + QStringLiteral(" in: ") + statement));
            for (const QString &step : plan) {
                const QRegularExpressionMatch index =
                    QRegularExpression(QStringLiteral("INDEX (\\w+)")).match(step);
                if (index.hasMatch())
                    usedIndexes.insert(index.captured(1));
                // A SCAN counts only if the statement contains a WHERE anywhere, including in a
                // subquery. "SCAN CONSTANT ROW" comes from a SELECT without FROM, such as a
                // wrapped trigger condition, and reads no table.
                if (step.startsWith(QLatin1String("SCAN "))
                    && step != QLatin1String("SCAN CONSTANT ROW")
                    && statement.contains(QLatin1String("WHERE"), Qt::CaseInsensitive))
                    scans << step + QStringLiteral(" in: ") + statement;
            }
        }
        QVERIFY2(scans.isEmpty(), qPrintable(scans.join(QLatin1Char('\n'))));
        // Each index serves at least one of those lookups.
        for (const QString &name : LocalStorageSchema::indexNames())
            QVERIFY2(usedIndexes.contains(name), qPrintable(name));
    }

    void freshFileHasTheIndexes()
    {
        auto engine = StorageTest::openEngine(m_path);
        QVERIFY2(engine->isReady(), qPrintable(engine->startError()));
        QCOMPARE(indexes(), sorted(LocalStorageSchema::indexNames()));
    }

    // A file made before the indexes existed gains them, rows kept.
    void existingFileGainsTheIndexes()
    {
        {
            auto engine = StorageTest::openEngine(m_path);
            // The group row exists before the indexes are dropped, so the reopened file must keep
            // it.
            QVERIFY(engine->privateAction({DataSet::e_write, group("lobby", kShared)}) >= 0);
        }
        {
            // The first engine's scope has closed. The indexes are dropped through a separate
            // connection to imitate a file made before they existed.
            Inspector db(m_path);
            for (const QString &name : LocalStorageSchema::indexNames())
                QVERIFY(db.exec(QStringLiteral("DROP INDEX ") + name));
        }
        // Confirms the drop removed every index, so the next comparison shows that the reopen
        // recreated them.
        QCOMPARE(indexes(), QStringList());
        auto engine = StorageTest::openEngine(m_path);
        QVERIFY2(engine->isReady(), qPrintable(engine->startError()));
        QCOMPARE(indexes(), sorted(LocalStorageSchema::indexNames()));
        QCOMPARE(Inspector(m_path).value("SELECT group_name FROM PyloGroup"), QString("lobby"));
    }

private:
    static bool isQuery(const QString &statement)
    {
        // Anchored at the start of the text. The statements were simplified, so no leading
        // whitespace hides the keyword.
        static const QRegularExpression query(QStringLiteral("^(SELECT|INSERT|UPDATE|DELETE|WITH)\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
        return query.match(statement).hasMatch();
    }

    // Takes a copy, so the list LocalStorageSchema hands out stays as it was.
    static QStringList sorted(QStringList names)
    {
        names.sort();
        return names;
    }

    QStringList indexes() const
    {
        // "sql IS NOT NULL" leaves out the indexes SQLite makes on its own for UNIQUE and PRIMARY
        // KEY constraints. Only indexes created by the schema are listed.
        return Inspector(m_path).rows(
            "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    }

    // Writes, rewrites, renames, ties by tags and by DNs, deletes and
    // deletes-all of every kind, in the shared name space and in a user's
    // own; reads of users and of data, whole and by group.
    static void runEveryKindOfAccess(LocalStorage &engine)
    {
        // ann is class "1" and adm is class "0". Both are written through privateAction, so they
        // exist before acting in their own names.
        for (const UserData &account : {user("ann", "1"), user("adm", "0")})
            QCOMPARE(engine.privateAction({DataSet::e_write, pDataObj(new UserData(account))}), 0);

        const pDataObj lobby = group("lobby", kShared);
        const pDataObj first = device("10.0.0.1", kShared);
        const pDataObj second = device("10.0.0.2", kShared);
        for (const pDataObj &record : {lobby, first, second})
            QCOMPARE(engine.privateAction({DataSet::e_write, record}), 0);
        QCOMPARE(engine.privateAction({DataSet::e_write, tieByTags("lobby", "10.0.0.1", kShared)}), 0);
        // The DNs are read from the group and device records after their writes, so this tie goes
        // through the DN lookup instead of the tag lookup.
        QCOMPARE(engine.privateAction({DataSet::e_write,
                                       withDn(withDn(tieByTags("lobby", "10.0.0.2", kShared), Ownership::e_owner_DN,
                                                     lobby->value(GroupData::e_DN)),
                                              Ownership::e_member_DN, second->value(DeviceData::e_DN))}),
                 0);
        // Writing "hall" with lobby's DN aims at the same row under a new name, which exercises
        // the rename path.
        QVERIFY(engine.privateAction({DataSet::e_write,
                                      withDn(group("hall", kShared), GroupData::e_DN, lobby->value(GroupData::e_DN))})
                >= 0);
        // The test requires only that these checks answer a negative status. What matters here is
        // the lookups they run.
        QVERIFY(engine.privateAction({DataSet::e_check, group("hall", kShared)}) < 0);
        QVERIFY(engine.privateAction({DataSet::e_check, device("10.0.0.1", kShared)}) < 0);

        const QString ann = QStringLiteral("ann");
        // The same kinds of rows, written by ann into her own name space.
        for (const pDataObj &record : {group("mine", ann), device("10.1.0.1", ann)})
            QCOMPARE(engine.action(ann, 1, ann, {DataSet::e_write, record}), 0);
        QCOMPARE(engine.action(ann, 1, ann, {DataSet::e_write, tieByTags("mine", "10.1.0.1", ann)}), 0);

        DataObjList records;
        // Reads the shared space as itself, ann's space as ann, and the shared space as ann. Each
        // combination can take a different statement.
        QCOMPARE(engine.readAccessData(kShared, 0, kShared, records), 0);
        QCOMPARE(engine.readAccessData(ann, 1, ann, records), 0);
        QCOMPARE(engine.readAccessData(kShared, 1, ann, records), 0);
        // A filter that keeps only data of the group named hall. It is used for both a user's
        // filtered read and the read of all data.
        DataFilter byGroup;
        byGroup.attribute = DataFilter::e_groupName;
        byGroup.mode = DataFilter::e_include;
        byGroup.values = QStringList{QStringLiteral("hall")};
        QCOMPARE(engine.readAccessDataFiltered(kShared, 1, ann, records, byGroup), 0);
        QCOMPARE(engine.readAllDataFiltered(records, byGroup), 0);
        // Keeps only users whose class is "1", which gives the filtered user read its own
        // statement.
        DataFilter byClass;
        byClass.attribute = DataFilter::e_userClass;
        byClass.mode = DataFilter::e_include;
        byClass.values = QStringList{QStringLiteral("1")};
        QCOMPARE(engine.readUsers(records, byClass), 0);
        QSharedPointer<UserData> found;
        QCOMPARE(engine.readUser(ann, found), 0);

        // Deletes of single rows, whatever they find.
        engine.privateAction({DataSet::e_delete, tieByTags("lobby", "10.0.0.1", kShared)});
        // Deletes the device by the DN its write left in the first record, not by its tag.
        engine.privateAction({DataSet::e_delete,
                              withDn(device("10.0.0.1", kShared), DeviceData::e_DN,
                                     first->value(DeviceData::e_DN))});
        // Another user empties the shared name space: every row of the
        // owner is looked at, then deleted.
        const QString adm = QStringLiteral("adm");
        // Empty names with an owner are deleteAll records. adm empties the shared space first,
        // then ann empties her own.
        for (const pDataObj &record : {group(QString(), adm), device(QString(), adm),
                                       tieByTags(QString(), QString(), adm)})
            engine.action(kShared, 0, adm, {DataSet::e_deleteAll, record});
        for (const pDataObj &record : {group(QString(), ann), device(QString(), ann),
                                       tieByTags(QString(), QString(), ann)})
            engine.action(ann, 1, ann, {DataSet::e_deleteAll, record});
    }

    // Recreated by init for each test. Its destruction removes the database file.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// Runs the tests with a QCoreApplication. The moc include is needed because the QObject class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestIndexes)
#include "tst_indexes.moc"
