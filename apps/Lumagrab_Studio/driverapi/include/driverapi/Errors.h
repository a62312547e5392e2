// The layer's own error codes and the raising of driver failures as exceptions.
#pragma once

#include "driverapi/Exception.h"

#include <cstdint>

namespace Corvane::Lumagrab {

// Codes the layer raises itself; every other code is a driver library status.
enum LayerError : int32_t {
    ErrorBoardIndex = -1, // index outside the board collection, or a board that denies its index
    ErrorNoSurfaces = -2, // a surface asked of an object that has none
    ErrorInvalidCallback = -4, // callback without object or function; library not loaded
    ErrorInvalidSignal = -9, // callback registered for a negative signal
    ErrorInvalidSurface = -13, // surface handle outside 0x40000000..0x4FFFFFFF
    ErrorCannotLoadLibrary = -20 // the driver library cannot be loaded
};

namespace Internal {

// What failed; selects the leading text and the layout of the message.
enum Operation : int {
    OperationNone = 0, // the driver's description alone
    OperationSetParam = 1, // "Cannot set param"
    OperationGetParam = 2, // "Cannot get param"
    OperationCreate = 3, // "Cannot create"
    OperationDelete = 4, // "Cannot delete"
    OperationWaitSignal = 5, // "Wait Signal Error"
    OperationGetSignalInfo = 6, // "Get Signal Information Error"
    OperationRegisterCallback = 7, // "Register Callback Error"
    OperationUnregisterCallback = 8 // "Unregister Callback Error"
};

// Handle of the configuration object. The description of code c is its parameter
// LU_PARAM_ERROR_TEXT − c.
inline constexpr uint32_t ConfigurationHandle = 0x20000000;
// Room given to the driver's description, terminator included.
inline constexpr uint32_t ErrorTextSize = 256;

// Text of an operation number; null outside 0..8.
const char* GetOperationText(int operation);

// The driver's description of a code, or "Unknown error" when the library cannot
// give one. Writes at most ErrorTextSize bytes into description.
void GetErrorDescription(int32_t code, char (&description)[ErrorTextSize]);

// Builds the message of (code, operation, name, value) as Exception would hold
// it. Either text may be null. Never throws.
void FormatErrorMessage(int32_t code, int operation, const char* name, const char* value,
    char (&message)[Exception::TextSize]) noexcept;

// Raises Corvane::Lumagrab::Exception with the code and the message built from
// the operation, the name, the value and the driver's description. A failure
// while building the text never replaces the error being raised.
[[noreturn]] void ThrowError(int32_t code, int operation, const char* name, const char* value);

// As ThrowError, the name being the parameter's: looked up through the driver in
// the studio, the id in decimal in the filter's build.
[[noreturn]] void ThrowParamError(
    int32_t code, int operation, uint32_t handle, uint32_t id, const char* value);
[[noreturn]] void ThrowParamErrorInt(
    int32_t code, int operation, uint32_t handle, uint32_t id, int32_t value);
[[noreturn]] void ThrowParamErrorFloat(
    int32_t code, int operation, uint32_t handle, uint32_t id, double value);
[[noreturn]] void ThrowParamErrorPtr(
    int32_t code, int operation, uint32_t handle, uint32_t id, const void* value);

// Set-by-name failures: the caller's name goes straight into the message.
[[noreturn]] void ThrowNamedParamErrorInt(int32_t code, int operation, const char* name, int32_t value);
[[noreturn]] void ThrowNamedParamErrorFloat(int32_t code, int operation, const char* name, double value);

// Name of parameter id of an object as the message shows it: at most 63
// characters, "unknown parameter" when the driver cannot tell.
void GetParameterName(uint32_t handle, uint32_t id, char (&name)[64]) noexcept;

} // namespace Internal

} // namespace Corvane::Lumagrab
