/*
 * Runs one directory session on a QThread. initSession prepares the connection on the creating
 * thread, and setParams stores the credentials and starts run(), which secures the connection,
 * binds, runs the configured searches and closes. The result goes out through sig_Result, queued
 * to slot_Result on the thread the worker lives in, which calls the stored callback. The finished
 * signal queues deleteLater. Results build up in one flat string list where a marker line names
 * each attribute and its values follow; member-of searches read their group DNs back from that
 * list.
 */
#include "app/login/LdapWorker.h"

#include "app/login/LoginResult.h"
#include "common/Messages.h"
#include "common/SystemHelpers.h"

#include <QDebug>

namespace {
// These identifiers hold raw bytes, so they are written as hex instead of being decoded as UTF-8.
bool isBinaryIdentifier(const QString &attribute)
{
    return attribute.compare(QLatin1String("objectGUID"), Qt::CaseInsensitive) == 0
           || attribute.compare(QLatin1String("objectSid"), Qt::CaseInsensitive) == 0;
}

// The group DNs the user search returned in memberOf.
QStringList memberOfValues(const QStringList &values)
{
    QStringList groups;
    QString attribute;
    // A user marker sets the current attribute, a member-of marker clears it, and values count
    // only while that attribute is memberOf: ["user_attribute:memberOf", "CN=A", "CN=B"] gives
    // CN=A and CN=B.
    for (const QString &value : values) {
        if (value.startsWith(LdapWorker::kUserMarker))
            attribute = value.mid(LdapWorker::kUserMarker.size());
        else if (value.startsWith(LdapWorker::kMemberOfMarker))
            attribute.clear();
        else if (attribute.compare(QLatin1String("memberOf"), Qt::CaseInsensitive) == 0)
            groups.append(value);
    }
    return groups;
}
}

LdapWorker::LdapWorker()
{
    // Queued, so a result emitted on the worker thread is handled on the thread that owns this
    // object.
    connect(this, &LdapWorker::sig_Result, this, &LdapWorker::slot_Result, Qt::QueuedConnection);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

LdapWorker::~LdapWorker()
{
    wait();
}

int LdapWorker::initSession(const QString &url, int port, const QString &base, const LdapQueryList &queries)
{
    // A worker is set up once; a second call keeps the first connection and settings.
    if (m_connection)
        return 0;
    auto connection = std::make_unique<LdapConnection>();
    if (connection->open(url, port) != 0)
        return -1;
    m_connection = std::move(connection);
    m_url = url;
    m_port = port;
    m_base = base;
    m_queries = queries;
    m_loginFailedText = Messages::instance()->text(69);
    return 0;
}

void LdapWorker::setParams(const LoginCallback &callback, const QString &user, const QString &password)
{
    m_user = user.isEmpty() ? environmentValue(2) : user;
    m_password = password;
    m_callback = callback;
    start(QThread::InheritPriority);
}

void LdapWorker::run()
{
    QString message;
    QStringList values;
    // The connection is secured before the password is sent; a failed StartTLS ends the session
    // with the library's text.
    int code = m_connection->secure();
    if (code != 0) {
        message = LdapConnection::errorText(code);
    } else if (m_password.isEmpty()) {
        // Never an anonymous bind in place of the user's.
        code = -1;
    } else {
        code = m_connection->simpleBind(m_user, m_password);
        if (code != 0)
            message = LdapConnection::errorText(code);
        else
            code = _runQueries(message, values);
    }
    // On every path the password is cleared and the connection unbound before the result leaves
    // the thread.
    m_password.clear();
    m_connection->close();
    emit sig_Result(message, code, values);
}

int LdapWorker::_runQueries(QString &message, QStringList &values)
{
    // Queries run in their configured order. A member-of query sees only groups found by user
    // searches listed before it, and the first failing search ends the session with its code.
    for (const LdapQuery &query : std::as_const(m_queries)) {
        if (query.kind == LdapQuery::UserSearch) {
            // Without a base, a user search is skipped, so the session can answer 0 with no
            // values.
            if (m_base.isEmpty())
                continue;
            if (const int code = _searchUser(query, message, values))
                return code;
        } else if (query.kind == LdapQuery::MemberOfSearch) {
            const QStringList groups = memberOfValues(values);
            for (const QString &group : groups) {
                if (const int code = _runSearch(query, group, LdapConnection::BaseScope,
                                                QStringLiteral("(&(objectclass=*))"), message, values))
                    return code;
            }
        }
    }
    return 0;
}

// The user's entry under the base: a name holding "=" is a DN and is
// matched as one (distinguishedName); any other name by its account name,
// the part before "@" (sAMAccountName).
int LdapWorker::_searchUser(const LdapQuery &query, QString &message, QStringList &values)
{
    // "jdoe@domain" searches sAMAccountName=jdoe, and "CN=J Doe,OU=Staff" is matched whole as
    // distinguishedName; the value is escaped so it cannot alter the filter.
    const bool dn = m_user.contains(QLatin1Char('='));
    const QString attribute = dn ? QStringLiteral("distinguishedName") : QStringLiteral("sAMAccountName");
    const QString value = dn ? m_user : m_user.section(QLatin1Char('@'), 0, 0);
    const QString filter = QStringLiteral("(&(objectClass=user)(%1=%2))")
                               .arg(attribute, LdapConnection::escapeFilterValue(value));
    return _runSearch(query, m_base, LdapConnection::SubtreeScope, filter, message, values);
}

int LdapWorker::_runSearch(const LdapQuery &query, const QString &base, LdapConnection::Scope scope,
                           const QString &filter, QString &message, QStringList &values)
{
    QList<LdapConnection::Entry> entries;
    QString serverMessage;
    const int code = m_connection->search(base, scope, filter, query.attributes, entries, serverMessage);
    // Server text is appended even on success; the library's text is added only when a failure
    // brought none.
    if (!serverMessage.isEmpty())
        message += serverMessage;
    if (code != 0) {
        if (serverMessage.isEmpty())
            message += LdapConnection::errorText(code);
        return code;
    }
    const bool userSearch = query.kind == LdapQuery::UserSearch;
    // A user search must match exactly one entry: none gives -1, two or more give
    // kAmbiguousAccount, and all values gathered so far are discarded.
    if (userSearch && entries.size() != 1) {
        qDebug() << "LdapWorker::run user search found" << entries.size() << "entries";
        message += m_loginFailedText;
        values.clear();
        return entries.isEmpty() ? -1 : kAmbiguousAccount;
    }
    // Each attribute is written as a marker line followed by its values; objectSid bytes 01 05
    // become "0105".
    const QString marker = userSearch ? QString(kUserMarker) : QString(kMemberOfMarker);
    for (const LdapConnection::Entry &entry : std::as_const(entries)) {
        for (const LdapConnection::Attribute &attribute : entry) {
            values.append(marker + attribute.name);
            const bool binary = isBinaryIdentifier(attribute.name);
            for (const QByteArray &value : attribute.values)
                values.append(binary ? QString::fromLatin1(value.toHex().toUpper())
                                     : QString::fromUtf8(value));
        }
    }
    return 0;
}

void LdapWorker::slot_Result(const QString &msg, int error, const QStringList &attr_vals)
{
    LoginResult result;
    result.message = msg;
    result.status = error;
    // A null pointer stands for an empty list; a non-null one points at the slot's argument, so it
    // is valid only while the callback runs.
    result.values = attr_vals.isEmpty() ? nullptr : &attr_vals;
    m_callback(result);
}
