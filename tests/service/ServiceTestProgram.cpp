// The service program for the tests. Environment:
//   PYLO_TEST_PORT, PYLO_TEST_CERT, PYLO_TEST_KEY  the listener's port and TLS files
//   PYLO_TEST_STATE   the plain back end's state folder
//   PYLO_TEST_RUN_LOCK the folder where root's runs that change the service
//                     take their lock (the state folder unless set), and
//   PYLO_TEST_LOCK_MS how long they wait for it (a minute unless set)
//   PYLO_TEST_SYSLOG  the syslog socket (absent: the log goes to stderr)
//   PYLO_TEST_ACCOUNT the account the back end runs the service under when
//                     root (a throw-away one of the test's; no account is
//                     ever made)
// The core reports its start and stop on stderr.
#include "common/ConfigHandler.h"
#include "http/HttpListener.h"
#include "http/HttpRequestHandler.h"
#include "http/HttpResponse.h"
#include "service/PlainServiceBackend.h"
#include "service/ServiceCore.h"
#include "service/ServiceDaemon.h"
#include "service/ServiceLog.h"
#include "service/ServiceOptionCode.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <memory>

namespace {
void report(const char *line)
{
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

class PongHandler : public HttpRequestHandler
{
public:
    void service(HttpRequest &, HttpResponse &response) override { response.write("pong"); }
};

class ListenerCore : public ServiceCore
{
public:
    ListenerCore()
    {
        m_settings.host = QStringLiteral("127.0.0.1");
        m_settings.port = qEnvironmentVariableIntValue("PYLO_TEST_PORT");
        m_settings.sslCertFile = qEnvironmentVariable("PYLO_TEST_CERT");
        m_settings.sslKeyFile = qEnvironmentVariable("PYLO_TEST_KEY");
    }

    bool start() override
    {
        report("core: start");
        m_initialised = true;
        m_listener = std::make_unique<HttpListener>(m_settings, &m_handler);
        if (!m_listener->isListening())
            m_listener.reset();
        return m_listener != nullptr;
    }

    void stop() override
    {
        if (m_listener) {
            m_listener.reset();
            report("core: listener stopped");
        }
        if (m_initialised) {
            m_initialised = false;
            report("core: shut down");
        }
    }

    QString listenerUrl() const override { return m_listener ? m_listener->url() : QString(); }

private:
    HttpListenerSettings m_settings;
    PongHandler m_handler;
    std::unique_ptr<HttpListener> m_listener;
    bool m_initialised = false;
};
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = argumentList(argc, argv);
    ListenerCore core;
    int result;
    if (isForegroundRun(arguments)) {
        ConfigHandler::setLocalScope(false);
        result = ServiceDaemon::runInForeground(core);
    } else {
        ServiceDefinition definition =
            ServiceDefinition::database(app.applicationFilePath(), QDir::currentPath());
        if (qEnvironmentVariableIsSet("PYLO_TEST_ACCOUNT"))
            definition.account = qEnvironmentVariable("PYLO_TEST_ACCOUNT");
        const QString syslog = qEnvironmentVariable("PYLO_TEST_SYSLOG");
        const ServiceLog log(definition.identifier(),
                             syslog.isEmpty() ? QStringLiteral("/nonexistent/log") : syslog);
        PlainServiceBackend backend(definition, qEnvironmentVariable("PYLO_TEST_STATE"));
        backend.setUserAddProgram(QStringLiteral("/bin/false"));
        ServiceDaemon daemon(arguments, definition, core, backend, log);
        bool waitSet = false;
        const int waitMs = qEnvironmentVariableIntValue("PYLO_TEST_LOCK_MS", &waitSet);
        const QString lockFolder = qEnvironmentVariable("PYLO_TEST_RUN_LOCK");
        daemon.setRunLock(lockFolder.isEmpty() ? qEnvironmentVariable("PYLO_TEST_STATE")
                                               : lockFolder,
                          waitSet ? waitMs : ServiceRunLock::defaultWaitMs);
        daemon.selectConfiguration();
        result = daemon.exec();
    }
    std::fprintf(stderr, "main exit %d\n", result);
    return result;
}
