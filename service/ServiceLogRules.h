#pragma once

#include <QString>

// The logging rules of the ini the service reads: `Rules` in the group
// `[Logging]`, written as QT_LOGGING_RULES is (several at once quoted, with
// ";" between them). The installed service's environment is its own, so
// QT_LOGGING_RULES from whoever starts it never reaches it; its ini does.
// Where QT_LOGGING_RULES reaches the program, it still ranks above them.
class ServiceLogRules
{
public:
    ServiceLogRules() = delete;

    static constexpr const char *kKey = "Logging/Rules";

    // Applies the rules of the current scope's ini, read as it is: the
    // program's runs read them (its switches do not), and only the
    // service's run prepares a scope. The rules, empty when it has none.
    static QString apply();
};
