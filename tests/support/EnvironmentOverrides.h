#pragma once

#include <QByteArray>

#include <map>
#include <optional>

// Environment variables set for the lifetime of this object: each one
// changed gets back the value it had before the first change (or is unset
// again) on destruction.
class EnvironmentOverrides
{
public:
    EnvironmentOverrides() = default;
    ~EnvironmentOverrides();

    EnvironmentOverrides(const EnvironmentOverrides &) = delete;
    EnvironmentOverrides &operator=(const EnvironmentOverrides &) = delete;

    // An empty optional unsets the variable.
    void set(const char *name, const std::optional<QByteArray> &value);

private:
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};
