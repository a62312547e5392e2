// The kinds of virtual board, the boards file that lists the installed boards and the
// camera files that set a channel's image.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "Lumagrab/Lumagrab.h"

namespace lumagrab {

struct BoardKind {
    const char* family; // the name a boards file gives: "Ferrox", "Quarn", ...
    int32_t typeItem; // value of the board's "BoardType"
    const char* model; // "BoardModel" text
    const char* identifierPrefix;
    const LuParamItem* connectors;
    int32_t connectorCount;
    uint32_t formatMask; // colour-format items the board offers: bit (item - 1)
    int32_t width; // defaults of a channel on this board
    int32_t height;
    int32_t formatItem;
    double rate;
    uint32_t bit; // its BoardBit: which catalogue rows it answers
    int32_t individualControl; // LU_PARAM_INDIVIDUAL_CONTROL
    // A software-triggered acquisition ends its own activity: after its one frame the
    // channel goes idle and raises signal 12 (the shading build's calibration boards).
    bool selfEndingTrigger;
    // The shading boards' channels answer their one colour format, RGB24, as item 1 of
    // their own (kShadingFormatItems); inside, the frame engine keeps kFormatRgb24.
    bool shadingFormats = false;
    // A Camera Link board whose topology is not "UNIFORM" takes one camera over both of
    // its cables: it then offers its first connector alone.
    bool topologyJoinsConnectors = false;
};

// The colour-format items of a channel on a board with shadingFormats.
extern const LuParamItem kShadingFormatItems[1];
extern const uint32_t kShadingFormatMask;

// Fastest frame rate a virtual board produces; a period below it is no board's.
constexpr double kMaxRate = 1.0e6;
// Slowest: one frame a day keeps the period far inside a signed 64-bit nanosecond count.
constexpr double kMinRate = 1.0 / 86400.0;
// The period of a rate within [kMinRate, kMaxRate], in nanoseconds.
int64_t PeriodOf(double rate);

const std::vector<BoardKind>& BoardKinds();
// The kind whose family name equals name, without regard to case; nullptr when none.
const BoardKind* FindBoardKind(const std::string& name);

struct BoardSpec {
    const BoardKind* kind = nullptr;
    std::string identifier; // empty: the driver makes one
};

// The environment variable naming the boards file.
constexpr const char* kBoardsFileVariable = "LUMAGRAB_BOARDS";
// Most boards a file may list.
constexpr size_t kMaxBoards = 64;

// Whether text may stand in a name, key or identifier: no NUL, no control character.
bool IsPrintableText(const std::string& text);
// text quoted for an error message: control and non-ASCII bytes, quotes and backslashes
// as \xNN, at most `limit` bytes of it.
std::string Quoted(const std::string& text, size_t limit = 64);
// A file's path as error texts echo it: quoted, long enough to tell files apart.
std::string QuotedPath(const std::string& path);

// Reads a boards file. On failure returns false and error names the file and the line.
bool ReadBoardsFile(const std::string& path, std::vector<BoardSpec>& boards, std::string& error);
// The same over text already read; name stands for the file in messages.
bool ParseBoards(
    const std::string& name, std::istream& in, std::vector<BoardSpec>& boards, std::string& error);
// The boards of a driver without boards file: one of each kind.
std::vector<BoardSpec> DefaultBoards();

struct CameraSettings {
    int32_t width = 0;
    int32_t height = 0;
    int32_t formatItem = 0;
    double rate = 0.0;
};

// The kind's defaults.
CameraSettings DefaultCameraSettings(const BoardKind& kind);
// Reads a camera file for a board of this kind into settings (keys it does not name take
// the kind's defaults). On failure returns false, leaves settings alone and sets error.
bool ReadCameraFile(
    const std::string& path, const BoardKind& kind, CameraSettings& settings, std::string& error);
bool ParseCameraSettings(const std::string& name, std::istream& in, const BoardKind& kind,
    CameraSettings& settings, std::string& error);

} // namespace lumagrab
