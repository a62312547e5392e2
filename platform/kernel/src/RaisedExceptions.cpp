// ExRaiseStatus and the type identity of a raised status.
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>

#include <cstdio>
#include <string>

namespace kernel {

// Turns a raised status into a C++ exception and reports a filter that asks to resume after one.
RaisedException::~RaisedException() = default;

void RefuseContinueExecution(NTSTATUS status)
{
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(status));
    ReportFault(rule::kBadArgument,
        std::string("a filter answered EXCEPTION_CONTINUE_EXECUTION for raised status ") + code
            + ": execution cannot resume after a raise");
}

} // namespace kernel

// Never returns: control leaves by the throw, so code after a call to it does not run.
VOID ExRaiseStatus(NTSTATUS Status)
{
    throw kernel::RaisedException(Status);
}
