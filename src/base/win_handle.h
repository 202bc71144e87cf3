// One move-only owner for every kind of Windows handle. A traits type says which value means "no
// handle" and how to close one; closing keeps GetLastError intact, so a failing call's code can
// still be read after the handles of the operation have gone. Included by *_win.cpp files only.
#pragma once

#include "base/win.h"

namespace kx {

template <typename Traits> class uniqueHandle {
public:
    using handleType = typename Traits::handleType;

    uniqueHandle() = default;
    explicit uniqueHandle(handleType handle) : value(handle) {}
    ~uniqueHandle() { reset(); }

    uniqueHandle(const uniqueHandle&) = delete;
    uniqueHandle& operator=(const uniqueHandle&) = delete;
    uniqueHandle(uniqueHandle&& other) noexcept : value(other.release()) {}
    uniqueHandle& operator=(uniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    bool valid() const { return Traits::isValid(value); }
    explicit operator bool() const { return valid(); }
    handleType get() const { return value; }

    // Hands the handle over to the caller, who then closes it.
    handleType release() {
        handleType old = value;
        value = Traits::invalid();
        return old;
    }

    // Closes the owned handle (if any) and takes `handle`.
    void reset(handleType handle = Traits::invalid()) {
        if (Traits::isValid(value)) {
            DWORD error = GetLastError();
            Traits::close(value);
            SetLastError(error);
        }
        value = handle;
    }

private:
    handleType value = Traits::invalid();
};

// Process, thread, token and event handles: null means none.
struct nullInvalidTraits {
    using handleType = HANDLE;
    static HANDLE invalid() { return nullptr; }
    static bool isValid(HANDLE h) { return h != nullptr; }
    static void close(HANDLE h) { CloseHandle(h); }
};

// Files and snapshots: INVALID_HANDLE_VALUE means none (null is never closed either).
struct invalidValueTraits {
    using handleType = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static bool isValid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    static void close(HANDLE h) { CloseHandle(h); }
};

// Searches of FindFirstFile: closed with FindClose.
struct findTraits {
    using handleType = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static bool isValid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    static void close(HANDLE h) { FindClose(h); }
};

using uniqueNullHandle = uniqueHandle<nullInvalidTraits>;
using uniqueFileHandle = uniqueHandle<invalidValueTraits>;
using uniqueFindHandle = uniqueHandle<findTraits>;

} // namespace kx
