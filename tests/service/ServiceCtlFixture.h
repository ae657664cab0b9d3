#pragma once

#include "tests/support/TempEnvironment.h"
#include "tests/support/ThrowAwayAccount.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>

inline const QString serviceName = QStringLiteral("Pylo Kestrum DB Service");
inline const QString localSystem = QStringLiteral("\\\\LocalSystem");

// pylo-servicectl for real: the plain back end in a temporary state folder
// and a service program that only holds its pid file, or the real service
// program where what is asked is that it keeps serving. What the tool's
// test programs share: each derives its test class from it.
class ServiceCtlFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

protected:
    int servicectl(const QStringList &arguments, QByteArray *output = nullptr);
    QString copyOfIdleProgram(const QString &name);
    pid_t servicePid() const;
    void setSystemStartType(const QString &value);

    std::unique_ptr<ThrowAwayAccount> m_account;
    std::unique_ptr<TempEnvironment> m_env;
    QString m_stateFolder;
};
