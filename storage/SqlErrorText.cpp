/*
 * Joins the database and driver texts as "database (driver)"; when either is empty, the other is
 * returned alone, with no empty parentheses.
 */
#include "storage/SqlErrorText.h"

QString SqlErrorText::of(const QSqlError &error)
{
    const QString database = error.databaseText();
    const QString driver = error.driverText();
    if (database.isEmpty() || driver.isEmpty())
        return database + driver;
    return QStringLiteral("%1 (%2)").arg(database, driver);
}
