#pragma once

#include "app/login/LdapLoginHandler.h"

#include <QStringList>

// The directory login the program uses: finds the account's objectGUID and
// the objectGUIDs of the groups it is a member of, and keeps them for the
// database login that follows.
class SimpleLdapLoginHandler : public LdapLoginHandler
{
public:
    static SimpleLdapLoginHandler *instance();

    SimpleLdapLoginHandler();
    ~SimpleLdapLoginHandler() override;

    // The directory with the account and member-of searches.
    void setParam(const QString &url, int port, const QString &base);

    // As the last directory session that returned values left them: the
    // account's GUID (32 upper-case hexadecimal digits) and, after a
    // successful session, its groups' GUIDs.
    QString objectGUID() const { return m_objectGUID; }
    QStringList groupGUIDs() const { return m_groupGUIDs; }

    static LdapQueryList queries();

protected:
    void wrapCallback(const LoginResult *result) override;

private:
    QString m_objectGUID;
    QStringList m_groupGUIDs;
};
