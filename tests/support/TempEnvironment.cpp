#include "tests/support/TempEnvironment.h"

#include <QDir>

TempEnvironment::TempEnvironment()
{
    QDir root(m_dir.path());
    root.mkpath(QStringLiteral("public"));
    root.mkpath(QStringLiteral("system"));
    setVariable("PUBLIC", publicDir().toLocal8Bit());
    setVariable("SystemRoot", systemRoot().toLocal8Bit());
    setVariable("USERNAME", QByteArray("pylo-test"));
}

TempEnvironment::~TempEnvironment()
{
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

bool TempEnvironment::isValid() const { return m_dir.isValid(); }

QString TempEnvironment::root() const { return m_dir.path(); }

QString TempEnvironment::publicDir() const { return m_dir.path() + QStringLiteral("/public"); }

QString TempEnvironment::systemRoot() const { return m_dir.path() + QStringLiteral("/system"); }

void TempEnvironment::setVariable(const char *name, const std::optional<QByteArray> &value)
{
    const QByteArray key(name);
    if (m_saved.find(key) == m_saved.end()) {
        m_saved[key] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                       : std::nullopt;
    }
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}
