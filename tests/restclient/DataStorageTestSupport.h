#pragma once

#include "common/ConfigHandler.h"
#include "model/DataSetXml.h"
#include "restclient/CurlReqManager.h"
#include "restclient/CurlWrap.h"
#include "tests/support/ScriptedHttpsServer.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Behaviour = ScriptedHttpsServer::Behaviour;
using Script = ScriptedHttpsServer::Script;
using Request = ScriptedHttpsServer::Request;

// A scripted service for the DataStorage client: a throw-away certificate
// the client trusts, a temporary settings folder whose DaemonPort names the
// server's port, and one server per test function.
class DataStorageFixture
{
public:
    bool setUp()
    {
        m_env = std::make_unique<TempEnvironment>();
        if (!m_env->isValid() || !m_dir.isValid() || !m_certificate.generate(m_dir.path()))
            return false;
        CurlReqManager::setCaFile(m_certificate.certFile());
        ConfigHandler::setProgramFolder(m_dir.path());
        return ConfigHandler::instance() != nullptr;
    }

    bool startServer()
    {
        server = std::make_unique<ScriptedHttpsServer>();
        if (!server->start(m_certificate.certFile(), m_certificate.keyFile()))
            return false;
        server->setScript({Behaviour::Reply, 200, QByteArray(), 0, 1});
        return ConfigHandler::instance()->setValue(ConfigHandlerKey::DaemonPort,
                                                   QString::number(server->serverPort()));
    }

    QString host() const { return QStringLiteral("127.0.0.1"); }

    // One more complete transfer through the transport, to a server of its
    // own: what the transport and the event loop still had to deliver for
    // earlier transfers (ends of aborted ones, deferred sends and deletions)
    // has been delivered once it returns.
    bool barrier()
    {
        ScriptedHttpsServer other;
        if (!other.start(m_certificate.certFile(), m_certificate.keyFile()))
            return false;
        CurlReqManager manager;
        const QUrl url(QStringLiteral("https://127.0.0.1:%1/").arg(other.serverPort()));
        std::unique_ptr<CurlWrap> reply(manager.get(CurlReq(url, CurlReq::KindForm)));
        if (!reply)
            return false;
        QSignalSpy finished(reply.get(), &CurlWrap::finished);
        manager.start(reply.get());
        if (!finished.wait(15000) || reply->status() != 200)
            return false;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        return true;
    }

    // Every connection a client opened to the server has been closed.
    bool waitForClosedConnections()
    {
        return QTest::qWaitFor([this] { return server->openConnectionCount() == 0; }, 15000);
    }

    std::unique_ptr<ScriptedHttpsServer> server;

private:
    std::unique_ptr<TempEnvironment> m_env;
    QTemporaryDir m_dir;
    TestCertificate m_certificate;
};

inline Script reply(int status, const QByteArray &body = QByteArray())
{
    return {Behaviour::Reply, status, body, 0, 1};
}

// A data set "1.1" of items with their result codes.
inline QByteArray dataSet(const DataSetItemList &items, const QList<int> &results)
{
    QByteArray xml;
    dataObjListToDataObjXML(items, &results, xml);
    return xml;
}

// The path and the query of a request target.
inline QByteArray targetPath(const Request &request)
{
    return request.target.split('?').first();
}
