#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

typedef struct ldap LDAP;

// One LDAP connection over OpenLDAP's client library, as the directory
// login uses it. Passwords never travel in the clear: the LDAP-over-TLS
// port speaks TLS from the start, every other port must accept StartTLS
// before anything else is sent; either way the server certificate is
// verified against the trusted authorities and the host name.
//
// Every exchange is bounded by the session's overall deadline, which starts
// with open(). Result codes are the library's (0 success, a server result
// code, or one of its negative client codes).
class LdapConnection
{
public:
    struct Attribute
    {
        QString name;
        QList<QByteArray> values;
    };
    using Entry = QList<Attribute>;

    enum Scope { BaseScope = 0, SubtreeScope = 2 };

    LdapConnection() = default;
    ~LdapConnection();
    LdapConnection(const LdapConnection &) = delete;
    LdapConnection &operator=(const LdapConnection &) = delete;

    // Sets up the handle for host and port without contacting the server:
    // 0, or -1 for a host that is not a plain host name or address, or an
    // option the library refuses.
    int open(const QString &host, int port);
    bool isTlsTransport() const { return m_tlsTransport; }
    // StartTLS unless the transport is TLS already.
    int secure();
    int simpleBind(const QString &name, const QString &password);
    // Collects the entries of one search; `serverMessage` gets the server's
    // diagnostic text, if any.
    int search(const QString &base, Scope scope, const QString &filter, const QStringList &attributes,
               QList<Entry> &entries, QString &serverMessage);
    // Unbinds and frees the handle; safe to call twice.
    void close();

    static QString errorText(int code);
    // An assertion value escaped for a search filter (RFC 4515): "*", "(",
    // ")", "\" and NUL become "\2a", "\28", "\29", "\5c" and "\00".
    static QString escapeFilterValue(const QString &value);

    // The port that speaks TLS from the start (636).
    static void setTlsPort(int port);
    static int tlsPort();
    // The certificate authorities to trust instead of the system's (tests);
    // an empty path goes back to the system's.
    static void setTrustedCaFile(const QString &path);
    // The time allowed to connect, and for a whole session.
    static void setTimeLimits(int networkMs, int sessionMs);

private:
    // Applies the time left to the library's synchronous calls; false once
    // the deadline has passed.
    bool _applyRemainingTime();
    int _setTlsOptions();

    LDAP *m_ld = nullptr;
    bool m_tlsTransport = false;
    QDeadlineTimer m_deadline;
};
