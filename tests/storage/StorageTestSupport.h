/*
 * Opens a LocalStorage engine on a test file using a fixed private credential. Inspector keeps its
 * own named QSQLITE connection to the same file, so tests can run raw SQL and read the results as
 * strings, independent of the engine. allTriggers lists the trigger names a database is expected
 * to hold, in the same order that Inspector::triggers returns them.
 */
#pragma once

#include "storage/Credential.h"
#include "storage/LocalStorage.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QtTest>

#include <memory>

// Helpers shared by the storage tests: a temporary database file, an engine
// on it and a separate connection to look at or tamper with the file.
namespace StorageTest {

inline QString privateCredential()
{
    // The fixed salt makes the credential the same on every run.
    return makeCredentialWithSalt(QString::fromLatin1(LocalStorage::kPrivateUserName),
                                  QStringLiteral("Pr1vate!"), QStringLiteral("0"),
                                  QByteArrayLiteral("t3st$alt9"));
}

inline std::unique_ptr<LocalStorage> openEngine(const QString &path)
{
    return std::make_unique<LocalStorage>(path, privateCredential());
}

// A second connection to the same file, not owned by any engine.
class Inspector
{
public:
    explicit Inspector(const QString &path)
    {
        // Each inspector needs a unique connection name, because addDatabase with a name already
        // in use replaces that connection.
        static int serial = 0;
        m_name = QStringLiteral("inspector-%1").arg(++serial);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~Inspector()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    // Passing false looks up the named connection without opening it.
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    bool exec(const QString &sql) const
    {
        QSqlQuery query(db());
        const bool ok = query.exec(sql);
        if (!ok)
            qWarning() << "Inspector:" << sql << query.lastError().text();
        return ok;
    }
    // Every row of a query, each row's columns joined by "|".
    QStringList rows(const QString &sql) const
    {
        QSqlQuery query(db());
        QStringList result;
        // A failed query yields the single row "<error>", so comparisons against it fail visibly
        // instead of looking empty.
        if (!query.exec(sql)) {
            qWarning() << "Inspector:" << sql << query.lastError().text();
            return {QStringLiteral("<error>")};
        }
        while (query.next()) {
            QStringList columns;
            for (int i = 0; i < query.record().count(); ++i)
                columns << (query.value(i).isNull() ? QStringLiteral("<null>")
                                                    : query.value(i).toString());
            result << columns.join(QLatin1Char('|'));
        }
        return result;
    }
    // Returns the first row, or an empty string when the query returns no rows.
    QString value(const QString &sql) const { return rows(sql).value(0); }
    int count(const QString &table) const
    {
        return value(QStringLiteral("SELECT count(*) FROM ") + table).toInt();
    }
    QStringList triggers() const
    {
        return rows(QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"));
    }

private:
    QString m_name;
};

inline QStringList allTriggers()
{
    QStringList names = {"checkOwnershipMemberDnValidTrigger", "checkOwnershipOwnerDnValidTrigger",
                         "deleteDeviceTrigger",  "deleteGroupTrigger",
                         "deleteOwnershipTrigger", "insertDeviceTrigger",
                         "insertGroupTrigger",   "insertOwnershipTrigger",
                         "updateMemberDnOwnershipTrigger", "updateOwnerDnOwnershipTrigger"};
    // Sorted so that the list compares directly with triggers(), which orders by name.
    names.sort();
    return names;
}

}
