/*
 * Runs the service-control program in the background with the service name and -q. A single-shot
 * timer kills a run that takes longer than its limit. When the run ends, its output goes through
 * ServiceStartNotice::find and the result is emitted as answered. ask starts a run only when none
 * is under way, and the destructor kills and reaps any run left.
 */
#include "app/login/ServiceStartQuery.h"

#include "service/ServiceDefinition.h"
#include "servicecontrol/ServiceStartNotice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
// A query answers at once; one that takes longer says nothing.
constexpr int kTimeLimitMs = 10000;

QString &controlProgramOverride()
{
    static QString path;
    return path;
}
}

ServiceStartQuery::ServiceStartQuery(QObject *parent) : QObject(parent)
{
    // Standard error is thrown away, so only standard output, read once the run ends, carries the
    // notice.
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_limit.setSingleShot(true);
    m_limit.setInterval(kTimeLimitMs);
    // A run killed by the timer ends as a crash exit, which _onFinished answers with -1.
    connect(&m_limit, &QTimer::timeout, &m_process, &QProcess::kill);
    connect(&m_process, &QProcess::finished, this, &ServiceStartQuery::_onFinished);
    // A program that cannot be run answers nothing either.
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            emit answered(-1);
    });
}

ServiceStartQuery::~ServiceStartQuery()
{
    // Disconnecting first keeps the kill below from emitting answered while the object is being
    // destroyed.
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

void ServiceStartQuery::setControlProgram(const QString &path)
{
    controlProgramOverride() = path;
}

QString ServiceStartQuery::controlProgram()
{
    const QString &path = controlProgramOverride();
    return path.isEmpty() ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("pylo-servicectl"))
                          : path;
}

void ServiceStartQuery::ask()
{
    if (m_process.state() != QProcess::NotRunning)
        return;
    const QFileInfo program(controlProgram());
    // A missing or non-executable program starts nothing and never emits answered.
    if (!program.isFile() || !program.isExecutable())
        return;
    const QString service = ServiceDefinition::database(QString(), QString()).name;
    m_process.start(program.absoluteFilePath(), {service, QStringLiteral("-q")});
    m_limit.start();
}

// The exit code is the service's state; the notice stands beside it.
void ServiceStartQuery::_onFinished(int, QProcess::ExitStatus status)
{
    m_limit.stop();
    const QString output = QString::fromLocal8Bit(m_process.readAllStandardOutput());
    emit answered(status == QProcess::NormalExit ? ServiceStartNotice::find(output) : -1);
}
