/*
 * Parses and writes the "name:flag" pairs of one class's rights, and maps the four permission
 * indexes to their names. The parsed pairs and later changes share one name-sorted map, so
 * toString writes them in name order.
 */
#include "model/RolePermissions.h"

#include <QStringList>

namespace {
const char *const kNames[] = {"DevCtrlR", "DevCtrlW", "DataCtrlR", "DataCtrlW"};

QString nameOf(int index)
{
    return index >= 0 && index < 4 ? QString::fromLatin1(kNames[index]) : QString();
}
}

RolePermissions::RolePermissions(const QString &text)
{
    if (text.isEmpty())
        return;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const int colon = int(part.indexOf(QLatin1Char(':')));
        if (colon < 0)
            continue;
        // Any value but "1" reads as false, and a repeated name keeps its last value, e.g.
        // "DevCtrlW:1,DevCtrlW:yes" gives false.
        m_permissions.insert(part.left(colon), part.mid(colon + 1) == QLatin1String("1"));
    }
}

QString RolePermissions::toString() const
{
    QByteArray text;
    for (auto it = m_permissions.cbegin(); it != m_permissions.cend(); ++it) {
        if (!text.isEmpty())
            text += ',';
        text += it.key().toLatin1() + ':' + (it.value() ? '1' : '0');
    }
    return QString::fromLatin1(text);
}

void RolePermissions::setPermission(int index, bool granted)
{
    const QString name = nameOf(index);
    if (!name.isNull())
        m_permissions.insert(name, granted);
}

bool RolePermissions::hasRole(int index) const
{
    const QString name = nameOf(index);
    // A valid name that was never set also reads as false.
    return !name.isNull() && m_permissions.value(name, false);
}
