// System threads as objects behind handles, for the I/O manager and object calls.
#pragma once

#include <memory>

#include <win32/HandleTable.h>

#include "Dispatcher.h"

namespace kernel::detail {

class SystemThreadObject : public win32::KernelObject {
public:
    const char* TypeName() const override { return "Thread"; }
    _KTHREAD thread {};
    PDRIVER_OBJECT driver = nullptr;
    PKSTART_ROUTINE routine = nullptr;
    PVOID context = nullptr;
};

// System threads of a driver still running.
size_t LiveSystemThreads(PDRIVER_OBJECT driver);

} // namespace kernel::detail
