#pragma once
// The one implementation of IUnknown for the client's COM classes: an atomic reference count and a
// QueryInterface that answers exactly the interfaces a class lists (and their parents).
#include <windows.h>

#include <objidl.h>
#include <wrl/client.h>

#include <atomic>
#include <new>
#include <utility>

using Microsoft::WRL::ComPtr;

// Parent interfaces that an interface implies, so QueryInterface answers them too.
template <class Interface> struct ComParentInterface { using type = void; };
template <> struct ComParentInterface<IStream> { using type = ISequentialStream; };

template <class... Interfaces> class ComObject : public Interfaces... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(static_cast<FirstInterface*>(this));
        } else {
            (findInterface<Interfaces>(iid, object) || ...);
        }
        if (*object == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    template <class... T> struct First;
    template <class T, class... Rest> struct First<T, Rest...> { using type = T; };
    using FirstInterface = typename First<Interfaces...>::type;

    template <class Interface> bool findInterface(REFIID iid, void** object) {
        if (iid == __uuidof(Interface)) {
            *object = static_cast<Interface*>(this);
            return true;
        }
        using Parent = typename ComParentInterface<Interface>::type;
        if constexpr (!std::is_void_v<Parent>) {
            if (iid == __uuidof(Parent)) {
                *object = static_cast<Parent*>(static_cast<Interface*>(this));
                return true;
            }
        }
        return false;
    }

    std::atomic<ULONG> refs{1};
};

// Takes over a reference that the caller already owns. mingw-w64's ComPtr::Attach adds a reference of
// its own, which would keep the object alive for ever, so nothing here uses it.
template <class T> ComPtr<T> adoptComPtr(T* owned) {
    ComPtr<T> pointer;
    *pointer.GetAddressOf() = owned;
    return pointer;
}

// A new object, owned by the returned pointer (its count starts at 1). Throws std::bad_alloc.
template <class T, class... Args> ComPtr<T> makeComObject(Args&&... args) {
    return adoptComPtr(new T(std::forward<Args>(args)...));
}
