// A handle closed when its scope ends, so a test that stops at a failed ASSERT leaves
// nothing open for the host's unload check to report.
#pragma once

#include <utility>

#include <win32/HandleTable.h>

namespace testsupport {

// Close is the closing call: CloseHandle for user handles (UserHandle), ZwClose for
// kernel ones. Null and INVALID_HANDLE_VALUE are not closed.
template <auto Close> class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE handle)
        : handle_(handle)
    {
    }
    ~ScopedHandle() { Reset(); }
    ScopedHandle(ScopedHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr))
    {
    }
    ScopedHandle& operator=(ScopedHandle&& other) noexcept
    {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    // For calls that return a handle through a pointer.
    HANDLE* Receive()
    {
        Reset();
        return &handle_;
    }
    void Reset()
    {
        if (Valid())
            Close(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

using UserHandle = ScopedHandle<&CloseHandle>;

} // namespace testsupport
