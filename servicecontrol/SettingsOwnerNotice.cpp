#include "servicecontrol/SettingsOwnerNotice.h"

#include <QStringList>

namespace {
const QString kRunsWith = QStringLiteral("The service runs with the settings of ");
}

QString SettingsOwnerNotice::text(const QString &owner)
{
    return kRunsWith
           + QStringLiteral("%1; this account's settings were not copied. Apply replaces them "
                            "with this account's.")
                 .arg(owner);
}

QString SettingsOwnerNotice::find(const QString &output)
{
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(kRunsWith))
            return line.trimmed();
    }
    return QString();
}
