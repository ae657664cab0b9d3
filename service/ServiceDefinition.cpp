/*
 * Builds the database service's fixed definition from a program path and a working folder, and
 * derives a lowercase identifier from its shown name.
 */
#include "service/ServiceDefinition.h"

#include <QRegularExpression>

ServiceDefinition ServiceDefinition::database(const QString &programPath,
                                              const QString &workingDirectory)
{
    ServiceDefinition definition;
    definition.name = QStringLiteral("Pylo Kestrum DB Service");
    definition.description = QStringLiteral(
        "Service to core of Kestrum DB, centralize Kestrum data over the network.");
    definition.programPath = programPath;
    definition.workingDirectory = workingDirectory;
    definition.account = QStringLiteral("pylo-kestrum");
    return definition;
}

QString ServiceDefinition::identifier() const
{
    // Static, so the pattern is built once. Each run of characters other than a–z and 0–9 becomes
    // one hyphen: "Pylo Kestrum DB Service" gives "pylo-kestrum-db-service".
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    QString text = name.toLower();
    text.replace(others, QStringLiteral("-"));
    // Hyphens at either end are stripped, so a name made only of such characters yields an empty
    // identifier.
    while (text.startsWith(QLatin1Char('-')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char('-')))
        text.chop(1);
    return text;
}
