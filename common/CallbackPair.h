#pragma once

// Asynchronous work reports back through a callback pair: a plain function
// and an untyped context word, stored side by side by whoever calls back.
// The caller passes the context first, then the operation's own arguments.
// A null function means there is no callback. The pair does not own the
// context.
//
// memberCallback<&Class::method> is the trampoline that puts a member
// function into a pair: {&memberCallback<&Class::method>, object}. Its
// parameter list is deduced from the pair's function type, so it takes
// exactly the arguments the caller passes.

namespace callback_detail {
template <typename Method>
struct MemberClass;

template <typename Class, typename Result, typename... Args>
struct MemberClass<Result (Class::*)(Args...)> {
    using type = Class;
};

template <typename Class, typename Result, typename... Args>
struct MemberClass<Result (Class::*)(Args...) const> {
    using type = const Class;
};
}

template <auto Method, typename... Args>
void memberCallback(void *context, Args... args)
{
    using Class = typename callback_detail::MemberClass<decltype(Method)>::type;
    (static_cast<Class *>(context)->*Method)(args...);
}
