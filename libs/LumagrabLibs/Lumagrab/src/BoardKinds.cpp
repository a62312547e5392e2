// The board families the library knows, and the boards and camera files it reads.
#include "BoardKinds.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "Catalogue.h"
#include "Status.h"

namespace lumagrab {
namespace {

// The length of each connector table is written by hand as connectorCount in BoardKinds(), so a
// row added or removed here needs that number changed as well. A count above the real length would
// send a reader past the end of the array.
const LuParamItem kFerroxConnectors[] = { { "A", 1 }, { "B", 2 } };
const LuParamItem kQuarnConnectors[] = { { "VID1", 1 }, { "VID2", 2 }, { "VID3", 3 }, { "VID4", 4 } };
// Video boards number their connectors from 20, as the capture filter writes them.
const LuParamItem kTavelConnectors[] = { { "COMPOSITE1", 20 }, { "COMPOSITE2", 21 }, { "SVIDEO", 22 } };
const LuParamItem kVeska3Connectors[] = { { "VID1", 20 }, { "VID3", 22 }, { "YC", 36 } };
// The values are not contiguous: the first sixteen run from 20 to 35, then the YC entries start at
// 124. A connector's value therefore has to be read from its row, not worked out from its
// position.
const LuParamItem kVeska20Connectors[] = {
    { "VID1", 20 },
    { "VID2", 21 },
    { "VID3", 22 },
    { "VID4", 23 },
    { "VID5", 24 },
    { "VID6", 25 },
    { "VID7", 26 },
    { "VID8", 27 },
    { "VID9", 28 },
    { "VID10", 29 },
    { "VID11", 30 },
    { "VID12", 31 },
    { "VID13", 32 },
    { "VID14", 33 },
    { "VID15", 34 },
    { "VID16", 35 },
    { "YC1", 124 },
    { "YC2", 125 },
    { "YC3", 126 },
    { "YC4", 127 },
};
// Shared by the three Shadra kinds in BoardKinds(), so a change here reaches all of them.
const LuParamItem kShadraConnectors[] = { { "A", 1 } };

// Items count from 1 while bits count from 0: item 1 gives 0x1 and item 5 gives 0x10. The item
// must lie in 1 to 32, as any other shift of a 32-bit value is undefined. ParseCameraSettings
// tests the mask with the same shift.
constexpr uint32_t Bit(int32_t item)
{
    return 1u << (item - 1);
}

// Camera and boards files are short; anything larger is not one.
constexpr off_t kMaxFileSize = 1 << 20;
// Counted in bytes, without a terminator: 63 bytes pass in ParseBoards and 64 are refused.
constexpr size_t kMaxIdentifier = 63;

// Cuts blanks at both ends and keeps those inside. The carriage return is in the set so that lines
// with CRLF endings parse like the others. For "  a b\r", begin is 2 and end is 4, which leaves
// the three characters "a b".
std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t begin = text.find_first_not_of(blanks);
    // A text of blanks alone has no first character to keep; without this return, substr would
    // throw on npos.
    if (begin == std::string::npos)
        return std::string();
    const size_t end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

// Reads path whole when it is a readable regular file of a sane size. Anything else
// is refused before a byte is read: a folder, a device that never ends, a pipe whose
// open would wait for a writer (the driver's lock is held meanwhile).
bool ReadSmallFile(const std::string& path, std::istringstream& in, std::string& why)
{
    // O_NONBLOCK lets the open of a pipe without a writer return at once, so the type check below
    // gets its turn. That check uses the descriptor and not the path, so the file examined is the
    // very file that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        why = "not a regular file";
    else if (info.st_size > kMaxFileSize)
        why = "file too large";
    std::string content;
    // An empty why means that no check has failed so far, so callers must pass it in empty.
    if (why.empty()) {
        content.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        // One read may deliver less than was asked for, so the loop goes on until the size seen by
        // fstat is reached. Bytes appended to the file after that are not picked up.
        while (done < content.size()) {
            const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                why = std::strerror(errno);
                break;
            }
            if (n == 0)
                break; // shrank meanwhile: what is there is the file
            done += static_cast<size_t>(n);
        }
        // Drops the zero bytes that resize put past the last byte read. Left in place after a file
        // shrank, they would reach the parsers as NULs and be refused as control characters.
        content.resize(done);
    }
    ::close(fd);
    if (!why.empty())
        return false;
    in.str(content);
    return true;
}

// Accepts a decimal number that fills the whole text and lies within min to max; value is left
// alone on failure. The range test runs on the long long, before the narrowing, so a large number
// cannot wrap into range.
bool ParseInt(const std::string& text, int32_t min, int32_t max, int32_t& value)
{
    if (text.empty())
        return false;
    // strtoll reports overflow through errno and does not clear it on success, so an old error
    // must be wiped first.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // end stops at the first character that is not part of the number: "640x" leaves it on the x
    // and is refused.
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

} // namespace

const LuParamItem kShadingFormatItems[1] = { { "RGB24", 1 } };
// Item 1 alone, in the same bit (item - 1) form as BoardKind::formatMask.
const uint32_t kShadingFormatMask = 1u;

// The table is built on the first call and stays unchanged until the program ends, so pointers to
// its rows, as FindBoardKind returns and BoardSpec keeps, stay valid.
const std::vector<BoardKind>& BoardKinds()
{
    // Rows are filled by position, so they must follow the field order of BoardKind. Flags left
    // out at the end take their default of false: the Ferrox row spells out all three to set
    // topologyJoinsConnectors, while the ShadraCal rows stop after shadingFormats.
    static const std::vector<BoardKind> kinds = {
        { "Ferrox", 1, "Ferrox 2G Full", "FX", kFerroxConnectors, 2,
            Bit(kFormatY8) | Bit(kFormatY10) | Bit(kFormatY12) | Bit(kFormatBayer8) | Bit(kFormatRgb24), 1024,
            768, kFormatY8, 30.0, kFerroxBit, 0, false, false, true },
        { "Quarn", 2, "Quarn Q3 Quad", "QN", kQuarnConnectors, 4, Bit(kFormatY8) | Bit(kFormatY10), 768, 576,
            kFormatY8, 25.0, kQuarnBit, 0, false },
        { "Tavel", 3, "Tavel Pro Video", "TV", kTavelConnectors, 3, Bit(kFormatY8) | Bit(kFormatRgb24), 720,
            576, kFormatRgb24, 25.0, kTavelBit, 2, false },
        { "Veska3", 13, "Veska Triple Video", "VK", kVeska3Connectors, 3, Bit(kFormatY8) | Bit(kFormatRgb24),
            720, 576, kFormatRgb24, 25.0, kVeska3Bit, 1, false },
        { "Shadra", 21, "Ferrox Shadra Line Scan", "SH", kShadraConnectors, 1,
            Bit(kFormatY8) | Bit(kFormatRgb24), 2048, 64, kFormatY8, 100.0, kShadraBit, 0, true },
        { "ShadraCal", 22, "Ferrox Shadra Calibration", "SC", kShadraConnectors, 1, Bit(kFormatRgb24), 2048,
            64, kFormatRgb24, 100.0, kShadraCalBit, 0, true, true },
        { "ShadraCal2", 23, "Ferrox Shadra Calibration Dual", "SD", kShadraConnectors, 1, Bit(kFormatRgb24),
            4096, 64, kFormatRgb24, 100.0, kShadraCal2Bit, 0, true, true },
        { "Veska20", 33, "Veska Video Matrix", "VM", kVeska20Connectors, 20,
            Bit(kFormatY8) | Bit(kFormatRgb24), 720, 576, kFormatRgb24, 25.0, kVeska20Bit, 2, false },
    };
    return kinds;
}

const BoardKind* FindBoardKind(const std::string& name)
{
    for (const BoardKind& kind : BoardKinds())
        if (strcasecmp(kind.family, name.c_str()) == 0)
            return &kind;
    return nullptr;
}

std::vector<BoardSpec> DefaultBoards()
{
    // One of each kind the studio knows from the first build; the others come from a
    // boards file.
    std::vector<BoardSpec> boards;
    // These names must stay equal to families in BoardKinds(), because the result of the lookup is
    // stored without a test for nullptr.
    for (const char* family : { "Ferrox", "Quarn", "Tavel" })
        boards.push_back(BoardSpec { FindBoardKind(family), std::string() });
    return boards;
}

// The clamp keeps the divisor above zero and the result within 1000 ns and 86400 s. Rounding goes
// to the nearest nanosecond: 60 frames a second give 16666667, where a plain cast would give
// 16666666.
int64_t PeriodOf(double rate)
{
    const double period = std::round(1.0e9 / std::clamp(rate, kMinRate, kMaxRate));
    return static_cast<int64_t>(period);
}

bool IsPrintableText(const std::string& text)
{
    // The bytes are taken as unsigned so that UTF-8 bytes from 0x80 up pass; as negative chars
    // they would fall below 0x20. A tab inside the text is refused like other control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// The limit counts bytes of text, not of output. An escaped byte takes four characters, so the
// default of 64 can yield 256 characters plus the quotes and the dots.
std::string Quoted(const std::string& text, size_t limit)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > limit)
        out += "...";
    return out + "\"";
}

std::string QuotedPath(const std::string& path)
{
    return Quoted(path, 160);
}

// A file that cannot be read fails here with its path and the reason but no line number; errors
// about a line come from ParseBoards.
bool ReadBoardsFile(const std::string& path, std::vector<BoardSpec>& boards, std::string& error)
{
    std::istringstream in;
    std::string why;
    if (!ReadSmallFile(path, in, why)) {
        error = FormatBounded("%s: cannot read: %s", QuotedPath(path).c_str(), why.c_str());
        return false;
    }
    return ParseBoards(path, in, boards, error);
}

bool ParseBoards(
    const std::string& path, std::istream& in, std::vector<BoardSpec>& boards, std::string& error)
{
    // Boards gather in a local list, so an error on a late line leaves the caller's list as it
    // was.
    std::vector<BoardSpec> read;
    std::set<std::string> identifiers;
    std::string line;
    // Blank lines and comments are counted too, so the number matches what an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = Trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        if (!IsPrintableText(text)) {
            error = FormatBounded("%s line %d: control character or NUL in %s", QuotedPath(path).c_str(),
                number, Quoted(text).c_str());
            return false;
        }
        const size_t split = text.find_first_of(" \t");
        const std::string family = text.substr(0, split);
        // The first word is the family and the rest is the identifier. "Quarn left" splits at 5
        // into "Quarn" and "left"; a family alone gives an empty identifier.
        const std::string identifier = split == std::string::npos ? std::string() : Trim(text.substr(split));
        const BoardKind* kind = FindBoardKind(family);
        if (kind == nullptr) {
            error = FormatBounded("%s line %d: unknown board kind %s", QuotedPath(path).c_str(), number,
                Quoted(family).c_str());
            return false;
        }
        // The ends are already trimmed, so a blank found here means a third word on the line.
        if (identifier.size() > kMaxIdentifier || identifier.find_first_of(" \t") != std::string::npos) {
            error = FormatBounded("%s line %d: invalid board identifier", QuotedPath(path).c_str(), number);
            return false;
        }
        // Identifiers are compared with regard to case, unlike families. Empty ones are not
        // entered in the set, so several boards may go without one.
        if (!identifier.empty() && !identifiers.insert(identifier).second) {
            error = FormatBounded("%s line %d: duplicate board identifier %s", QuotedPath(path).c_str(),
                number, Quoted(identifier).c_str());
            return false;
        }
        // Tested before the board is added, so board 64 is accepted and board 65 is refused.
        if (read.size() == kMaxBoards) {
            error = FormatBounded(
                "%s line %d: more than %zu boards", QuotedPath(path).c_str(), number, kMaxBoards);
            return false;
        }
        read.push_back(BoardSpec { kind, identifier });
    }
    boards = std::move(read);
    return true;
}

CameraSettings DefaultCameraSettings(const BoardKind& kind)
{
    CameraSettings settings;
    settings.width = kind.width;
    settings.height = kind.height;
    settings.formatItem = kind.formatItem;
    settings.rate = kind.rate;
    return settings;
}

bool ReadCameraFile(
    const std::string& path, const BoardKind& kind, CameraSettings& settings, std::string& error)
{
    std::istringstream in;
    std::string why;
    if (!ReadSmallFile(path, in, why)) {
        error = FormatBounded("Cannot read camera file %s: %s", QuotedPath(path).c_str(), why.c_str());
        return false;
    }
    return ParseCameraSettings(path, in, kind, settings, error);
}

bool ParseCameraSettings(const std::string& path, std::istream& in, const BoardKind& kind,
    CameraSettings& settings, std::string& error)
{
    // Starting from the kind's defaults lets a file name just the keys it changes. A key given
    // twice takes its last value.
    CameraSettings read = DefaultCameraSettings(kind);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = Trim(line);
        if (text.empty() || text[0] == '#' || text[0] == ';')
            continue;
        if (!IsPrintableText(text)) {
            error = FormatBounded("Camera file %s line %d: control character or NUL in %s",
                QuotedPath(path).c_str(), number, Quoted(text).c_str());
            return false;
        }
        // The first equals sign splits the line, so a value may contain others.
        const size_t equals = text.find('=');
        if (equals == std::string::npos) {
            error = FormatBounded(
                "Camera file %s line %d: expected key = value", QuotedPath(path).c_str(), number);
            return false;
        }
        const std::string key = Trim(text.substr(0, equals));
        const std::string value = Trim(text.substr(equals + 1));
        // Stays true for a key that no branch below knows, so such lines are passed over without
        // an error.
        bool good = true;
        if (strcasecmp(key.c_str(), "Width") == 0) {
            good = ParseInt(value, 1, 8192, read.width);
        } else if (strcasecmp(key.c_str(), "Height") == 0) {
            good = ParseInt(value, 1, 8192, read.height);
        } else if (strcasecmp(key.c_str(), "ColorFormat") == 0) {
            // A format needs both a known name and its bit in the board's mask. Quarn offers Y8
            // and Y10, so RGB24 in a camera file for it is an error.
            good = false;
            for (int32_t i = 0; i < kColorFormatItemCount; ++i) {
                const LuParamItem& item = kColorFormatItems[i];
                if (strcasecmp(item.name, value.c_str()) == 0
                    && (kind.formatMask & (1u << (item.value - 1))) != 0) {
                    read.formatItem = static_cast<int32_t>(item.value);
                    good = true;
                }
            }
        } else if (strcasecmp(key.c_str(), "Rate") == 0) {
            errno = 0;
            char* end = nullptr;
            const double rate = std::strtod(value.c_str(), &end);
            // strtod also accepts "inf" and "nan", hence the test for a finite number. The bounds
            // are inclusive and match the clamp in PeriodOf.
            good = !value.empty() && errno == 0 && *end == '\0' && std::isfinite(rate) && rate >= kMinRate
                && rate <= kMaxRate;
            if (good)
                read.rate = rate;
        }
        if (!good) {
            error = FormatBounded("Camera file %s line %d: bad value for %s", QuotedPath(path).c_str(),
                number, Quoted(key).c_str());
            return false;
        }
    }
    settings = read;
    return true;
}

} // namespace lumagrab
