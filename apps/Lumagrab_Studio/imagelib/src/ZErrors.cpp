// Setting, clearing and reading the calling thread's error code and trace.
#include "imagelib/ZErrors.h"

#include <string>

#include <win32/MessageBox.h>

#include "imagelib/ZThreadContext.h"

// Keeps the last error code and the trace mode in the calling thread's context. Without a context
// the setters store nothing, while ZGetError and ZTrace answer Z_ERROR_NO_CONTEXT. ZReport stores
// a code first, because ZTrace reads it back from the context.
int32_t ZClearError()
{
    if (ZThreadContext* context = ZGetThreadContext())
        context->m_n32ErrorCode = 0;
    return 0;
}

int32_t ZSetError(int32_t code)
{
    if (ZThreadContext* context = ZGetThreadContext())
        context->m_n32ErrorCode = code;
    return code;
}

int32_t ZGetError()
{
    const ZThreadContext* context = ZGetThreadContext();
    return context != nullptr ? context->m_n32ErrorCode : Z_ERROR_NO_CONTEXT;
}

void ZSetTraceMode(int32_t mode)
{
    if (ZThreadContext* context = ZGetThreadContext())
        context->m_n32TraceMode = mode;
}

int32_t ZTrace(const char* functionName)
{
    const ZThreadContext* context = ZGetThreadContext();
    if (context == nullptr)
        return Z_ERROR_NO_CONTEXT;
    const int32_t code = context->m_n32ErrorCode;
    // Success and the warnings, such as 101 to 107, never open a box.
    if (code < 1000)
        return code;
    // Only modes 0 and 2 show the message.
    if (context->m_n32TraceMode != 0 && context->m_n32TraceMode != 2)
        return code;
    std::string text = "Function: ";
    text += functionName != nullptr ? functionName : "";
    text += '\n';
    text += ZGetErrorText(code);
    // Blocks the calling thread until the user closes the box.
    MessageBoxA(nullptr, text.c_str(), "ZTrace", MB_TASKMODAL | MB_ICONWARNING);
    return code;
}

int32_t ZReport(int32_t code, const char* functionName)
{
    ZSetError(code);
    return ZTrace(functionName);
}
