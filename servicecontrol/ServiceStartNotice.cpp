/*
 * Writes and finds the start-under-way notice from one shared prefix, so the written and the
 * searched wording stay the same; text(90) gives the prefix followed by "90 s.".
 */
#include "servicecontrol/ServiceStartNotice.h"

#include <QRegularExpression>

namespace {
const QString kUnderWay = QStringLiteral("A start of the service has been under way for ");
}

QString ServiceStartNotice::text(qint64 seconds)
{
    return kUnderWay + QStringLiteral("%1 s.").arg(seconds);
}

qint64 ServiceStartNotice::find(const QString &output)
{
    // The prefix is escaped to match literally; the expression is built once, and the first notice
    // found gives the seconds.
    static const QRegularExpression line(QRegularExpression::escape(kUnderWay)
                                             + QStringLiteral("(\\d+) s\\."),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(output);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}
