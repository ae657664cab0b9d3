/*
 * Reads the current scope's logging rules and installs them as Qt's filter rules, each ";"
 * becoming a line break.
 */
#include "service/ServiceLogRules.h"

#include "common/ConfigHandler.h"

#include <QLoggingCategory>
#include <QSettings>

QString ServiceLogRules::apply()
{
    const auto ini =
        ConfigHandler::openIni(ConfigHandler::existingPath(ConfigHandler::isLocalScope()));
    const QString rules = ConfigHandler::readText(*ini, QString::fromLatin1(kKey)).trimmed();
    // An empty value leaves Qt's rules untouched.
    if (!rules.isEmpty())
        QLoggingCategory::setFilterRules(
            QString(rules).replace(QLatin1Char(';'), QLatin1Char('\n')));
    return rules;
}
