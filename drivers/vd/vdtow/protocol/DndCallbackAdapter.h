#pragma once
// Lets the protocol call a plain C callback of the DND_ interface as a function object: the context
// chosen at registration goes first, then the command's arguments in the protocol's order.
template <class Callback> struct callbackAdapter {
    Callback callback;
    void* context;

    template <class... Args> void operator()(Args... args) const { callback(context, args...); }
};

template <class Callback> callbackAdapter<Callback> makeCallbackAdapter(Callback callback, void* context) {
    return callbackAdapter<Callback>{callback, context};
}
