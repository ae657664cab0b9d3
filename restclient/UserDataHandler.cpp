/*
 * Sends one user record to the service as a POST of UserData and hands the answer's first record
 * and result code to the registered callback. The handler owns an InternalRequestHelper whose
 * result callback points back at wrapCallback with this handler as context. The setters pass host
 * and credentials through to the helper's request, for use by later writes.
 */
#include "restclient/UserDataHandler.h"

#include "model/DataSetXml.h"
#include "model/UserData.h"
#include "restclient/DataStorageCommand.h"
#include "restclient/InternalRequestHelper.h"

#include <QDebug>

UserDataHandler::UserDataHandler()
    : m_core(new InternalRequestHelper)
{
    // The handler travels as the void context, and wrapCallback casts it back.
    m_core->resultCallback = {&UserDataHandler::wrapCallback, this};
}

UserDataHandler::~UserDataHandler()
{
    delete m_core;
}

void UserDataHandler::setHost(const QString &host)
{
    m_core->setHost(host);
}

void UserDataHandler::setAuthentication(const QString &userName, const QString &credential)
{
    m_core->request.setAuthentication(userName, credential);
}

void UserDataHandler::setToken(const QString &token)
{
    m_core->request.setToken(token);
}

void UserDataHandler::writeUser(const pDataObj &record)
{
    if (!UserData::castDataObj(record))
        return;
    QByteArray body;
    // The record goes out as a single write item; on a serialisation error the body is cleared so
    // that the send function takes its failure branch.
    if (dataObjListToDataObjXML(DataSetItemList{{DataSet::e_write, record}}, nullptr, body) != 0) {
        qDebug() << "UserDataHandler::writeUser dataObjListToDataObjXML error";
        body.clear();
    }
    m_core->send([&body](RESTfulRequest &request) {
        if (!body.isEmpty())
            return request.postUserData(body, 0);
        // Reported as a failed write of this command.
        request.resetContent(DataStorageCommand::UserData);
        request.method = RESTfulOpt::MethodPost;
        return -1;
    });
}

void UserDataHandler::wrapCallback(void *self, int commandCode, int, int, int error,
                                   const QByteArray *body)
{
    auto *handler = static_cast<UserDataHandler *>(self);
    // Answers to other commands of the helper are not for this handler and get no callback.
    if (commandCode != DataStorageCommand::UserData)
        return;
    pDataObj record;
    // Without a body, the transport's error code is passed on unchanged with a null record.
    if (body) {
        DataObjXmlItemList items;
        QList<int> results;
        if (dataObjXMLtoDataObjList(*body, items, &results) != 0) {
            qDebug() << "UserDataHandler::wrapCallback  dataObjXMLtoDataObjList error";
            error = StorageStatus::Failed;
        } else if (items.isEmpty()) {
            // An answer without the record tells nothing about the write.
            error = StorageStatus::Failed;
        } else {
            record = items.first().data;
            // The first item's result becomes the error; an empty result list reads as Failed.
            error = results.value(0, StorageStatus::Failed);
        }
    }
    if (handler->m_callback)
        handler->m_callback.fn(handler->m_callback.context, record, error);
}
