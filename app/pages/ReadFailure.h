#pragma once

#include <QString>

// What a page says when one of its reads fails: what could not be read and
// why, as far as the status tells. Shown on the page until the next read
// succeeds, so that a failed read never looks like empty data.
class ReadFailure
{
public:
    // `what`: "The groups and devices", "The users", ...
    static QString text(const QString &what, int status);
};
