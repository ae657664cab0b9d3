/*
 * Saves each variable's value before its first change and puts every saved value back, or unsets
 * the variable, when the object is destroyed.
 */
#include "tests/support/EnvironmentOverrides.h"

EnvironmentOverrides::~EnvironmentOverrides()
{
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void EnvironmentOverrides::set(const char *name, const std::optional<QByteArray> &value)
{
    const QByteArray key(name);
    // Only the first set of a name records its value, so later sets never overwrite the original
    // that the destructor restores.
    if (m_saved.find(key) == m_saved.end()) {
        m_saved[key] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                       : std::nullopt;
    }
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}
