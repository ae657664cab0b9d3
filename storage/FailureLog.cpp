/*
 * Keeps per-thread state so that nested request scopes share one record: the first failure text
 * and a count of the later ones, written once when the outermost scope ends.
 */
#include "storage/FailureLog.h"

#include <QDebug>

namespace {
struct RequestFailures
{
    int depth = 0;
    QString first;
    int later = 0;
};

thread_local RequestFailures t_request;
}

FailureLog::RequestScope::RequestScope() { ++t_request.depth; }

FailureLog::RequestScope::~RequestScope()
{
    if (--t_request.depth > 0 || t_request.first.isEmpty())
        return;
    if (t_request.later > 0)
        t_request.first +=
            QStringLiteral(" (and %1 more failed statements in this request)").arg(t_request.later);
    qWarning().noquote() << t_request.first;
    // Reset so the thread's next request starts with nothing kept.
    t_request = RequestFailures();
}

void FailureLog::warn(const QString &text)
{
    if (t_request.depth == 0)
        qWarning().noquote() << text;
    else if (t_request.first.isEmpty())
        t_request.first = text;
    else
        ++t_request.later;
}
