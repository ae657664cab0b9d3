/*
 * Brings a SQLite connection's database to the storage schema of five tables, their indexes, the
 * authority and ownership triggers and the private user's row, all within one BEGIN IMMEDIATE
 * transaction. ensure() optionally runs a quick integrity check, then inspects every table before
 * touching any: tables holding rows are kept, empty ones are dropped and made anew, missing ones
 * are created, and a newly made PyloUser gets the private user. Next come the indexes and
 * triggers, the private credential is matched, a write proves the file writable, and after COMMIT
 * the file is switched to the write-ahead log. Any failure before COMMIT rolls everything back,
 * and _fail keeps only the first reason for error(). createAuthorityTriggers and
 * matchPrivateCredential are static and work on any open connection.
 */
#include "storage/LocalStorageSchema.h"

#include "model/StatusCodes.h"
#include "model/UserData.h"
#include "storage/Authority.h"
#include "storage/DatabaseFileCheck.h"
#include "storage/RowWriter.h"
#include "storage/SqlErrorText.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

// One table of the schema: its name, a column that a table with rows must let a SELECT read, a
// label for the log lines, and the statement that makes it when it is missing or empty.
struct LocalStorageSchema::Table
{
    const char *name;
    const char *probeColumn;
    const char *label; // as shown in the drop and create log lines
    const char *create;
};

namespace {
// The two triggers that keep one table's records paired with PyloDataAuthority rows, and the table
// they are on.
struct AuthorityTriggers
{
    const char *insertName;
    const char *deleteName;
    const char *table;
};

// createAuthorityTriggers reads entry kind - 1 and stores kind as data_type, so this order must
// follow the kinds upward from GroupKind; the ownership triggers below look groups up under
// data_type 1 and devices under 2.
const AuthorityTriggers kAuthorityTriggers[] = {
    {"insertGroupTrigger", "deleteGroupTrigger", "PyloGroup"},
    {"insertDeviceTrigger", "deleteDeviceTrigger", "PyloDevice"},
    {"insertOwnershipTrigger", "deleteOwnershipTrigger", "PyloOwnership"},
};

struct FixedTrigger
{
    const char *name;
    const char *create;
};

// For an ownership of mapping_type 2, the check triggers abort an insert whose nonzero owner or
// member DN does not name a group (by name) or device (by ip) with that tag in the owner's name
// space; the update triggers replace a DN given as 0 by that lookup. Example: owner_DN 0,
// owner_tag lab, owner alice gets the DN of group lab whose authority row lies in name space
// alice.
const FixedTrigger kOwnershipTriggers[] = {
    {"checkOwnershipOwnerDnValidTrigger",
     "CREATE TRIGGER IF NOT EXISTS checkOwnershipOwnerDnValidTrigger before insert on "
     "PyloOwnership when new.owner_DN > 0 and new.mapping_type = 2 and ((select DN from "
     "PyloGroup inner join PyloDataAuthority on PyloGroup.DN = PyloDataAuthority.data_DN AND "
     "PyloDataAuthority.data_type = 1 AND PyloGroup.DN = new.owner_DN AND PyloGroup.group_name = "
     "new.owner_tag AND PyloDataAuthority.name_space = new.owner limit 1) is null) begin select "
     "RAISE (ABORT,'Invalid Group DN') end; end"},
    {"checkOwnershipMemberDnValidTrigger",
     "CREATE TRIGGER IF NOT EXISTS checkOwnershipMemberDnValidTrigger before insert on "
     "PyloOwnership when new.member_DN > 0 and new.mapping_type = 2 and ((select DN from "
     "PyloDevice inner join PyloDataAuthority on PyloDevice.DN = PyloDataAuthority.data_DN AND "
     "PyloDataAuthority.data_type = 2 AND PyloDevice.DN = new.member_DN AND PyloDevice.ip = "
     "new.member_tag AND PyloDataAuthority.name_space = new.owner limit 1) is null) begin select "
     "RAISE (ABORT,'Invalid Device DN') end; end"},
    {"updateOwnerDnOwnershipTrigger",
     "create trigger if not exists updateOwnerDnOwnershipTrigger after insert on PyloOwnership "
     "when new.owner_DN = 0 and new.mapping_type = 2 begin update PyloOwnership set owner_DN = "
     "(select DN from PyloGroup inner join PyloDataAuthority on PyloGroup.DN = "
     "PyloDataAuthority.data_DN AND PyloDataAuthority.data_type = 1 AND PyloGroup.group_name = "
     "new.owner_tag AND PyloDataAuthority.name_space = new.owner limit 1) where DN = new.DN; end"},
    {"updateMemberDnOwnershipTrigger",
     "create trigger if not exists updateMemberDnOwnershipTrigger after insert on PyloOwnership "
     "when new.member_DN = 0 and new.mapping_type = 2 begin update PyloOwnership set member_DN = "
     "(select DN from PyloDevice inner join PyloDataAuthority on PyloDevice.DN = "
     "PyloDataAuthority.data_DN AND PyloDataAuthority.data_type = 2 AND PyloDevice.ip = "
     "new.member_tag AND PyloDataAuthority.name_space = new.owner limit 1) where DN = new.DN; end"},
};

// _ensureTables pairs its list of states with this array by position; a table with rows whose
// probe column cannot be read stops the whole ensure.
const LocalStorageSchema::Table kTables[] = {
    {"PyloUser", "user_name", "Users",
     "CREATE TABLE PyloUser (user_name TEXT, credential TEXT, profile TEXT NOT NULL, "
     "last_login TEXT, login_info TEXT, user_class TEXT, extension1 TEXT, "
     "PRIMARY KEY(user_name))"},
    {"PyloGroup", "group_name", "Groups",
     "CREATE TABLE PyloGroup (group_name TEXT, description TEXT, owner TEXT NOT NULL, "
     "modified_time TEXT, DN INTEGER PRIMARY KEY, extension1 TEXT, "
     "FOREIGN KEY(owner) REFERENCES PyloUser (user_name))"},
    {"PyloDevice", "ip", "Devices",
     "CREATE TABLE PyloDevice (ip TEXT, device_id TEXT, device_name TEXT, description TEXT, "
     "wifi_mac TEXT, lan_mac TEXT, device_type TEXT, access_token TEXT, owner TEXT NOT NULL, "
     "modified_time TEXT, DN INTEGER PRIMARY KEY, extension1 TEXT, "
     "FOREIGN KEY(owner) REFERENCES PyloUser (user_name))"},
    {"PyloOwnership", "owner_tag", "PyloOwnership",
     "CREATE TABLE PyloOwnership (owner_DN INTEGER NOT NULL, member_DN INTEGER NOT NULL, "
     "owner_tag TEXT, member_tag TEXT, mapping_type INTEGER NOT NULL, owner TEXT NOT NULL, "
     "DN INTEGER PRIMARY KEY, extension1 TEXT, "
     "FOREIGN KEY(owner) REFERENCES PyloUser (user_name))"},
    {"PyloDataAuthority", "data_type", "PyloDataAuthority",
     "CREATE TABLE PyloDataAuthority (data_type INTEGER NOT NULL, data_DN INTEGER NOT NULL, "
     "authority INTEGER NOT NULL, name_space TEXT NOT NULL, create_time TEXT NOT NULL, "
     "modified_time TEXT NOT NULL, FOREIGN KEY(name_space) REFERENCES PyloUser (user_name))"},
};

struct Index
{
    const char *name;
    const char *create;
};

// One index for every lookup the triggers, the reads and the writes make,
// beside the tables: without them each lookup scans its table, and a write
// batch slows with the number of devices.
const Index kIndexes[] = {
    // The authority row of a record: the authority triggers, every join.
    // The DN first: a lookup by the kind alone would pass a third of the
    // table, so the index offers none.
    {"authorityOfDataIndex",
     "CREATE INDEX IF NOT EXISTS authorityOfDataIndex ON PyloDataAuthority (data_DN, data_type)"},
    // A group by name, a device by address: the DN fill-in triggers and the
    // writers' name checks.
    {"groupNameIndex", "CREATE INDEX IF NOT EXISTS groupNameIndex ON PyloGroup (group_name)"},
    {"deviceIpIndex", "CREATE INDEX IF NOT EXISTS deviceIpIndex ON PyloDevice (ip)"},
    // An ownership by its tags (the writers' duplicate check) and by its
    // DNs. The group-filtered read looks for a group's ownerships of one
    // owner: with the owner second, this index serves it better than the
    // owner's index does.
    {"ownershipTagsIndex",
     "CREATE INDEX IF NOT EXISTS ownershipTagsIndex ON PyloOwnership (owner_tag, member_tag)"},
    {"ownershipDnsIndex",
     "CREATE INDEX IF NOT EXISTS ownershipDnsIndex ON PyloOwnership (owner_DN, owner, member_DN)"},
    // The rows of one owner: deleting all of a user's data.
    {"groupOwnerIndex", "CREATE INDEX IF NOT EXISTS groupOwnerIndex ON PyloGroup (owner)"},
    {"deviceOwnerIndex", "CREATE INDEX IF NOT EXISTS deviceOwnerIndex ON PyloDevice (owner)"},
    {"ownershipOwnerIndex",
     "CREATE INDEX IF NOT EXISTS ownershipOwnerIndex ON PyloOwnership (owner)"},
    // The users of one class.
    {"userClassIndex", "CREATE INDEX IF NOT EXISTS userClassIndex ON PyloUser (user_class)"},
};

// On failure the driver's error text goes to *error, which must not be null.
bool execStatement(const QSqlDatabase &db, const QString &statement, QString *error)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    *error = SqlErrorText::of(query.lastError());
    return false;
}

// 1 when the object exists, 0 when not, -1 when the lookup failed.
int schemaObjectExists(const QSqlDatabase &db, const char *type, const QString &name,
                       QString *error)
{
    QSqlQuery query(db);
    // The type keeps a table and a trigger of the same name apart; both values are bound, not
    // placed into the text.
    query.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?"));
    query.addBindValue(QString::fromLatin1(type));
    query.addBindValue(name);
    if (!query.exec()) {
        *error = SqlErrorText::of(query.lastError());
        return -1;
    }
    return query.next() ? 1 : 0;
}

// Creates a trigger unless it exists; logs a creation and a failure.
bool createTrigger(const QSqlDatabase &db, const QString &name, const QString &statement)
{
    QString error;
    const int exists = schemaObjectExists(db, "trigger", name, &error);
    // A trigger that exists is kept as it is, even when its body differs from statement.
    if (exists == 1)
        return true;
    // A failed lookup (-1) skips the CREATE and reaches the failure log with the lookup's error.
    if (exists == 0 && execStatement(db, statement, &error)) {
        qDebug().noquote() << "CREATE TRIGGER" << ('"' + name + '"') << "success";
        return true;
    }
    qWarning().noquote() << "CREATE TRIGGER" << ('"' + name + '"') << "failed, cmd" << statement
                         << "-" << error;
    return false;
}

// Example: action Drop, label Users, ok true logs <=========Drop Users Table success=====>.
void logTableLine(const char *action, const char *label, bool ok)
{
    qDebug().noquote() << QStringLiteral("<=========%1 %2 Table %3=====>")
                              .arg(QLatin1String(action), QLatin1String(label),
                                   QLatin1String(ok ? "success" : "failed"));
}
}

LocalStorageSchema::LocalStorageSchema(const QSqlDatabase &db) : m_db(db) {}

// checked true means the file check already found the file usable, and the quick check is skipped.
// A failure before COMMIT rolls back every change; a failure in the switch to the write-ahead log
// comes after the commit, which stays.
bool LocalStorageSchema::ensure(const UserData &privateUser, bool checked)
{
    // _fail keeps only the first reason, so a reason left from an earlier run would hide this
    // run's.
    m_error.clear();
    // A damaged file is left exactly as it is: whatever a write would do to
    // it could only lose more.
    if (!checked && !_checkIntegrity())
        return false;
    // One write transaction: no other connection can add a row between a
    // probe that finds a table empty and its drop.
    if (!_exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    // Tables come first: indexes and triggers need their table, and dropping an empty table also
    // dropped its indexes and triggers.
    bool ok = _ensureTables(privateUser) && _ensureIndexes();
    // One insert and delete trigger pair per kind, from GroupKind to OwnershipKind; ok ends the
    // loop at the first failure.
    for (int kind = RowWriter::GroupKind; ok && kind <= RowWriter::OwnershipKind; ++kind) {
        // createAuthorityTriggers only logs; the reason for error() is given here.
        if (createAuthorityTriggers(m_db, kind) != StorageStatus::Success)
            ok = _fail(QStringLiteral("authority triggers of kind %1 missing").arg(kind));
    }
    // _proveWritable restores the credential that _matchPrivateCredential has just written, so it
    // must run after it.
    ok = ok && _ensureOwnershipTriggers() && _matchPrivateCredential(privateUser)
         && _proveWritable(privateUser);
    // The write-ahead log follows COMMIT because SQLite cannot switch to that mode inside a
    // transaction.
    if (ok && _exec(QStringLiteral("COMMIT")))
        return _useWriteAheadLog();
    // The rollback's own error is dropped: the first reason is already held.
    QString ignored;
    execStatement(m_db, QStringLiteral("ROLLBACK"), &ignored);
    return false;
}

// A kind outside GroupKind..OwnershipKind fails without touching the database. The insert trigger
// gives a new record an authority row, unless one exists, with the default authority, the owner as
// name space and the current time twice; the delete trigger removes the record's authority rows.
// Example: kind 2 on PyloDevice, device DN 7 owned by bob, gives the row (2, 7, default authority,
// bob, now, now).
int LocalStorageSchema::createAuthorityTriggers(const QSqlDatabase &db, int kind)
{
    if (kind < RowWriter::GroupKind || kind > RowWriter::OwnershipKind)
        return StorageStatus::Failed;
    const AuthorityTriggers &names = kAuthorityTriggers[kind - 1];
    const QString table = QString::fromLatin1(names.table);
    const QString insertName = QString::fromLatin1(names.insertName);
    const QString deleteName = QString::fromLatin1(names.deleteName);
    // After the first arg fills %1 and %2, arg(kind) fills both %3 places and the last arg fills
    // %4.
    const QString insertStatement =
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER INSERT ON %2 BEGIN INSERT INTO "
                       "PyloDataAuthority SELECT %3, NEW.DN, %4, NEW.owner, datetime(), datetime() "
                       "WHERE NOT EXISTS (SELECT 1 FROM PyloDataAuthority WHERE data_type = %3 AND "
                       "data_DN = NEW.DN); END")
            .arg(insertName, table)
            .arg(kind)
            .arg(Authority::defaultAuthority());
    const QString deleteStatement =
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER DELETE ON %2 BEGIN DELETE FROM "
                       "PyloDataAuthority WHERE data_type = %3 AND data_DN = OLD.DN; END")
            .arg(deleteName, table)
            .arg(kind);
    const bool ok = createTrigger(db, insertName, insertStatement)
                    && createTrigger(db, deleteName, deleteStatement);
    return ok ? StorageStatus::Success : StorageStatus::Failed;
}

bool LocalStorageSchema::_ensureTables(const UserData &privateUser)
{
    // Every table is looked at before any is touched, so a database with one
    // unusable table is left exactly as it was.
    QList<TableState> states;
    for (const Table &table : kTables) {
        states << _tableState(table);
        // _tableState has already recorded why the table is unusable.
        if (states.last() == TableState::Unusable)
            return false;
    }
    for (int i = 0; i < states.size(); ++i) {
        if (!_ensureTable(kTables[i], states.at(i), privateUser))
            return false;
    }
    return true;
}

// HoldsRows is left untouched; Empty is dropped and made again from table.create, so an empty
// table takes the current shape; Missing is only created. A table kept with rows is not given the
// private user here: matchPrivateCredential later updates that user only if a row exists.
bool LocalStorageSchema::_ensureTable(const Table &table, TableState state,
                                      const UserData &privateUser)
{
    const QString name = QString::fromLatin1(table.name);
    if (state == TableState::HoldsRows)
        return true;
    if (state == TableState::Empty) {
        const bool dropped = _exec(QStringLiteral("DROP TABLE ") + name);
        logTableLine("Drop", table.label, dropped);
        if (!dropped)
            return false;
    }
    if (!_createTable(table))
        return false;
    // Only the user table gets a row when it is made; every other table starts empty.
    if (name != QLatin1String("PyloUser"))
        return true;
    // A failure here fails ensure, which rolls back the table just created.
    if (RowWriter(m_db).writeUserRow(privateUser) != StorageStatus::Success)
        return _fail(QStringLiteral("the private user could not be written"));
    return true;
}

// Missing when there is no such table, Empty when it has no row, HoldsRows when it has a row and
// the probe column reads, and Unusable when any lookup or read fails. Only Unusable records a
// reason. Example: PyloDevice with rows but without an ip column is Unusable, so ensure drops
// nothing.
LocalStorageSchema::TableState LocalStorageSchema::_tableState(const Table &table)
{
    const QString name = QString::fromLatin1(table.name);
    QString error;
    const int exists = schemaObjectExists(m_db, "table", name, &error);
    if (exists < 0) {
        _fail(QStringLiteral("cannot look up table %1: %2").arg(name, error));
        return TableState::Unusable;
    }
    if (exists == 0)
        return TableState::Missing;

    QSqlQuery rows(m_db);
    if (!rows.exec(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(name))) {
        _fail(QStringLiteral("cannot read table %1: %2")
                  .arg(name, SqlErrorText::of(rows.lastError())));
        return TableState::Unusable;
    }
    if (!rows.next()) {
        // next() is false both at the end and on a read error; lastError tells them apart, so a
        // failed read is never taken for an empty table that would be dropped.
        if (rows.lastError().isValid()) {
            _fail(QStringLiteral("cannot read table %1: %2")
                      .arg(name, SqlErrorText::of(rows.lastError())));
            return TableState::Unusable;
        }
        return TableState::Empty;
    }
    // Ends the first read before the probe runs on the same connection.
    rows.finish();

    QSqlQuery probe(m_db);
    const QString probeStatement =
        QStringLiteral("SELECT %1 FROM %2 LIMIT 1").arg(QLatin1String(table.probeColumn), name);
    if (!probe.exec(probeStatement)) {
        // The table holds rows: never drop it, whatever the reason.
        _fail(QStringLiteral("table %1 holds rows but its probe failed: %2")
                  .arg(name, SqlErrorText::of(probe.lastError())));
        return TableState::Unusable;
    }
    return TableState::HoldsRows;
}

bool LocalStorageSchema::_createTable(const Table &table)
{
    const bool created = _exec(QString::fromLatin1(table.create));
    logTableLine("Create", table.label, created);
    return created;
}

// Each fixed trigger is created if missing; the first failure stops the loop with that trigger's
// name as the reason.
bool LocalStorageSchema::_ensureOwnershipTriggers()
{
    for (const FixedTrigger &trigger : kOwnershipTriggers) {
        if (!createTrigger(m_db, QString::fromLatin1(trigger.name),
                           QString::fromLatin1(trigger.create)))
            return _fail(QStringLiteral("trigger %1 missing").arg(QLatin1String(trigger.name)));
    }
    return true;
}

bool LocalStorageSchema::_matchPrivateCredential(const UserData &privateUser)
{
    QString error;
    // The || records the error only when the match fails and returns true otherwise.
    return matchPrivateCredential(m_db, privateUser, &error) || _fail(error);
}

// IS NOT treats NULL as a value, so a NULL stored credential is replaced as well, while an equal
// one is not rewritten: numRowsAffected is above 0 only for a real change. Without a private-user
// row the update changes nothing and still succeeds.
bool LocalStorageSchema::matchPrivateCredential(const QSqlDatabase &db, const UserData &privateUser,
                                                QString *error)
{
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE PyloUser SET credential = ? WHERE user_name = ? AND "
                                  "credential IS NOT ?"));
    const QString credential = privateUser.value(UserData::e_credential);
    update.addBindValue(credential);
    update.addBindValue(privateUser.value(UserData::e_user_name));
    update.addBindValue(credential);
    if (!update.exec()) {
        *error = QStringLiteral("the private user's credential could not be set: %1")
                     .arg(SqlErrorText::of(update.lastError()));
        return false;
    }
    if (update.numRowsAffected() > 0)
        qDebug() << "LocalStorageSchema: the private user's credential now follows the configured password";
    return true;
}

bool LocalStorageSchema::_proveWritable(const UserData &privateUser)
{
    // Every start writes, so that a file that cannot be written (a full
    // disk) stops the start instead of the first login. SQLite leaves a
    // page alone when a row is written with the values it holds: the
    // private user's credential is taken away and given back.
    const QString name = privateUser.value(UserData::e_user_name);
    // First a null QString value, which binds NULL, then the credential: both updates write a
    // value that differs from the stored one, and the row ends as it began.
    for (const QVariant &credential :
         {QVariant(QMetaType::fromType<QString>()), QVariant(privateUser.value(UserData::e_credential))}) {
        QSqlQuery update(m_db);
        update.prepare(QStringLiteral("UPDATE PyloUser SET credential = ? WHERE user_name = ?"));
        update.addBindValue(credential);
        update.addBindValue(name);
        // ensure rolls back on this failure, which also brings back the credential taken away.
        if (!update.exec())
            return _fail(QStringLiteral("the database file cannot be written: %1")
                             .arg(SqlErrorText::of(update.lastError())));
    }
    return true;
}

bool LocalStorageSchema::_useWriteAheadLog()
{
    // Readers then read a snapshot while one writer commits, instead of
    // waiting for it. The mode stays with the file once set.
    QSqlQuery mode(m_db);
    if (!mode.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !mode.next())
        return _fail(QStringLiteral("the database file cannot be written: %1")
                         .arg(SqlErrorText::of(mode.lastError())));
    const QString journal = mode.value(0).toString();
    // Any mode other than wal is only warned about; the start still succeeds. Example: an answer
    // of delete logs the warning and returns true.
    if (journal.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        qWarning().noquote() << "LocalStorageSchema: the database keeps journal mode" << journal
                             << "(no write-ahead log here): reads wait for writes";
    return true;
}

bool LocalStorageSchema::_ensureIndexes()
{
    for (const Index &index : kIndexes) {
        QString error;
        // IF NOT EXISTS keeps an index already in the file with its definition; only missing ones
        // are made.
        if (!execStatement(m_db, QString::fromLatin1(index.create), &error))
            return _fail(QStringLiteral("index %1 could not be made: %2")
                             .arg(QLatin1String(index.name), error));
    }
    return true;
}

// The names of kIndexes in their order, so a new entry there is listed here as well.
QStringList LocalStorageSchema::indexNames()
{
    QStringList names;
    for (const Index &index : kIndexes)
        names << QString::fromLatin1(index.name);
    return names;
}

bool LocalStorageSchema::_checkIntegrity()
{
    QString problem;
    // The problem found becomes the error; nothing is written to the file before this check
    // passes.
    return DatabaseFileCheck::quickCheck(m_db, &problem) || _fail(problem);
}

bool LocalStorageSchema::_exec(const QString &statement)
{
    QString error;
    if (execStatement(m_db, statement, &error))
        return true;
    // Example: a failed DROP TABLE PyloGroup records the text DROP TABLE PyloGroup failed followed
    // by the driver's error, unless an earlier reason is already held.
    return _fail(QStringLiteral("%1 failed: %2").arg(statement, error));
}

// Always false, so callers can return or chain its result directly.
bool LocalStorageSchema::_fail(const QString &reason)
{
    if (m_error.isEmpty())
        m_error = reason;
    return false;
}
