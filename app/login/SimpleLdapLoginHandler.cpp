/*
 * Runs the directory login with an account search and a member-of search, then reads the flat
 * values list. In that list a marker text starts an attribute key and the texts after it are that
 * key's values. wrapCallback keeps the GUIDs it finds and hands a derived status to finishLogin.
 */
#include "app/login/SimpleLdapLoginHandler.h"

#include "app/login/LdapWorker.h"
#include "app/login/LoginResult.h"

#include <QDebug>
#include <QMap>

namespace {
// The values list by attribute key, each key's values in the order found.
QMap<QString, QStringList> valuesByKey(const QStringList &list)
{
    QMap<QString, QStringList> values;
    QString key;
    for (const QString &text : list) {
        // Texts before any marker go under an empty key. For example, [userMarker+objectGUID, A,
        // memberOfMarker+objectGUID, G1, G2] gives user_attribute_objectGUID [A] and
        // user_member_of_attribute_objectGUID [G1, G2].
        if (text.startsWith(LdapWorker::kUserMarker))
            key = QStringLiteral("user_attribute_") + text.mid(LdapWorker::kUserMarker.size());
        else if (text.startsWith(LdapWorker::kMemberOfMarker))
            key = QStringLiteral("user_member_of_attribute_") + text.mid(LdapWorker::kMemberOfMarker.size());
        else
            values[key].append(text);
    }
    return values;
}
}

SimpleLdapLoginHandler *SimpleLdapLoginHandler::instance()
{
    static SimpleLdapLoginHandler *handler = new SimpleLdapLoginHandler;
    return handler;
}

SimpleLdapLoginHandler::SimpleLdapLoginHandler() = default;

SimpleLdapLoginHandler::~SimpleLdapLoginHandler() = default;

LdapQueryList SimpleLdapLoginHandler::queries()
{
    static const LdapQueryList list{
        {LdapQuery::UserSearch, {QStringLiteral("objectGUID"), QStringLiteral("memberOf")}},
        {LdapQuery::MemberOfSearch, {QStringLiteral("objectGUID")}},
    };
    return list;
}

void SimpleLdapLoginHandler::setParam(const QString &url, int port, const QString &base)
{
    LdapLoginHandler::setParam(url, port, base, queries());
}

void SimpleLdapLoginHandler::wrapCallback(const LoginResult *result)
{
    int status = answerStatus(result->status);

    if (result->values) {
        const QMap<QString, QStringList> values = valuesByKey(*result->values);
        const QStringList guids = values.value(QStringLiteral("user_attribute_objectGUID"));
        // When several account GUIDs are found, the last one wins. When none is found, the status
        // becomes -2 and m_groupGUIDs keeps its earlier value.
        m_objectGUID = guids.isEmpty() ? QString() : guids.last();
        if (m_objectGUID.isEmpty()) {
            status = -2;
        } else if (result->status == 0) {
            const QStringList groups = values.value(QStringLiteral("user_member_of_attribute_objectGUID"));
            // The groups are kept in reverse order, so [G1, G2] becomes [G2, G1].
            m_groupGUIDs = QStringList(groups.crbegin(), groups.crend());
            for (const QString &guid : std::as_const(m_groupGUIDs))
                qDebug() << "SimpleLdapLoginHandler::wrapCallback group guid" << guid;
        }
    } else if (result->status == 0) {
        // A successful answer without values clears both fields and fails with -2. A failed answer
        // without values leaves them as they were.
        m_objectGUID.clear();
        m_groupGUIDs.clear();
        status = -2;
    }
    finishLogin(*result, status);
}
