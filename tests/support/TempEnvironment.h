#pragma once

#include "tests/support/EnvironmentOverrides.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// A throw-away public folder and system root for one test. Points the
// PUBLIC, SystemRoot and USERNAME variables at it and restores them on
// destruction.
class TempEnvironment
{
public:
    TempEnvironment();

    TempEnvironment(const TempEnvironment &) = delete;
    TempEnvironment &operator=(const TempEnvironment &) = delete;

    bool isValid() const;
    QString root() const;
    QString publicDir() const;
    QString systemRoot() const;

    // Sets a variable for the lifetime of this object (an empty optional unsets it).
    void setVariable(const char *name, const std::optional<QByteArray> &value);

private:
    QTemporaryDir m_dir;
    EnvironmentOverrides m_variables;
};
