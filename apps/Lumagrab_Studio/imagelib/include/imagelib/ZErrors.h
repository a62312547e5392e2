// The library's error codes and the calling thread's error state.
#pragma once

#include <cstdint>

// The library's error reporting. Operations do not throw: they set the calling
// thread's error code and trace the failing operation's name; callers ask
// ZGetError afterwards. A successful operation leaves the code as it was unless it
// says it clears it. All of these act on the calling thread and never fail: a
// thread without a context (before ZProcessEntry(1), after ZProcessEntry(0), or out
// of memory) gets Z_ERROR_NO_CONTEXT from ZGetError and nothing else happens.

// The codes the library itself raises.
inline constexpr int32_t Z_OK = 0;
inline constexpr int32_t Z_ERROR_INVALID_OPERATION = 1003;
inline constexpr int32_t Z_ERROR_INVALID_DEPTH = 1004;
inline constexpr int32_t Z_ERROR_INVALID_DATA_TYPE = 1005;
inline constexpr int32_t Z_ERROR_PARAMETER_OUT_OF_RANGE = 1011;
inline constexpr int32_t Z_ERROR_FILE_ACCESS = 1100;
inline constexpr int32_t Z_ERROR_FILE_OPEN = 1102;
inline constexpr int32_t Z_ERROR_FILE_READ = 1103;
inline constexpr int32_t Z_ERROR_FILE_WRITE = 1104;
inline constexpr int32_t Z_ERROR_BAD_FILE_FORMAT = 1105;
inline constexpr int32_t Z_ERROR_FILE_VERSION = 1108;
inline constexpr int32_t Z_ERROR_FILE_EXTENSION = 1109;
inline constexpr int32_t Z_ERROR_ARCHIVE_OBJECT_TYPE = 1111;
inline constexpr int32_t Z_ERROR_ARCHIVE_ACCESS = 1112;
inline constexpr int32_t Z_ERROR_ARCHIVE_NOT_READING = 1113;
inline constexpr int32_t Z_ERROR_TIFF_FORMAT = 1202;
inline constexpr int32_t Z_ERROR_BMP_FORMAT = 1203;
inline constexpr int32_t Z_ERROR_JPEG_FORMAT = 1207;
inline constexpr int32_t Z_ERROR_GRAY_EXPECTED = 1213;
inline constexpr int32_t Z_ERROR_COLOR_EXPECTED = 1214;
inline constexpr int32_t Z_ERROR_JPEG_WRITE = 1216;
inline constexpr int32_t Z_ERROR_NO_MEMORY = 1303;
inline constexpr int32_t Z_ERROR_NO_IMAGE_MEMORY = 1400;
inline constexpr int32_t Z_ERROR_NOT_SAME_SIZE = 1403;
inline constexpr int32_t Z_ERROR_NOT_SAME_DEPTH = 1404;
inline constexpr int32_t Z_ERROR_PIXEL_SIZE = 1409;
inline constexpr int32_t Z_ERROR_ROI_OUT_OF_PARENT = 1414;
inline constexpr int32_t Z_ERROR_ROI_HAS_PARENT = 1415;
inline constexpr int32_t Z_ERROR_ROI_NO_PARENT = 1416;
inline constexpr int32_t Z_ERROR_NOT_FOR_IMAGE = 1417;
inline constexpr int32_t Z_ERROR_UNSUPPORTED_TYPE = 1418;
inline constexpr int32_t Z_ERROR_IMAGE_TOO_BIG = 1422;
inline constexpr int32_t Z_ERROR_VECTOR_ELEMENTS = 1613;
inline constexpr int32_t Z_ERROR_COLOR_LOOKUP = 9001;
inline constexpr int32_t Z_ERROR_NO_CONTEXT = 32765;
inline constexpr int32_t Z_ERROR_INTERNAL = 32767;

// Sets the calling thread's code to 0 and answers 0.
int32_t ZClearError();

// Sets the calling thread's code and answers it.
int32_t ZSetError(int32_t code);

// The calling thread's code, or Z_ERROR_NO_CONTEXT when it has no context.
int32_t ZGetError();

// The text of a code; never null. A code outside the table is formatted into
// storage of the calling thread, valid until its next lookup of such a code.
const char* ZGetErrorText(int32_t code);

// Shows the trace box for the thread's code when it is 1000 or more and the
// thread's trace mode is 0 or 2; answers the code, which it never changes.
int32_t ZTrace(const char* functionName);

// Sets the calling thread's trace mode (0 and 2 show trace boxes, others are silent).
void ZSetTraceMode(int32_t mode);

// Reports `code` traced as `functionName`: ZSetError then ZTrace.
int32_t ZReport(int32_t code, const char* functionName);
