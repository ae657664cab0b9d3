/*
 * Wraps one OpenLDAP handle. open() checks the host, builds an ldap or ldaps URL and sets the
 * protocol, referral, timeout and TLS options. secure() and simpleBind() then run synchronously,
 * and search() polls for its results asynchronously. The TLS port and the time limits are
 * process-wide atomics, and the CA file is kept behind a mutex, so a worker thread reads whatever
 * values were last set. Each open() restarts the session deadline, and every later call takes its
 * time limit from what is left of it.
 */
#include "app/login/LdapConnection.h"

#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <ldap.h>

#include <atomic>

namespace {
const char kSystemCaFile[] = "/etc/ssl/certs/ca-certificates.crt";

// Defaults: port 636 speaks TLS from the start, 10 s are allowed to connect, and 30 s for a whole
// session.
std::atomic<int> g_tlsPort{636};
std::atomic<int> g_networkMs{10000};
std::atomic<int> g_sessionMs{30000};
QMutex g_caMutex;
QString g_caFile;

QString trustedCaFile()
{
    QMutexLocker lock(&g_caMutex);
    return g_caFile;
}

// Splits milliseconds into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
timeval toTimeval(qint64 ms)
{
    timeval tv;
    tv.tv_sec = time_t(ms / 1000);
    tv.tv_usec = suseconds_t((ms % 1000) * 1000);
    return tv;
}

// The host goes into an LDAP URL: only a plain host name or an address.
QString urlHost(const QString &host)
{
    // Letters, digits, dots and hyphens only, with no dot or hyphen first or last, so nothing that
    // could add a user, port or path to the URL gets through; anything else yields an empty
    // string.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    QHostAddress address;
    // An address is written back in its canonical form, and IPv6 is bracketed so its colons are
    // not read as the port separator: ::1 becomes [::1].
    if (address.setAddress(host))
        return address.protocol() == QAbstractSocket::IPv6Protocol
                   ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                   : address.toString();
    return name.match(host).hasMatch() ? host : QString();
}

// Frees one attribute's value array when the loop iteration that fetched it ends.
struct BerValues
{
    berval **values;
    ~BerValues() { ldap_value_free_len(values); }
};
}

LdapConnection::~LdapConnection()
{
    close();
}

void LdapConnection::setTlsPort(int port)
{
    g_tlsPort = port;
}

int LdapConnection::tlsPort()
{
    return g_tlsPort;
}

void LdapConnection::setTrustedCaFile(const QString &path)
{
    QMutexLocker lock(&g_caMutex);
    g_caFile = path;
}

void LdapConnection::setTimeLimits(int networkMs, int sessionMs)
{
    g_networkMs = networkMs;
    g_sessionMs = sessionMs;
}

int LdapConnection::open(const QString &host, int port)
{
    // Releases any earlier handle and restarts the deadline before validation, so a refused host
    // still leaves the object closed.
    close();
    m_deadline = QDeadlineTimer(g_sessionMs.load());
    const QString hostPart = urlHost(host);
    if (hostPart.isEmpty() || port <= 0 || port > 65535)
        return -1;
    m_tlsTransport = port == g_tlsPort;
    const QString url = QStringLiteral("%1://%2:%3")
                            .arg(m_tlsTransport ? QStringLiteral("ldaps") : QStringLiteral("ldap"),
                                 hostPart)
                            .arg(port);
    // ldap_initialize only parses the URL and prepares the handle; no connection is made here.
    if (ldap_initialize(&m_ld, url.toUtf8().constData()) != LDAP_SUCCESS) {
        m_ld = nullptr;
        return -1;
    }
    const int version = LDAP_VERSION3;
    const timeval network = toTimeval(g_networkMs);
    // Referrals are not chased, so every result comes from this host.
    if (ldap_set_option(m_ld, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS
        || ldap_set_option(m_ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) != LDAP_OPT_SUCCESS
        || ldap_set_option(m_ld, LDAP_OPT_NETWORK_TIMEOUT, &network) != LDAP_OPT_SUCCESS
        || _setTlsOptions() != 0) {
        // Any refused option closes the handle, so no half-configured connection is kept.
        close();
        return -1;
    }
    return 0;
}

int LdapConnection::_setTlsOptions()
{
    // Hard demand: the handshake fails unless the server's certificate verifies.
    const int demand = LDAP_OPT_X_TLS_HARD;
    if (ldap_set_option(m_ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) != LDAP_OPT_SUCCESS)
        return -1;
    QString caFile = trustedCaFile();
    // An empty configured path falls back to the system bundle when that file exists; otherwise no
    // CA file option is set.
    if (caFile.isEmpty() && QFile::exists(QString::fromLatin1(kSystemCaFile)))
        caFile = QString::fromLatin1(kSystemCaFile);
    if (!caFile.isEmpty()) {
        const QByteArray path = QFile::encodeName(caFile);
        if (ldap_set_option(m_ld, LDAP_OPT_X_TLS_CACERTFILE, path.constData()) != LDAP_OPT_SUCCESS)
            return -1;
    }
    // The handle's own TLS context, made from the options above.
    const int server = 0;
    // Must come after the options above, which the new context is built from; the 0 asks for a
    // client-side context.
    return ldap_set_option(m_ld, LDAP_OPT_X_TLS_NEWCTX, &server) == LDAP_OPT_SUCCESS ? 0 : -1;
}

bool LdapConnection::_applyRemainingTime()
{
    // 0 means the deadline has passed; a negative value means it never expires and falls back to
    // the full session time. With 4200 ms left, synchronous calls get a 4.2 s limit.
    const qint64 left = m_deadline.remainingTime();
    if (left == 0)
        return false;
    const timeval tv = toTimeval(left < 0 ? g_sessionMs.load() : left);
    ldap_set_option(m_ld, LDAP_OPT_TIMEOUT, &tv);
    return true;
}

int LdapConnection::secure()
{
    if (!m_ld)
        return LDAP_PARAM_ERROR;
    // An ldaps connection has already done its handshake, so StartTLS is skipped.
    if (m_tlsTransport)
        return LDAP_SUCCESS;
    if (!_applyRemainingTime())
        return LDAP_TIMEOUT;
    return ldap_start_tls_s(m_ld, nullptr, nullptr);
}

int LdapConnection::simpleBind(const QString &name, const QString &password)
{
    if (!m_ld)
        return LDAP_PARAM_ERROR;
    if (!_applyRemainingTime())
        return LDAP_TIMEOUT;
    // The UTF-8 copy of the password is zero-filled after the bind so the bytes do not stay in
    // that buffer.
    QByteArray secret = password.toUtf8();
    berval credentials;
    credentials.bv_val = secret.data();
    credentials.bv_len = ber_len_t(secret.size());
    const int rc = ldap_sasl_bind_s(m_ld, name.toUtf8().constData(), LDAP_SASL_SIMPLE, &credentials,
                                    nullptr, nullptr, nullptr);
    secret.fill('\0');
    return rc;
}

int LdapConnection::search(const QString &base, Scope scope, const QString &filter,
                           const QStringList &attributes, QList<Entry> &entries, QString &serverMessage)
{
    if (!m_ld)
        return LDAP_PARAM_ERROR;
    // The UTF-8 copies must outlive the char* array, which points into them; the array ends with a
    // null entry as the library expects.
    QList<QByteArray> names;
    for (const QString &attribute : attributes)
        names.append(attribute.toUtf8());
    QList<char *> attrs;
    for (QByteArray &attribute : names)
        attrs.append(attribute.data());
    attrs.append(nullptr);

    // The server-side limit is whole seconds of the remaining time, at least 1: 2500 ms left gives
    // 2.
    const int limitSeconds = int(qMax<qint64>(1, m_deadline.remainingTime() / 1000));
    int msgid = 0;
    int rc = ldap_search_ext(m_ld, base.toUtf8().constData(), scope, filter.toUtf8().constData(),
                             attrs.data(), 0, nullptr, nullptr, nullptr, limitSeconds, &msgid);
    if (rc != LDAP_SUCCESS)
        return rc;

    // Waits at most one second per poll so the deadline is checked between waits; once it expires,
    // the request is abandoned on the server.
    for (;;) {
        if (m_deadline.hasExpired()) {
            ldap_abandon_ext(m_ld, msgid, nullptr, nullptr);
            return LDAP_TIMEOUT;
        }
        timeval wait = toTimeval(qMin<qint64>(1000, m_deadline.remainingTime()));
        LDAPMessage *message = nullptr;
        const int type = ldap_result(m_ld, msgid, LDAP_MSG_ONE, &wait, &message);
        // The wait ran out with nothing received.
        if (type == 0)
            continue;
        if (type < 0) {
            int error = LDAP_OTHER;
            // A failed poll reports the handle's stored result code, or -1 when that still reads
            // success.
            ldap_get_option(m_ld, LDAP_OPT_RESULT_CODE, &error);
            return error != LDAP_SUCCESS ? error : -1;
        }
        // Each attribute becomes its name plus its raw values. Every name from the attribute walk
        // is freed, and the BER cursor is freed after the walk.
        if (type == LDAP_RES_SEARCH_ENTRY) {
            Entry entry;
            BerElement *ber = nullptr;
            for (char *name = ldap_first_attribute(m_ld, message, &ber); name;
                 name = ldap_next_attribute(m_ld, message, ber)) {
                Attribute attribute{QString::fromUtf8(name), {}};
                BerValues values{ldap_get_values_len(m_ld, message, name)};
                for (berval **value = values.values; value && *value; ++value)
                    attribute.values.append(QByteArray((*value)->bv_val, int((*value)->bv_len)));
                entry.append(attribute);
                ldap_memfree(name);
            }
            ber_free(ber, 0);
            entries.append(entry);
            ldap_msgfree(message);
            continue;
        }
        // Messages other than entries and the final result, such as referrals, are dropped while
        // waiting for the final result.
        if (type != LDAP_RES_SEARCH_RESULT) {
            ldap_msgfree(message);
            continue;
        }
        int result = LDAP_SUCCESS;
        char *text = nullptr;
        // Frees the message.
        if (ldap_parse_result(m_ld, message, &result, nullptr, &text, nullptr, nullptr, 1)
            != LDAP_SUCCESS)
            return LDAP_DECODING_ERROR;
        // The returned code is the server's verdict on the whole search, so entries may already be
        // collected even when it is not 0.
        if (text && *text)
            serverMessage = QString::fromUtf8(text);
        ldap_memfree(text);
        return result;
    }
}

void LdapConnection::close()
{
    if (!m_ld)
        return;
    ldap_unbind_ext_s(m_ld, nullptr, nullptr);
    m_ld = nullptr;
}

QString LdapConnection::errorText(int code)
{
    return QString::fromUtf8(ldap_err2string(code));
}

// Each character is escaped on its own, so "a*(b)" becomes "a\2a\28b\29"; all other characters
// pass through unchanged.
QString LdapConnection::escapeFilterValue(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '*':
            escaped += QStringLiteral("\\2a");
            break;
        case '(':
            escaped += QStringLiteral("\\28");
            break;
        case ')':
            escaped += QStringLiteral("\\29");
            break;
        case '\\':
            escaped += QStringLiteral("\\5c");
            break;
        case 0:
            escaped += QStringLiteral("\\00");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}
