// The texts of failed driver calls, in the studio's and the filter's forms.
#include "driverapi/Errors.h"

#include "DriverCall.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace Corvane::Lumagrab::Internal {

namespace {

// The filter's build quotes names and values with single quotes.
#if defined(LUMAGRAB_FILTER_BUILD)
constexpr const char* SetParamFormat = "%s '%s' to value '%s': %s";
constexpr const char* GetParamFormat = "%s '%s': %s";
#else
// Both builds pass the same arguments to these formats, so the order operation, name, value,
// description has to stay the same in the two branches.
constexpr const char* SetParamFormat = "%s \"%s\" to value \"%s\": %s";
constexpr const char* GetParamFormat = "%s \"%s\": %s";
#endif

// Indexed directly by the operation number, so the entries must stay in the order of the Operation
// constants.
constexpr const char* OperationTexts[] = {
    "",
    "Cannot set param",
    "Cannot get param",
    "Cannot create",
    "Cannot delete",
    "Wait Signal Error",
    "Get Signal Information Error",
    "Register Callback Error",
    "Unregister Callback Error",
};

constexpr const char* UnknownParameter = "unknown parameter";

#if !defined(LUMAGRAB_FILTER_BUILD)
// A ParamInfo size the configuration answers beyond this is not believed.
constexpr int32_t MaxParamInfoSize = 64 * 1024;
#endif

// Cuts the source to size − 1 characters and always terminates it: with size 64, at most 63
// characters are copied. A size of 0 would wrap around in size − 1, so it must be at least 1.
void CopyBounded(char* destination, std::size_t size, const char* source)
{
    std::size_t length = strnlen(source, size - 1);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

} // namespace

const char* GetOperationText(int operation)
{
    if (operation < 0 || operation >= static_cast<int>(std::size(OperationTexts)))
        return nullptr;
    return OperationTexts[operation];
}

void GetErrorDescription(int32_t code, char (&description)[ErrorTextSize])
{
    std::memset(description, 0, sizeof description);
    // Status codes are negative, so subtracting one moves up from the base id: code −9 reads
    // LU_PARAM_ERROR_TEXT + 9. The unsigned arithmetic wraps by definition.
    uint32_t id = LU_PARAM_ERROR_TEXT - static_cast<uint32_t>(code);
    // In the studio this may run a lazy stub. If the library cannot be loaded, the stub answers −4
    // and the text becomes "Unknown error".
    int32_t status = LU(LuGetParamStr)(ConfigurationHandle, id, description, ErrorTextSize);
    if (status != 0) {
        CopyBounded(description, sizeof description, "Unknown error");
        return;
    }
    description[ErrorTextSize - 1] = '\0';
}

void FormatErrorMessage(int32_t code, int operation, const char* name, const char* value,
    char (&message)[Exception::TextSize]) noexcept
{
    char description[ErrorTextSize];
    GetErrorDescription(code, description);
    const char* op = GetOperationText(operation);
    // snprintf cuts the message to TextSize − 1 characters and terminates it.
    switch (operation) {
    case OperationSetParam:
        std::snprintf(message, sizeof message, SetParamFormat, op, name ? name : "Unknown parameter",
            value ? value : "", description);
        break;
    case OperationGetParam:
        std::snprintf(
            message, sizeof message, GetParamFormat, op, name ? name : UnknownParameter, description);
        break;
    case OperationCreate:
    case OperationDelete:
        std::snprintf(message, sizeof message, "%s %s: %s", op, name ? name : "", description);
        break;
    case OperationWaitSignal:
    case OperationGetSignalInfo:
    case OperationRegisterCallback:
    case OperationUnregisterCallback:
        std::snprintf(message, sizeof message, "%s: %s", op, description);
        break;
    // OperationNone and unknown numbers end here, so a null operation text never reaches a format.
    default:
        std::snprintf(message, sizeof message, "%s", description);
        break;
    }
}

// Never returns: callers such as BoardCollection::GetBoard rely on that and go on without a return
// of their own.
void ThrowError(int32_t code, int operation, const char* name, const char* value)
{
    char message[Exception::TextSize];
    FormatErrorMessage(code, operation, name, value, message);
    throw Exception(code, message);
}

void GetParameterName(uint32_t handle, uint32_t id, char (&name)[64]) noexcept
{
#if defined(LUMAGRAB_FILTER_BUILD)
    (void)handle;
    std::snprintf(name, sizeof name, "%i", static_cast<int>(id));
#else
    // Set first, so that every early return below leaves a usable name.
    CopyBounded(name, sizeof name, UnknownParameter);
    int32_t size = 0;
    // A refusal here is not raised: the caller is already reporting a failure, and its code must
    // not be replaced by this one.
    if (LU(LuGetParamInt)(ConfigurationHandle, LU_PARAM_PARAMINFO_SIZE, &size) != 0)
        return;
    if (size <= 0 || size > MaxParamInfoSize || handle == 0)
        return;
    // Never less than our own record: the library fills a whole ParamInfo.
    std::size_t bytes = std::max(static_cast<std::size_t>(size), sizeof(ParamInfo));
    // Allocation failure gives null instead of throwing out of a noexcept function. The bytes
    // start as zero, so the name stays null unless the library fills it in.
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[bytes]());
    if (!buffer)
        return;
    auto* info = reinterpret_cast<ParamInfo*>(buffer.get());
    if (LU(LuGetParamInfo)(handle, id, info) != 0)
        return;
    if (info->name)
        CopyBounded(name, sizeof name, info->name);
#endif
}

// The name lookup makes driver calls of its own; the failed call's status is already held in code,
// so they cannot disturb it.
void ThrowParamError(int32_t code, int operation, uint32_t handle, uint32_t id, const char* value)
{
    char name[64];
    GetParameterName(handle, id, name);
    ThrowError(code, operation, name, value);
}

void ThrowParamErrorInt(int32_t code, int operation, uint32_t handle, uint32_t id, int32_t value)
{
    // The longest value, "-2147483648", takes 12 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    ThrowParamError(code, operation, handle, id, text);
}

void ThrowParamErrorFloat(int32_t code, int operation, uint32_t handle, uint32_t id, double value)
{
    // "%f" of the largest double has over 300 digits; the message is cut anyway.
    char text[400];
    // Six decimals are always written, so 0.5 is reported as "0.500000".
    std::snprintf(text, sizeof text, "%f", value);
    ThrowParamError(code, operation, handle, id, text);
}

void ThrowParamErrorPtr(int32_t code, int operation, uint32_t handle, uint32_t id, const void* value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", value);
    ThrowParamError(code, operation, handle, id, text);
}

// The caller's name goes into the message as given, without the lookup by handle and id that
// ThrowParamErrorInt needs.
void ThrowNamedParamErrorInt(int32_t code, int operation, const char* name, int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    ThrowError(code, operation, name, text);
}

void ThrowNamedParamErrorFloat(int32_t code, int operation, const char* name, double value)
{
    char text[400];
    std::snprintf(text, sizeof text, "%f", value);
    ThrowError(code, operation, name, text);
}

} // namespace Corvane::Lumagrab::Internal
