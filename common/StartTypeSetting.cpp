/*
 * Maps the ini's start-type word to the enum and back. It also builds the error message for a bad
 * value, quoting an escaped and bounded excerpt of it.
 */
#include "common/StartTypeSetting.h"

#include "common/PrintableText.h"

#include <QRegularExpression>

namespace {
const QString kManual = QStringLiteral("Manual");
const QString kAuto = QStringLiteral("Auto");
}

StartTypeSetting::Type StartTypeSetting::parse(const QString &text)
{
    // Trimming and the case-insensitive compare make " AUTO " parse as Automatic.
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
        .arg(iniPath, excerpt(text));
}

QString StartTypeSetting::excerpt(const QString &text)
{
    QString shown = text.left(kExcerptLength);
    const qsizetype lineBreak = shown.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    if (lineBreak >= 0)
        shown.truncate(lineBreak);
    else if (shown.size() < text.size() && shown.back().isHighSurrogate())
        shown.chop(1);
    if (shown.size() == text.size())
        return PrintableText::escaped(text);
    // A 200-character value shows its first 80 characters escaped, followed by "… (200 characters
    // in all)".
    return PrintableText::escaped(shown) + QStringLiteral("\u2026 (%1 characters in all)").arg(text.size());
}
