#pragma once

#include <QString>

// The line pylo-servicectl -setup writes on its output when the system scope
// holds the settings of another account, which it then leaves as they are;
// the controller finds it in the run's output and shows it. Both keep to
// the same words through this class.
class SettingsOwnerNotice
{
public:
    // `owner`: the account whose settings the service runs with.
    static QString text(const QString &owner);
    // The notice among the lines of `output`; empty when there is none.
    static QString find(const QString &output);
};
