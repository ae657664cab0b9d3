#pragma once

#include <QByteArray>
#include <QtGlobal>

class RESTfulParam;

// A plain function with the context it is called with (not owned), the
// context first as everywhere in the system; a member function goes in as
// {&memberCallback<&Class::method>, object} (common/CallbackPair.h).
template <typename Fn>
struct RESTfulCallback
{
    Fn fn = nullptr;
    void *context = nullptr;

    explicit operator bool() const { return fn != nullptr; }
    void clear() { *this = RESTfulCallback(); }
};

using UploadProgressCallback =
    RESTfulCallback<void (*)(void *context, const RESTfulParam *request, qint64 total, qint64 progress)>;
using FinishedCallback =
    RESTfulCallback<void (*)(void *context, const RESTfulParam *request, int status)>;
using ReceivedDataCallback =
    RESTfulCallback<void (*)(void *context, const RESTfulParam *request, const QByteArray *chunk)>;
