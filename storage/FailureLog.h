#pragma once

#include <QString>

// The warnings of storage statements that failed for a reason of their
// own (a record the data refuses is a line of pylo.storage instead). A
// fault that fails every statement (a full disk, a file gone read-only)
// would write one warning per row of a request: within a request's scope
// only its first failure is written, at the scope's end, with the number
// of those that followed.
class FailureLog
{
public:
    // A request's scope on the calling thread; a scope within it belongs
    // to the same request.
    class RequestScope
    {
    public:
        RequestScope();
        ~RequestScope();
        RequestScope(const RequestScope &) = delete;
        RequestScope &operator=(const RequestScope &) = delete;
    };

    FailureLog() = delete;

    // A warning at once outside a request's scope; within one, the first
    // is kept for the scope's end and the later ones are counted.
    static void warn(const QString &text);
};
