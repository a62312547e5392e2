// The thread's last error, the loader's last failure and the texts of error codes.
#include <win32/Errors.h>

#include <cstdio>

#include "Internal.h"

namespace {

// Each thread has its own code, so a failure on one thread never changes what another reads. It
// stays until the next SetLastError() on the same thread; reading it does not clear it.
thread_local DWORD t_lastError = ERROR_SUCCESS;
// Kept apart from t_lastError: setting a new code leaves this text in place, so it can belong to
// an older failure. LastErrorText() therefore looks at the code before it uses the text.
thread_local std::string t_lastLoadError;

} // namespace

DWORD GetLastError()
{
    return t_lastError;
}

// Stores any value, listed in ErrorText() or not. Code that reports a failure has to call this
// after its cleanup if the cleanup could itself set a code.
void SetLastError(DWORD code)
{
    t_lastError = code;
}

namespace win32 {

// Replaces the calling thread's text; an empty string clears it, and LastErrorText() then appends
// nothing. It does not set the error code, which the caller does separately through
// SetLastError().
void SetLastLoadErrorText(const std::string& text)
{
    t_lastLoadError = text;
}

// Returns a copy, so a later load failure on this thread does not alter a text the caller already
// holds.
std::string LastLoadErrorText()
{
    return t_lastLoadError;
}

// Gives a text for every code, so callers need no check for an empty result. It depends on its
// argument alone and leaves the thread's last error as it was.
std::string ErrorText(DWORD code)
{
    // Each case returns directly, so only an unlisted code reaches the formatting below the
    // switch. Two constants with the same value cannot both be listed, as duplicate case labels do
    // not compile.
    switch (code) {
    case ERROR_SUCCESS:
        return "The operation completed successfully.";
    case ERROR_INVALID_FUNCTION:
        return "Incorrect function.";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND:
        return "The system cannot find the path specified.";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "The system cannot open the file.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_INVALID_HANDLE:
        return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "Not enough memory resources are available to process this command.";
    case ERROR_OUTOFMEMORY:
        return "Not enough memory resources are available to complete this operation.";
    case ERROR_BAD_FORMAT:
        return "An attempt was made to load a program with an incorrect format.";
    case ERROR_INVALID_DATA:
        return "The data is invalid.";
    case ERROR_NOT_READY:
        return "The device is not ready.";
    case ERROR_WRITE_FAULT:
        return "The system cannot write to the specified device.";
    case ERROR_READ_FAULT:
        return "The system cannot read from the specified device.";
    case ERROR_GEN_FAILURE:
        return "A device attached to the system is not functioning.";
    case ERROR_SHARING_VIOLATION:
        return "The process cannot access the file because it is being used by another process.";
    case ERROR_HANDLE_EOF:
        return "Reached the end of the file.";
    case ERROR_NOT_SUPPORTED:
        return "The request is not supported.";
    case ERROR_FILE_EXISTS:
        return "The file exists.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER:
        return "The data area passed to a system call is too small.";
    case ERROR_INVALID_NAME:
        return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_MOD_NOT_FOUND:
        return "The specified module could not be found.";
    case ERROR_PROC_NOT_FOUND:
        return "The specified procedure could not be found.";
    case ERROR_DIR_NOT_EMPTY:
        return "The directory is not empty.";
    case ERROR_BUSY:
        return "The requested resource is in use.";
    case ERROR_ALREADY_EXISTS:
        return "Cannot create a file when that file already exists.";
    case ERROR_MORE_DATA:
        return "More data is available.";
    case ERROR_NO_MORE_ITEMS:
        return "No more data is available.";
    case ERROR_DIRECTORY:
        return "The directory name is invalid.";
    case ERROR_NOT_OWNER:
        return "Attempt to release mutex not owned by caller.";
    case ERROR_TOO_MANY_POSTS:
        return "Too many posts were made to a semaphore.";
    case ERROR_NOACCESS:
        return "Invalid access to memory location.";
    case ERROR_OPERATION_ABORTED:
        return "The I/O operation has been aborted because of either a thread exit or an application "
               "request.";
    case ERROR_IO_INCOMPLETE:
        return "Overlapped I/O event is not in a signaled state.";
    case ERROR_IO_PENDING:
        return "Overlapped I/O operation is in progress.";
    case ERROR_BADDB:
        return "The configuration registry database is corrupt.";
    case ERROR_BADKEY:
        return "The configuration registry key is invalid.";
    case ERROR_CANTOPEN:
        return "The configuration registry key could not be opened.";
    case ERROR_CANTREAD:
        return "The configuration registry key could not be read.";
    case ERROR_CANTWRITE:
        return "The configuration registry key could not be written.";
    case ERROR_REGISTRY_CORRUPT:
        return "The registry is corrupted.";
    case ERROR_KEY_DELETED:
        return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case ERROR_TIMEOUT:
        return "This operation returned because the timeout period expired.";
    case ERROR_DEVICE_NOT_CONNECTED:
        return "The device is not connected.";
    case ERROR_NOT_FOUND:
        return "Element not found.";
    case ERROR_CANCELLED:
        return "The operation was canceled by the user.";
    case ERROR_SERVICE_DOES_NOT_EXIST:
        return "The specified service does not exist as an installed service.";
    case ERROR_DLL_INIT_FAILED:
        return "A dynamic link library (DLL) initialization routine failed.";
    default:
        break;
    }
    // The longest result is "Unknown error 4294967295.", 25 characters and the terminator, so 48
    // bytes hold any 32-bit code without truncation.
    char text[48];
    std::snprintf(text, sizeof text, "Unknown error %u.", static_cast<unsigned>(code));
    return text;
}

// Builds one line for logs and messages: the sentence, the number and, for load failures, the
// loader's own text. Code 126 with a loader text of "no such file" gives "The specified module
// could not be found. (error 126): no such file".
std::string LastErrorText()
{
    // Read once, so that the sentence, the printed number and the test for load errors all speak
    // of the same code.
    const DWORD code = GetLastError();
    std::string text = ErrorText(code);
    // At most 19 characters and the terminator: eight for " (error ", ten digits and the closing
    // bracket.
    char number[24];
    std::snprintf(number, sizeof number, " (error %u)", static_cast<unsigned>(code));
    text += number;
    // Only these three codes are taken as load failures. With any other code the stored text could
    // stem from an earlier, unrelated load, so it is left out.
    if (code == ERROR_MOD_NOT_FOUND || code == ERROR_PROC_NOT_FOUND || code == ERROR_BAD_FORMAT) {
        if (!t_lastLoadError.empty())
            text += ": " + t_lastLoadError;
    }
    return text;
}

} // namespace win32
