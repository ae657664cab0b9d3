#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Root's runs of the machine's own tools (systemctl, useradd).
namespace SystemTool {

// Runs `program` with `arguments` and waits for it, a minute at most (then
// kills it); its standard output in `output` when given. False, with
// `error`, when it cannot start, does not finish, or does not exit with 0.
bool run(const QString &program, const QStringList &arguments, QByteArray *output, QString &error);

}
