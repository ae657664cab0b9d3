#pragma once

#include "app/login/LdapConnection.h"
#include "app/login/LdapQuery.h"
#include "app/login/LoginCallback.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

// Runs one directory session on its own thread: secure the connection,
// bind, run the queries, unbind; then reports once, on the thread that
// created it, and deletes itself after its thread has ended.
//
// The result is a message, a code (0, an LDAP result code, -1, or
// kAmbiguousAccount) and the attribute-values list: "user_attribute:" or
// "user_member_of_attribute:" followed by an attribute name introduces the
// values found by the user search or by a member-of search. objectGUID and
// objectSid values are written as two upper-case hexadecimal digits per
// byte, in the order the directory returns the bytes.
class LdapWorker : public QThread
{
    Q_OBJECT

public:
    // The user search found more than one entry for the account.
    static constexpr int kAmbiguousAccount = -15;
    // The markers of the attribute-values list.
    static constexpr QLatin1StringView kUserMarker{"user_attribute:"};
    static constexpr QLatin1StringView kMemberOfMarker{"user_member_of_attribute:"};

    LdapWorker();
    ~LdapWorker() override;

    // Prepares the session (no network traffic yet): 0, or -1 when the
    // connection handle cannot be set up. A second call changes nothing.
    int initSession(const QString &url, int port, const QString &base, const LdapQueryList &queries);
    // An empty user means the logged-on user (USERNAME). Starts the thread.
    void setParams(const LoginCallback &callback, const QString &user, const QString &password);
    // The result will reach nobody.
    void dropCallback() { m_callback = {}; }

signals:
    void sig_Result(const QString &msg, int error, const QStringList &attr_vals);

private slots:
    void slot_Result(const QString &msg, int error, const QStringList &attr_vals);

protected:
    void run() override;

private:
    int _runQueries(QString &message, QStringList &values);
    int _searchUser(const LdapQuery &query, QString &message, QStringList &values);
    int _runSearch(const LdapQuery &query, const QString &base, LdapConnection::Scope scope,
                   const QString &filter, QString &message, QStringList &values);

    std::unique_ptr<LdapConnection> m_connection;
    QString m_url;
    QString m_base;
    int m_port = 0;
    LdapQueryList m_queries;
    QString m_user;
    QString m_password;
    QString m_loginFailedText;
    LoginCallback m_callback;
};
