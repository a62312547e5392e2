// Raised exceptions for drivers: ExRaiseStatus and __try/__except/__finally, built on
// C++ exceptions for the statuses the kernel raises.
//
// What is caught: a status raised by ExRaiseStatus, and by the calls that raise on the
// platform: ProbeForRead and ProbeForWrite (STATUS_ACCESS_VIOLATION,
// STATUS_DATATYPE_MISALIGNMENT), MmProbeAndLockPages (STATUS_ACCESS_VIOLATION) and
// the pool calls asked to raise (STATUS_INSUFFICIENT_RESOURCES).
//
// What is NOT caught: a hardware fault. A driver's own wild pointer, a read of a user
// buffer it never probed, a division by zero or a stack overflow is a signal here, not
// an exception: it ends the process, as it bug-checks the machine. A raised status no
// __except takes also ends the process (std::terminate), as an unhandled kernel-mode
// exception bug-checks.
//
// Limits of the emulation, all refused or documented rather than guessed:
// - a filter answering EXCEPTION_CONTINUE_EXECUTION is reported as a fault (nothing
//   can resume after the raise) and the search goes on;
// - `break` and `continue` written directly in a guarded block leave that block (as
//   `__leave`, which is `continue` here), not an enclosing loop;
// - `return` from inside a __try skips its __finally;
// - GetExceptionInformation is not offered.
//
// C drivers: the guarded blocks exist in C++ only. A driver source compiled as C sees
// ExRaiseStatus and the EXCEPTION_* values, but __try, __except, __finally and __leave
// stop its build with a message: C has no exception to unwind with, and a raise no
// __except takes ends the process. A C driver therefore never calls ProbeForRead,
// ProbeForWrite or MmProbeAndLockPages on a buffer it cannot trust; the part of a
// driver that probes user buffers is written in C++ (a driver may mix C and C++
// sources).
#pragma once

#include <kernel/ntdef.h>

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

EXTERN_C DECLSPEC_NORETURN VOID ExRaiseStatus(NTSTATUS Status);

#ifndef __cplusplus
// clang-format off
#define __try _Pragma("GCC error \"__try needs C++ in this kernel layer: compile this source as C++\"")
#define __except(filter) _Pragma("GCC error \"__except needs C++ in this kernel layer\"")
#define __finally _Pragma("GCC error \"__finally needs C++ in this kernel layer\"")
#define __leave _Pragma("GCC error \"__leave needs C++ in this kernel layer\"")
// clang-format on
#else

#include <exception>

namespace kernel {

// What ExRaiseStatus throws. Its type identity lives in the layer (the destructor is
// defined there), so a driver module built with hidden symbols catches what the layer
// throws.
class __attribute__((visibility("default"))) RaisedException {
public:
    explicit RaisedException(NTSTATUS status)
        : status_(status)
    {
    }
    RaisedException(const RaisedException&) = default;
    virtual ~RaisedException();
    constexpr NTSTATUS Status() const { return status_; }

private:
    NTSTATUS status_;
};

// A filter answered EXCEPTION_CONTINUE_EXECUTION: reported, then the search goes on.
void RefuseContinueExecution(NTSTATUS status);

namespace detail {

// One guarded block: pass 1 runs the block, pass 2 the handler or the termination
// block, then a __finally after a raise raises again. A literal type: standard headers
// parsed after this one may use the same spelling inside constant expressions.
class TryFrame {
public:
    constexpr bool Next()
    {
        ++pass_;
        if (pass_ <= 2)
            return true;
        if (finally_ && raised_)
            throw RaisedException(code_);
        return false;
    }
    constexpr bool Guarded() const { return pass_ == 1; }
    constexpr bool Raised() const { return raised_; }
    constexpr NTSTATUS Code() const { return code_; }
    constexpr void Catch(const RaisedException& raised)
    {
        raised_ = true;
        code_ = raised.Status();
    }
    // After a raise, with the filter's answer: true runs the handler; otherwise the
    // status goes on to the next frame out.
    constexpr bool Handle(LONG decision)
    {
        if (decision == EXCEPTION_EXECUTE_HANDLER)
            return true;
        if (decision == EXCEPTION_CONTINUE_EXECUTION)
            RefuseContinueExecution(code_);
        throw RaisedException(code_);
    }
    constexpr bool Finally()
    {
        finally_ = true;
        return true;
    }

private:
    int pass_ = 0;
    bool raised_ = false;
    bool finally_ = false;
    NTSTATUS code_ = 0;
};

} // namespace detail
} // namespace kernel

// The layer's own sources never use these spellings; leaving them out there keeps the
// standard library it is built with on its own definitions.
// The formatter reads __except as a keyword and would split its parameter off.
// clang-format off
#ifndef LUMAGRAB_KERNEL_LAYER
#undef __try
#define __try                                                                                                \
    for (::kernel::detail::TryFrame kernel_frame_; kernel_frame_.Next();)                                    \
        if (kernel_frame_.Guarded())                                                                         \
            try
#define __except(filter)                                                                                    \
    catch (const ::kernel::RaisedException& kernel_raised_)                                                  \
    {                                                                                                        \
        kernel_frame_.Catch(kernel_raised_);                                                                 \
    }                                                                                                        \
    else if (kernel_frame_.Raised() && kernel_frame_.Handle(filter))
#define __finally                                                                                            \
    catch (const ::kernel::RaisedException& kernel_raised_)                                                  \
    {                                                                                                        \
        kernel_frame_.Catch(kernel_raised_);                                                                 \
    }                                                                                                        \
    else if (kernel_frame_.Finally())
#define __leave continue
#define GetExceptionCode() (kernel_frame_.Code())
#define AbnormalTermination() (kernel_frame_.Raised())
#endif
// clang-format on

#endif // __cplusplus
