#pragma once

struct LoginResult;

// Where a login-handler operation answers: a plain function and the context
// it receives first (member functions go in through memberCallback, see
// common/CallbackPair.h). Handlers keep a copy of the pair.
struct LoginCallback
{
    void (*function)(void *context, const LoginResult *result) = nullptr;
    void *context = nullptr;

    explicit operator bool() const { return function != nullptr; }
    void operator()(const LoginResult &result) const
    {
        if (function)
            function(context, &result);
    }
};
