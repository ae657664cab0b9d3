#include "common/StartTypeSetting.h"

#include "common/PrintableText.h"

namespace {
const QString kManual = QStringLiteral("Manual");
const QString kAuto = QStringLiteral("Auto");
}

StartTypeSetting::Type StartTypeSetting::parse(const QString &text)
{
    const QString word = text.trimmed();
    if (word.compare(kAuto, Qt::CaseInsensitive) == 0)
        return Automatic;
    if (word.compare(kManual, Qt::CaseInsensitive) == 0)
        return Manual;
    return Invalid;
}

QString StartTypeSetting::text(Type type)
{
    switch (type) {
    case Manual:
        return kManual;
    case Automatic:
        return kAuto;
    default:
        return QString();
    }
}

QString StartTypeSetting::errorText(const QString &text, const QString &iniPath)
{
    return QStringLiteral("DaemonStartType in %1 is \"%2\", which is neither Auto nor Manual")
        .arg(iniPath, PrintableText::escaped(text));
}
