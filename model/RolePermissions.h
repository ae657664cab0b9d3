#pragma once

#include <QMap>
#include <QString>

// The rights of one user class, as a text of "name:1" or "name:0" pairs
// joined by "," in name order.
class RolePermissions
{
public:
    enum Permission {
        e_DevCtrlR = 0,
        e_DevCtrlW = 1,
        e_DataCtrlR = 2,
        e_DataCtrlW = 3,
    };

    explicit RolePermissions(const QString &text = QString());

    QString toString() const;
    // Index 0 to 3; any other index changes nothing or reads as false.
    void setPermission(int index, bool granted);
    bool hasRole(int index) const;

    const QMap<QString, bool> &permissions() const { return m_permissions; }

private:
    QMap<QString, bool> m_permissions;
};
