// The texts of the library's error codes.
#include <cstdio>
#include <iterator>

#include "imagelib/ZErrors.h"

namespace {

// Finds a display text for a numeric error code. ZGetErrorText goes from the specific to the
// general: the reserved band, then the codes with a text of their own, then the ranges with a
// shared text, and last a formatted message. The first match wins, so a code can stand in both
// tables and still show its own text. Only the formatted message uses a changing buffer, one per
// thread; the other results are constant strings.
struct QuotedText {
    int32_t code;
    const char* text;
};

// The texts the library and its users show for the codes they raise.
constexpr QuotedText kQuoted[] = {
    { 0, "Success" },
    { 1003, "Invalid operation - See Reference Manual" },
    { 1004, "Invalid depth ( bits per pixel) - Check type compatibility" },
    { 1005, "Invalid data type - Check type compatibility" },
    { 1011, "Parameter 1 out of range - See Reference Manual" },
    { 1100, "File access problems - Check file pathname and device state" },
    { 1102, "File could not be opened - Check file pathname, troubleshoot disk device" },
    { 1103, "File error while reading - Check file integrity, troubleshoot disk device" },
    { 1104, "File error while writing - Check free disk space, troubleshoot disk device" },
    { 1105, "Bad file format - Check file source or contents" },
    { 1108, "Unsupported file format version - Upgrade to newer release" },
    { 1109, "Missing or unsupported file extension - Check file name/format match" },
    { 1111, "The archive does not contain the correct object type - Check your archiving routines please." },
    { 1112, "An unexpected error occurred during archive access." },
    { 1113, "Attempting to read with a serializer not open for read access." },
    { 1202, "Unsupported TIFF format - Convert TIFF file" },
    { 1203, "Unsupported BMP format - Convert BMP file" },
    { 1207, "Unsupported JPEG format - Convert JPEG file" },
    { 1213, "Gray level format expected - Convert file to gray shades" },
    { 1214, "Color format expected - Convert file to true color" },
    { 1216, "Cannot write JPEG file - Troubleshoot disk device" },
    { 1303, "Unable to allocate memory - Fix memory leaks or release memory" },
    { 1400, "Unable to access image memory - Load or size image" },
    { 1403, "Images not of the same size - Adjust image size( s)" },
    { 1404, "Images not of the same depth ( bits per pixel) - Choose compatible types" },
    { 1409, "Pixels must have finite size - Use nonzero parameters" },
    { 1414, "ROI out of parent limits - Resize to fit in image" },
    { 1415, "ROI already has a parent - Detach ROI first" },
    { 1416, "ROI has no parent image - Attach to an image" },
    { 1417, "Cannot apply to an image - Apply to a ROI instead" },
    { 1418, "Unsupported image type - Check type compatibility" },
    { 1422, "Origin image too big - Use a smaller image" },
    { 1613, "Invalid number of vector elements - Check proper vector initialization" },
    { 9001, "Color lookup must be initialized - Use initialization method" },
    { 32765, "Cannot trace errors because of a system failure - Contact Technical Support" },
    { 32767, "Internal error - Contact Technical Support" },
};

// Both ends are inclusive, so a single code has first equal to last.
struct CodeRange {
    int32_t first;
    int32_t last;
    // Null means the range has no shared text, and the lookup passes over it.
    const char* text;
};

// Every code of the table, by range, with the text shown for the codes of the range
// that have no text of their own above.
constexpr const char* kWarning = "Warning - Operation completed with restrictions - See Reference Manual";
// Shown for 1006, for example, which lies in 1002 to 1036 but has no text of its own; 1005 has one
// and never gets here.
constexpr const char* kParameter = "Invalid parameter or operation - See Reference Manual";
constexpr const char* kFile = "File or archive error - Check file pathname, contents and device state";
// Covers 1150 to 1153 only; the archive codes 1111 to 1113 have their own texts, and their
// neighbours fall under kFile.
constexpr const char* kArchive = "Archive error - Check your archiving routines please.";
constexpr const char* kFormat = "Image file format error - Check file source or contents";
// Reached by 1301, 1302 and 1304, as 1303 has its own text.
constexpr const char* kMemory = "Memory management error - Release memory";
constexpr const char* kResource = "System resource error - Release system resources";
constexpr const char* kImage = "Image or ROI error - Check image size and ROI placement";
constexpr const char* kVector = "Vector error - Check proper vector initialization";
constexpr const char* kLibrary = "Image library error - See Reference Manual";
// Of 32765 to 32767 only the middle code gets this, since the other two have their own texts.
constexpr const char* kSystem = "System error - Contact Technical Support";

// Gaps between the ranges are meaningful: 1037 lies between 1036 and 1038, so it is reported as
// unknown. Widening a range over a gap would give such codes a text. The entry for 0 has no text,
// because "Success" is found before this table is searched.
constexpr CodeRange kTable[] = {
    { 0, 0, nullptr },
    { 101, 103, kWarning },
    { 106, 107, kWarning },
    { 1000, 1000, kParameter },
    { 1002, 1036, kParameter },
    { 1038, 1038, kParameter },
    { 1050, 1053, kParameter },
    { 1100, 1116, kFile },
    { 1150, 1153, kArchive },
    { 1200, 1210, kFormat },
    { 1212, 1216, kFormat },
    { 1301, 1304, kMemory },
    { 1350, 1353, kResource },
    { 1400, 1423, kImage },
    { 1450, 1451, kImage },
    { 1500, 1502, kLibrary },
    { 1504, 1505, kLibrary },
    { 1601, 1616, kVector },
    { 1700, 1704, kLibrary },
    { 1800, 1806, kLibrary },
    { 2200, 2200, kLibrary },
    { 2500, 2500, kLibrary },
    { 3000, 3006, kLibrary },
    { 3008, 3017, kLibrary },
    { 4001, 4001, kLibrary },
    { 5000, 5004, kLibrary },
    { 6000, 6007, kLibrary },
    { 6500, 6503, kLibrary },
    { 6505, 6509, kLibrary },
    { 7000, 7001, kLibrary },
    { 7004, 7004, kLibrary },
    { 8001, 8006, kLibrary },
    { 9000, 9002, kLibrary },
    { 10008, 10021, kLibrary },
    { 10501, 10501, kLibrary },
    { 10503, 10509, kLibrary },
    { 11001, 11010, kLibrary },
    { 12001, 12035, kLibrary },
    { 12100, 12100, kLibrary },
    { 12200, 12200, kLibrary },
    { 13001, 13011, kLibrary },
    { 14001, 14009, kLibrary },
    { 14011, 14021, kLibrary },
    { 14026, 14031, kLibrary },
    { 14101, 14116, kLibrary },
    { 14118, 14120, kLibrary },
    { 14201, 14210, kLibrary },
    { 14300, 14300, kLibrary },
    { 32765, 32767, kSystem },
};

// Codes outside the table are formatted per thread, so two threads never share it.
thread_local char t_unknownText[48];

} // namespace

// The caller must not free the result. An unknown code's text stays valid only until the same
// thread asks for another unknown code, so copy it if it has to last longer.
const char* ZGetErrorText(int32_t code)
{
    // Neither table reaches 40000, so this band would otherwise end in the unknown message.
    if (code >= 40000 && code <= 42000)
        return "Reserved error code";
    // Must run before the range search, or the shared text would hide the specific one: 1303 would
    // show the general memory message.
    for (const QuotedText& quoted : kQuoted) {
        if (quoted.code == code)
            return quoted.text;
    }
    for (const CodeRange& range : kTable) {
        if (code >= range.first && code <= range.last && range.text != nullptr)
            return range.text;
    }
    // The cast matches %hd, so the number is shown as a 16-bit value. The longest result is 20
    // characters of text, 6 for -32768 and the terminator, 27 bytes in a buffer of 48.
    std::snprintf(t_unknownText, sizeof t_unknownText, "Unknown error code: %hd", static_cast<short>(code));
    return t_unknownText;
}
