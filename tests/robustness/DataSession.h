#pragma once

#include "KeepAliveClient.h"

#include "model/DataSetXml.h"
#include "model/GroupData.h"
#include "model/UserData.h"
#include "storage/LocalStorage.h"

#include <QSet>
#include <QSharedPointer>

// One logged-in user of the service over one kept-alive connection: login,
// change-buffer reset, shared-data reads and checked writes of groups.
class DataSession
{
public:
    DataSession(quint16 port, const QByteArray &caFile, const QByteArray &userAndPassword)
        : m_client(port, caFile), m_basic("Authorization: Basic " + userAndPassword.toBase64())
    {
    }

    static constexpr const char *kPath = "/Quenta/v1/DataStorage/";

    // Logs in and resets the change buffer; what failed, empty when both
    // worked. A login writes the user record, so it is refused with 503
    // while another write runs; it is tried again then, as clients do.
    QString open()
    {
        KeepAliveClient::Reply login;
        for (int attempt = 0; attempt < kLoginAttempts && login.status != 200; ++attempt) {
            login = m_client.send("POST", QByteArray(kPath) + "Login", {m_basic, kOctet}, "Empty");
            if (login.status != 200 && login.status != 503)
                break;
        }
        DataSetItemList items;
        if (login.status != 200 || dataObjXMLtoDataObjList(login.body, items) != 0
            || items.size() != 1)
            return describe("login", login);
        m_login = items.first().data;
        m_token = "token: " + m_login->value(UserData::e_extension1).toLatin1();
        const KeepAliveClient::Reply reset = send("POST", "DiffData?Action=Reset");
        return reset.status == 200 ? QString() : describe("reset", reset);
    }

    static QString describe(const QString &what, const KeepAliveClient::Reply &reply)
    {
        return QStringLiteral("%1: status %2, transfer %3, body %4")
            .arg(what)
            .arg(reply.status)
            .arg(QString::fromUtf8(curl_easy_strerror(reply.result)))
            .arg(QString::fromUtf8(reply.body.left(200)));
    }

    KeepAliveClient::Reply send(const QByteArray &method, const QByteArray &pathAndQuery,
                                const QByteArray &body = QByteArray())
    {
        return m_client.send(method, kPath + pathAndQuery, {m_basic, m_token, kOctet}, body);
    }

    // Writes one shared group per name. The reply, and in `written` the
    // names the service stored (200 with a non-negative item result).
    KeepAliveClient::Reply writeGroups(const QStringList &names, QStringList *written)
    {
        DataSetItemList items;
        for (const QString &name : names)
            items.append({DataSet::e_write, group(name)});
        QByteArray body;
        dataObjListToDataObjXML(items, nullptr, body);
        const KeepAliveClient::Reply reply = send("POST", "AccessData", body);
        if (reply.status != 200)
            return reply;
        DataSetItemList echoed;
        QList<int> results;
        dataObjXMLtoDataObjList(reply.body, echoed, &results);
        for (int i = 0; i < echoed.size() && i < results.size(); ++i) {
            if (results.at(i) >= 0)
                written->append(echoed.at(i).data->value(GroupData::e_group_name));
        }
        return reply;
    }

    // The names of the shared groups; empty when the read fails.
    QSet<QString> groupNames()
    {
        QSet<QString> names;
        const KeepAliveClient::Reply reply = send("GET", "AccessData");
        DataObjList records;
        if (reply.status != 200 || dataObjXMLtoDataObjList(reply.body, records) != 0)
            return names;
        for (const pDataObj &record : records) {
            if (GroupData::castDataObj(record))
                names.insert(record->value(GroupData::e_group_name));
        }
        return names;
    }

    // The header that carries the session token.
    QByteArray tokenHeader() const { return m_token; }
    // The user record the login answered with; null before a login.
    const pDataObj &loginRecord() const { return m_login; }

    static pDataObj group(const QString &name)
    {
        auto record = QSharedPointer<GroupData>::create();
        record->setValue(GroupData::e_group_name, name);
        record->setValue(GroupData::e_owner, QString::fromLatin1(LocalStorage::kPrivateUserName));
        return record;
    }

private:
    static constexpr int kLoginAttempts = 1000;
    static constexpr const char *kOctet = "Content-Type: application/octet-stream";

    KeepAliveClient m_client;
    QByteArray m_basic;
    QByteArray m_token;
    pDataObj m_login;
};
