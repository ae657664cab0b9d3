/*
 * Maps the stored spelling to the shown one, and an unchanged shown text back to the stored
 * original.
 */
#include "app/pages/DescriptionText.h"

namespace DescriptionText {

namespace {
const QString kStoredSpelling = QStringLiteral("privilidges");
const QString kShownSpelling = QStringLiteral("privileges");
}

QString shown(const QString &stored)
{
    return QString(stored).replace(kStoredSpelling, kShownSpelling);
}

QString toStore(const QString &edited, const QString &stored)
{
    return edited == shown(stored) ? stored : edited;
}

}
