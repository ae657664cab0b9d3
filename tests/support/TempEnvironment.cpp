/*
 * Makes a temporary root holding public and system folders, then points PUBLIC, SystemRoot and
 * USERNAME at them through the EnvironmentOverrides member, which holds every override set through
 * setVariable().
 */
#include "tests/support/TempEnvironment.h"

#include <QDir>

TempEnvironment::TempEnvironment()
{
    QDir root(m_dir.path());
    root.mkpath(QStringLiteral("public"));
    root.mkpath(QStringLiteral("system"));
    // The folders are created before any variable names them, and the paths are passed in the
    // local 8-bit encoding.
    setVariable("PUBLIC", publicDir().toLocal8Bit());
    setVariable("SystemRoot", systemRoot().toLocal8Bit());
    setVariable("USERNAME", QByteArray("pylo-test"));
}

bool TempEnvironment::isValid() const { return m_dir.isValid(); }

QString TempEnvironment::root() const { return m_dir.path(); }

QString TempEnvironment::publicDir() const { return m_dir.path() + QStringLiteral("/public"); }

QString TempEnvironment::systemRoot() const { return m_dir.path() + QStringLiteral("/system"); }

void TempEnvironment::setVariable(const char *name, const std::optional<QByteArray> &value)
{
    m_variables.set(name, value);
}
