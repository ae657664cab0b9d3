/*
 * Runs one program to its end with a time limit on starting and another on finishing. A failed
 * start, an overrun or an exit other than a normal 0 each becomes false, with an error text that
 * names the program.
 */
#include "service/SystemTool.h"

#include <QProcess>

namespace {
constexpr int kToolTimeoutMs = 60000;
}

bool SystemTool::run(const QString &program, const QStringList &arguments, QByteArray *output, QString &error)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(kToolTimeoutMs)) {
        error = QStringLiteral("Cannot run %1").arg(program);
        return false;
    }
    // A program still running at the limit is killed and then waited for, so it has ended before
    // false is returned.
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        error = QStringLiteral("%1 did not finish").arg(program);
        return false;
    }
    // The output is filled before the exit is checked, so the caller gets it even when the call
    // then fails.
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = QStringLiteral("%1 %2 failed: %3")
                    .arg(program, arguments.join(QLatin1Char(' ')),
                         QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}
