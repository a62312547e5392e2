// The catalogue's contract with its callers, as one table: for each id the studio, the
// filter or the control uses, the objects and board kinds that answer it, its type, one
// write that takes and one that is refused.
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LuTestSupport.h"

namespace lutest {
namespace {

// The boards of the file below, by driver index.
enum Kind : uint32_t {
    // Bit n stands for the board on line n of kBoardsFile, counted from zero, because the table
    // test asks (kinds >> board) & 1. ShadraCal is board 5, so its bit is 0x20. Moving a name in
    // the file without moving its bit here would check boards against the wrong rows.
    kFerrox = 1u << 0,
    kQuarn = 1u << 1,
    kTavel = 1u << 2,
    kVeska3 = 1u << 3,
    kShadra = 1u << 4,
    kShadraCal = 1u << 5,
    kShadraCal2 = 1u << 6,
    kVeska20 = 1u << 7,
    // Eight set bits, one for each board in the file. A ninth board needs its own bit, a wider
    // mask here and a larger kBoardCount.
    kAll = 0xFF,
    // The groups below are unions of the single bits: kShadras is 0x70, kColour 0x71, kCameras
    // 0x73 and kVideo 0x8C. kCameras and kVideo do not overlap and together make 0xFF, so a board
    // is in exactly one of the two.
    kShadras = kShadra | kShadraCal | kShadraCal2,
    kColour = kFerrox | kShadras,
    kCameras = kFerrox | kQuarn | kShadras,
    kVideo = kTavel | kVeska3 | kVeska20,
};
// One board kind a line, in the order of the Kind bits. The fixture puts this text in a temporary
// file and names that file in LUMAGRAB_BOARDS.
constexpr const char* kBoardsFile = "Ferrox\nQuarn\nTavel\nVeska3\nShadra\nShadraCal\nShadraCal2\nVeska20\n";
// Must equal the number of lines in kBoardsFile. It sizes channels_ and bounds the loops over
// boards, and SetUp compares it with the count the driver reports.
constexpr int32_t kBoardCount = 8;

// The sort of object a row is tried on; Object() turns it into a handle. Board and Channel rows
// are tried on the eight boards in turn, Configuration and Surface rows just once.
enum class On { Configuration, Board, Channel, Surface };

// A write's value, as text: a number, an item name, "surface" (a surface made for it) or
// "channel" (a channel, the wrong kind of object). valid null: the parameter is
// read-only, and `refused` must answer LU_ERR_READ_ONLY.
struct Row {
    // The object that owns the parameter. It also decides whether the board number matters when
    // the handle is looked up.
    On on;
    // For an indexed parameter this is the base id plus the element number, so
    // LU_PARAM_IMAGE_LIST_X + 7 is element 7 and the row with + 8 expects the end of the block to
    // be reported.
    uint32_t id;
    // Chooses the setter in Write and the getter in ExpectReadBack, and must match the type the
    // driver reports for the id.
    int32_t type;
    // Boards whose bit is clear must report that the id is not there. Zero means no board answers,
    // which is how the ids one step past the end of a block are written down.
    uint32_t kinds;
    const char* valid;
    // Null skips the refusal step, as in the LU_PARAM_SURFACE_CLIENT row, where status is then not
    // looked at.
    const char* refused;
    // The answer expected for the refused write. On a board that lacks the id nothing is written,
    // and a status of LU_ERR_PAST_END or LU_ERR_NOT_FOUND is expected from LuGetParamInfo instead.
    LUSTATUS status;
};

// One-letter names for the type column, so that a row stays on one line.
constexpr int32_t I = LU_TYPE_INT, E = LU_TYPE_ENUM, S = LU_TYPE_STRING, F = LU_TYPE_FLOAT,
                  O = LU_TYPE_OBJECT;
// Short names for the three commonest refusals; rarer ones are spelt out in their rows.
constexpr LUSTATUS RANGE = LU_ERR_OUT_OF_RANGE, RO = LU_ERR_READ_ONLY, ITEM = LU_ERR_UNKNOWN_ITEM;
using C = On;

// Rows run from top to bottom against the same objects, with no reset between them, so a value one
// row writes is still set when later rows run. A new row must therefore take a valid value that
// fits what the rows above leave behind, and its own value must not make a later one fail.
const Row kRows[] = {
    // Configuration.
    { C::Configuration, LU_PARAM_LOG_FILE, S, kAll, "/tmp/lumagrab.log", "bad\tpath", RANGE },
    { C::Configuration, LU_PARAM_BOARD_COUNT, I, kAll, nullptr, "1", RO },
    { C::Configuration, LU_PARAM_PARAMINFO_SIZE, I, kAll, nullptr, "568", RO },
    { C::Configuration, LU_PARAM_ERROR_TEXT + 21, S, kAll, nullptr, "x", RO },
    { C::Configuration, LU_PARAM_DRIVER_CLOCK, I, kAll, nullptr, "0", RO },
    { C::Configuration, LU_PARAM_DRIVER_CLOCK + 1, I, kAll, nullptr, "0", RO },
    // Boards.
    { C::Board, LU_PARAM_INDEX, I, kAll, nullptr, "0", RO },
    { C::Board, LU_PARAM_BOARD_PCI_POSITION, I, kAll, nullptr, "0", RO },
    { C::Board, LU_PARAM_BOARD_NAME, S, kAll, nullptr, "x", RO },
    { C::Board, LU_PARAM_BOARD_IDENTIFIER, S, kAll, nullptr, "x", RO },
    { C::Board, LU_PARAM_BOARD_NEW_NAME, S, kAll, "Left camera", "", RANGE },
    { C::Board, LU_PARAM_BOARD_SERIAL, I, kAll, nullptr, "1", RO },
    { C::Board, LU_PARAM_BOARD_TYPE, E, kAll, nullptr, "1", RO },
    { C::Board, LU_PARAM_BOARD_FAMILY, S, kAll, nullptr, "x", RO },
    { C::Board, LU_PARAM_BOARD_TOPOLOGY, E, kAll, "27", "5", RANGE },
    { C::Board, LU_PARAM_BOARD_MODEL, S, kAll, nullptr, "x", RO },
    { C::Board, LU_PARAM_CONNECTOR, E, kAll, nullptr, "1", RO },
    { C::Board, LU_PARAM_CONNECTOR_COUNT, I, kAll, nullptr, "1", RO },
    { C::Board, LU_PARAM_BOARD_SERVES_FILTER, I, kAll, nullptr, "1", RO },
    { C::Board, LU_PARAM_INDIVIDUAL_CONTROL, I, kAll, nullptr, "1", RO },
    { C::Board, LU_PARAM_CATEGORIES, E, kAll, nullptr, "1", RO },
    { C::Board, LU_PARAM_INPUT_CONFIG + 1, E, kColour, "2", "9", RANGE },
    { C::Board, LU_PARAM_INPUT_FUNCTION + 1, E, kColour, nullptr, "1", RO },
    { C::Board, LU_PARAM_INPUT_STATE + 1, E, kColour, "HIGH", "MIDDLE", ITEM },
    { C::Board, LU_PARAM_INPUT_STYLE + 1, E, kColour, "2", "3", RANGE },
    { C::Board, LU_PARAM_OUTPUT_CONFIG + 4, E, kColour, "3", "0", RANGE },
    { C::Board, LU_PARAM_OUTPUT_FUNCTION + 1, E, kColour, nullptr, "1", RO },
    { C::Board, LU_PARAM_OUTPUT_STATE + 1, E, kColour, "2", "3", RANGE },
    { C::Board, LU_PARAM_OUTPUT_STYLE + 1, E, kColour, "INVERTED", "UPSIDE", ITEM },
    { C::Board, LU_PARAM_INPUT_LABEL + 1, S, kColour, nullptr, "x", RO },
    { C::Board, LU_PARAM_OUTPUT_LABEL + 1, S, kColour, nullptr, "x", RO },
    { C::Board, LU_PARAM_LINE_CONNECTOR + 1, S, kColour, nullptr, "x", RO },
    { C::Board, LU_PARAM_SET_SIGNAL + 1, I, kColour, "3", "32", RANGE },
    { C::Board, LU_PARAM_RESET_SIGNAL + 1, I, kColour, "4", "-1", RANGE },
    { C::Board, LU_PARAM_SET_SIGNAL + 5, I, 0, nullptr, "1", LU_ERR_PAST_END },
    // Channels: identity, state, signals, cluster.
    { C::Channel, LU_PARAM_BOARD_IDENTIFIER, S, kAll, nullptr, "x", RO },
    { C::Channel, LU_PARAM_CAMERA_FILE, S, kAll, "", "/no/such/camera", LU_ERR_CAMERA_FILE },
    { C::Channel, LU_PARAM_CHANNEL_STATE, E, kAll, "1", "9", RANGE },
    { C::Channel, LU_PARAM_SIGNAL_ENABLE + 1, E, kAll, "5", "2", RANGE },
    { C::Channel, LU_PARAM_SIGNAL_EVENT + 1, I, kAll, nullptr, "1", RO },
    { C::Channel, LU_PARAM_SIGNAL_EVENT + 12, I, kAll, nullptr, "1", RO },
    { C::Channel, LU_PARAM_SIGNAL_EVENT + 13, I, 0, nullptr, "1", LU_ERR_PAST_END },
    { C::Channel, LU_PARAM_SURFACE_COUNT, I, kAll, "4", "0", RANGE },
    { C::Channel, LU_PARAM_CLUSTER_SURFACE, O, kAll, "surface", "channel", LU_ERR_INVALID_HANDLE },
    { C::Channel, LU_PARAM_CLUSTER_SURFACE + 63, O, kAll, "surface", "channel", LU_ERR_INVALID_HANDLE },
    { C::Channel, LU_PARAM_INPUT_LUT, O, kAll, "surface", "channel", LU_ERR_INVALID_HANDLE },
    { C::Channel, LU_PARAM_TRIGGER_MODE, E, kAll, "3", "2", RANGE },
    { C::Channel, LU_PARAM_SOFTWARE_TRIGGER, I, kAll, "0", "2", RANGE },
    { C::Channel, LU_PARAM_COLOR_FORMAT, E, kAll, "Y8", "Y9", ITEM },
    { C::Channel, LU_PARAM_WIDTH, I, kAll, "640", "0", RANGE },
    { C::Channel, LU_PARAM_HEIGHT, I, kAll, "480", "8193", RANGE },
    { C::Channel, LU_PARAM_RATE, F, kAll, "50", "0", RANGE },
    { C::Channel, LU_PARAM_IMAGE_LIST_MODE, E, kAll, "6", "3", RANGE },
    { C::Channel, LU_PARAM_IMAGE_LIST_X + 7, I, kAll, "10", "-1", RANGE },
    { C::Channel, LU_PARAM_IMAGE_LIST_X + 8, I, 0, nullptr, "1", LU_ERR_PAST_END },
    { C::Channel, LU_PARAM_FRAMES_DROPPED, I, kAll, nullptr, "0", RO },
    { C::Channel, LU_PARAM_FRAME_COUNT, I, kAll, nullptr, "0", RO },
    { C::Channel, LU_PARAM_PLANE_COUNT, I, kAll, nullptr, "1", RO },
    { C::Channel, LU_PARAM_LINE_PITCH, I, kAll, nullptr, "1", RO },
    { C::Channel, LU_PARAM_BUFFER_SIZE, I, kAll, nullptr, "1", RO },
    { C::Channel, LU_PARAM_PITCH_ALIGNMENT, I, kAll, nullptr, "4", RO },
    { C::Channel, LU_PARAM_CATEGORIES, E, kAll, nullptr, "1", RO },
    // Channels: acquisition settings of the studio.
    { C::Channel, LU_PARAM_TRIGGER_CONTROL, I, kAll, "9", "16", RANGE },
    { C::Channel, LU_PARAM_ACQUISITION_MODE, E, kAll, "PAGE", "BOOK", ITEM },
    { C::Channel, LU_PARAM_SEQ_LENGTH_FR, I, kAll, "300", "70000", RANGE },
    { C::Channel, LU_PARAM_ACTIVITY_LENGTH, I, kAll, "1", "-2", RANGE },
    { C::Channel, LU_PARAM_ACQUISITION_CONTROL, I, kAll, "-1", "2", RANGE },
    { C::Channel, LU_PARAM_PAGE_LENGTH_LN, I, kAll, "1", "-2", RANGE },
    { C::Channel, LU_PARAM_TRIG_DELAY_LN, I, kAll, "300", "-1", RANGE },
    { C::Channel, LU_PARAM_BREAK_EFFECT, I, kAll, "1", "3", RANGE },
    { C::Channel, LU_PARAM_EXPOSURE, I, kCameras, "500", "0", RANGE },
    { C::Channel, LU_PARAM_EXPOSURE_MIN, I, kCameras, nullptr, "1", RO },
    { C::Channel, LU_PARAM_EXPOSURE_MAX, I, kCameras, nullptr, "1", RO },
    { C::Channel, LU_PARAM_GAIN_CONTROL, E, kCameras, "AUTO", "ON", ITEM },
    { C::Channel, LU_PARAM_COLOR_CORRECTION, E, kColour, "NONE", "MATRIX", LU_ERR_UNAVAILABLE },
    { C::Channel, LU_PARAM_SCALED_WIDTH, I, kAll, "512", "9000", RANGE },
    { C::Channel, LU_PARAM_HORIZONTAL_FLIP, E, kAll, "2", "3", RANGE },
    { C::Channel, LU_PARAM_VERTICAL_FLIP, E, kAll, "2", "0", RANGE },
    { C::Channel, LU_PARAM_CAMERA_ENABLE, E, kCameras, "1", "3", RANGE },
    { C::Channel, LU_PARAM_STROBE_ENABLE, E, kCameras, "2", "3", RANGE },
    { C::Channel, LU_PARAM_CLAMP_ENABLE, E, kCameras, "1", "0", RANGE },
    { C::Channel, LU_PARAM_WBO_STATUS, I, kColour, nullptr, "1", RO },
    // White balance.
    { C::Channel, LU_PARAM_WB_MODE, E, kColour, "4", "5", RANGE },
    { C::Channel, LU_PARAM_WBO_GAIN_R, I, kColour, "2000", "5000", RANGE },
    { C::Channel, LU_PARAM_WBO_GAIN_G, I, kColour, "2000", "-1", RANGE },
    { C::Channel, LU_PARAM_WBO_GAIN_B, I, kColour, "0", "4096", RANGE },
    { C::Channel, LU_PARAM_WBO_LEVEL_R, I, kColour, "0", "-1", RANGE },
    { C::Channel, LU_PARAM_WBO_LEVEL_G, I, kColour, "0", "-1", RANGE },
    { C::Channel, LU_PARAM_WBO_LEVEL_B, I, kColour, "0", "-1", RANGE },
    { C::Channel, LU_PARAM_WBO_COUNT, I, kColour, "0", "-1", RANGE },
    { C::Channel, LU_PARAM_WBO_ORG_X, I, kColour, "10", "9000", RANGE },
    { C::Channel, LU_PARAM_WBO_ORG_Y, I, kColour, "10", "-1", RANGE },
    { C::Channel, LU_PARAM_WBO_WIDTH, I, kColour, "100", "9000", RANGE },
    { C::Channel, LU_PARAM_WBO_HEIGHT, I, kColour, "100", "-1", RANGE },
    // Lookup tables.
    { C::Channel, LU_PARAM_LUT_METHOD, E, kColour, "2", "4", RANGE },
    { C::Channel, LU_PARAM_LUT_CONTRAST, F, kColour, "1.5", "3", RANGE },
    { C::Channel, LU_PARAM_LUT_CONTRAST + 3, F, kColour, "0.5", "-1", RANGE },
    { C::Channel, LU_PARAM_LUT_CONTRAST + 4, F, 0, nullptr, "1", LU_ERR_PAST_END },
    { C::Channel, LU_PARAM_LUT_BRIGHTNESS, F, kColour, "-0.5", "2", RANGE },
    { C::Channel, LU_PARAM_LUT_VISIBILITY, F, kColour, "0.5", "1.5", RANGE },
    { C::Channel, LU_PARAM_LUT_NEGATIVE, E, kColour, "1", "3", RANGE },
    { C::Channel, LU_PARAM_LUT_EMPHASIS, F, kColour, "-1", "1.5", RANGE },
    { C::Channel, LU_PARAM_LUT_SLICING_LEVEL, F, kColour, "0.25", "-0.5", RANGE },
    { C::Channel, LU_PARAM_LUT_SLICING_BAND, F, kColour, "0.25", "2", RANGE },
    { C::Channel, LU_PARAM_LUT_LIGHT_RESPONSE, F, kColour, "1", "2", RANGE },
    { C::Channel, LU_PARAM_LUT_BAND_RESPONSE, F, kColour, "0", "2", RANGE },
    { C::Channel, LU_PARAM_LUT_DARK_RESPONSE, F, kColour, "0.75", "2", RANGE },
    { C::Channel, LU_PARAM_LUT_STORE, I, kColour, "1", "2", RANGE },
    { C::Channel, LU_PARAM_LUT_STORE_INDEX, I, kColour, "0", "2", RANGE },
    { C::Channel, LU_PARAM_LUT_SIZE_LOG2, I, kColour, nullptr, "10", RO },
    { C::Channel, LU_PARAM_LUT_OUT_WIDTH_LOG2, I, kColour, nullptr, "8", RO },
    { C::Channel, LU_PARAM_LUT_BYPASS, E, kColour, "2", "0", RANGE },
    { C::Channel, LU_PARAM_LUT_SURFACE, O, kColour, "surface", "channel", LU_ERR_INVALID_HANDLE },
    // Shading correction.
    { C::Channel, LU_PARAM_SHC_DARK_SURFACE, O, kShadras, "surface", "channel", LU_ERR_INVALID_HANDLE },
    { C::Channel, LU_PARAM_SHC_LIGHT_SURFACE, O, kShadras, "0", "channel", LU_ERR_INVALID_HANDLE },
    { C::Channel, LU_PARAM_SHC_DARK, F, kShadras, "-5", "11", RANGE },
    { C::Channel, LU_PARAM_SHC_DARK + 2, F, kShadras, "5", "-11", RANGE },
    { C::Channel, LU_PARAM_SHC_LIGHT, F, kShadras, "2", "10.5", RANGE },
    { C::Channel, LU_PARAM_SHC_USE_INDEX, I, kShadras, "1", "2", RANGE },
    { C::Channel, LU_PARAM_SHC_ENABLE, I, kShadras, "1", "-1", RANGE },
    { C::Channel, LU_PARAM_SHC_OUT_WIDTH_LOG2, I, kShadras, nullptr, "10", RO },
    // Video settings of the filter, with their qualifiers.
    { C::Channel, LU_PARAM_SURFACE_ALLOCATION, I, kVideo, "2", "3", RANGE },
    { C::Channel, LU_PARAM_VIDEO_STANDARD, E, kVideo, "2", "3", RANGE },
    { C::Channel, LU_PARAM_MONOCHROME, I, kVideo, "1", "2", RANGE },
    { C::Channel, LU_PARAM_OUTPUT_FORMAT, E, kVideo, "13", "11", RANGE },
    { C::Channel, LU_PARAM_RESOLUTION_MODE, E, kVideo, "5", "6", RANGE },
    { C::Channel, LU_PARAM_CUSTOM_WIDTH, I, kVideo, "640", "8", RANGE },
    { C::Channel, LU_PARAM_CUSTOM_WIDTH + 3, I, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_CUSTOM_WIDTH + 4, I, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_CUSTOM_WIDTH + 5, I, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_CUSTOM_WIDTH + 6, I, 0, nullptr, "1", LU_ERR_NOT_FOUND },
    { C::Channel, LU_PARAM_CUSTOM_HEIGHT, I, kVideo, "480", "577", RANGE },
    { C::Channel, LU_PARAM_REGION_WIDTH, I, kVideo, "640", "0", RANGE },
    { C::Channel, LU_PARAM_REGION_HEIGHT, I, kVideo, "480", "0", RANGE },
    { C::Channel, LU_PARAM_REGION_X, I, kVideo, "8", "-1", RANGE },
    { C::Channel, LU_PARAM_REGION_Y, I, kVideo, "8", "-1", RANGE },
    { C::Channel, LU_PARAM_BRIGHTNESS, I, kVideo, "10", "200", RANGE },
    { C::Channel, LU_PARAM_BRIGHTNESS + LU_QUALIFIER_DEFAULT, I, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_BRIGHTNESS + LU_QUALIFIER_SLIDER_SET, I, kVideo, "50", "101", RANGE },
    { C::Channel, LU_PARAM_BRIGHTNESS + LU_QUALIFIER_SLIDER_GET, I, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_BRIGHTNESS + LU_QUALIFIER_SLIDER_DEFAULT, I, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_BRIGHTNESS + LU_QUALIFIER_SLIDER_MINIMUM, I, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_BRIGHTNESS + LU_QUALIFIER_SLIDER_MAXIMUM, I, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_VIDEO_CONTRAST, I, kVideo, "100", "256", RANGE },
    { C::Channel, LU_PARAM_VIDEO_SATURATION, I, kVideo, "100", "-1", RANGE },
    { C::Channel, LU_PARAM_REQUESTED_RATE, F, kVideo, "15", "31", RANGE },
    { C::Channel, LU_PARAM_REQUESTED_RATE + LU_QUALIFIER_MAXIMUM, F, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_RATE_IN_EFFECT, F, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_DEFAULT_RATE, F, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_MINIMUM_RATE, F, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_MAXIMUM_RATE, F, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_RATE_SLIDER_DEFAULT, I, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_RATE_SLIDER_MINIMUM, I, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_RATE_SLIDER_MAXIMUM, I, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_RATE_SLIDER, I, kVideo, "50", "101", RANGE },
    { C::Channel, LU_PARAM_RATE_SLIDER_POSITION, I, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_GOP_STRUCTURE, E, kVideo, "3", "4", RANGE },
    { C::Channel, LU_PARAM_KEY_FRAME_INTERVAL, I, kVideo, "50", "0", RANGE },
    { C::Channel, LU_PARAM_KEY_FRAME_INTERVAL + 2, I, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_BIT_RATE_CONTROL, E, kVideo, "2", "3", RANGE },
    { C::Channel, LU_PARAM_AVERAGE_BIT_RATE, I, kVideo, "1000", "10", RANGE },
    { C::Channel, LU_PARAM_AVERAGE_BIT_RATE + 3, I, kVideo, nullptr, "1", RO },
    { C::Channel, LU_PARAM_VIDEO_QUALITY, I, kVideo, "50", "0", RANGE },
    // Surfaces made with LuCreate.
    { C::Surface, LU_PARAM_PLANE_SIZE, I, kAll, "100", "-1", RANGE },
    { C::Surface, LU_PARAM_PLANE_PITCH + 1, I, kAll, "64", "-1", RANGE },
    { C::Surface, LU_PARAM_SURFACE_PLANES, I, kAll, "3", "5", RANGE },
    { C::Surface, LU_PARAM_SURFACE_STATE, E, kAll, "5", "2", RANGE },
    { C::Surface, LU_PARAM_SURFACE_CLIENT, I, kAll, "7", nullptr, LU_OK },
    { C::Surface, LU_PARAM_FILLED_SIZE + 2, I, kAll, nullptr, "1", RO },
    { C::Surface, LU_PARAM_TIMESTAMP_LOW, I, kAll, nullptr, "1", RO },
    { C::Surface, LU_PARAM_TIMESTAMP_HIGH, I, kAll, nullptr, "1", RO },
    { C::Surface, LU_PARAM_FRAME_TYPE, I, kAll, nullptr, "1", RO },
};

// Fixture shared by the tests below: a driver opened on the eight boards of kBoardsFile, one
// channel for each board and two surfaces. Write and ExpectReadBack are the two halves of a table
// check, the first choosing a setter from the row's type and the second the matching getter.
class Catalogue : public DriverTest {
protected:
    // The reset comes before the driver is opened, so that a test does not start from what the one
    // before it left. The assertions are fatal, and googletest does not run the test body after a
    // fatal failure here, so the tests may rely on the handles.
    void SetUp() override
    {
        LuTestReset();
        ASSERT_EQ(LuOpenDriver(nullptr), LU_OK);
        // Checked before any channel is made: the loop below and the tests use board numbers up to
        // 7, which mean nothing if the driver read a different list.
        ASSERT_EQ(GetInt(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT), kBoardCount);
        // Two surfaces with separate roles: surface_ is the object the Surface rows write to,
        // bound_ is the value given to object parameters of channels. Kept apart, the Surface rows
        // change the state and sizes of a surface that these tests never hand to a channel.
        ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &surface_), LU_OK);
        ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &bound_), LU_OK);
        // channels_[i] belongs to board i, so the same number picks the channel, the board handle
        // and the Kind bit.
        for (int32_t i = 0; i < kBoardCount; ++i)
            channels_[i] = NewChannel(i);
    }

    // Gives the handle a row is tried on. The board number must be 0 to 7 for Board and Channel,
    // and is ignored for the other two.
    LUHANDLE Object(On on, int32_t board) const
    {
        switch (on) {
        case On::Configuration:
            return LU_CONFIGURATION_HANDLE;
        case On::Board:
            // Board handles are consecutive from the base, so board 3 is LU_BOARD_HANDLE_BASE + 3
            // and needs no call to look it up.
            return LU_BOARD_HANDLE_BASE + static_cast<uint32_t>(board);
        case On::Channel:
            return channels_[board];
        case On::Surface:
            return surface_;
        }
        // The switch returns for all four enumerators; this line only gives the function a value
        // on the remaining path.
        return 0;
    }

    // Writes text with the call that fits the type; reports what a read gives back.
    LUSTATUS Write(LUHANDLE handle, const Row& row, const char* text)
    {
        // The text must not be null, since its first character is read whatever the type; the
        // table test checks for null before calling. An empty string is fine, as its terminator is
        // not a letter. The cast is needed because isalpha is undefined for a negative char.
        const bool name = std::isalpha(static_cast<unsigned char>(text[0])) != 0;
        switch (row.type) {
        case LU_TYPE_STRING:
            return LuSetParamStr(handle, row.id, text);
        case LU_TYPE_FLOAT:
            return LuSetParamFloat(handle, row.id, std::strtod(text, nullptr));
        case LU_TYPE_OBJECT:
            // The words stand for handles that exist only at run time and so cannot be written in
            // the constant table.
            if (std::strcmp(text, "surface") == 0)
                return LuSetParamInst(handle, row.id, bound_);
            // A live handle of the wrong kind: the refusal has to come from the driver checking
            // what the handle refers to, not merely whether it exists.
            if (std::strcmp(text, "channel") == 0)
                return LuSetParamInst(handle, row.id, channels_[0]);
            // Other text is taken as the handle's number. The table uses this for \"0\", which
            // leaves the parameter with no surface, and ExpectReadBack then looks for 0.
            return LuSetParamInst(handle, row.id, static_cast<LUHANDLE>(std::atoi(text)));
        default:
            // Integers and enumerations share this case. Text that starts with a letter goes as an
            // item name, so \"HIGH\" is sent as a string, while \"3\" and \"-1\" are sent as
            // numbers.
            return name ? LuSetParamStr(handle, row.id, text)
                        : LuSetParamInt(handle, row.id, std::atoi(text));
        }
    }

    // Needs a row whose valid is not null. It is called after the accepted write and again after
    // the refused one, so the second call shows that a refusal left the earlier value alone. A
    // fatal assertion in here leaves only this helper, and the table loop carries on.
    void ExpectReadBack(LUHANDLE handle, const Row& row)
    {
        const std::string what = "0x" + ToHex(row.id);
        switch (row.type) {
        case LU_TYPE_STRING:
            EXPECT_EQ(GetStr(handle, row.id), row.valid) << what;
            break;
        case LU_TYPE_FLOAT: {
            double value = 0.0;
            ASSERT_EQ(LuGetParamFloat(handle, row.id, &value), LU_OK) << what;
            // An exact comparison is enough because the table's fractions, such as 0.25, 0.75 and
            // -0.5, have exact binary forms. A value like 0.1 could come back slightly different
            // if it were kept in a narrower type.
            EXPECT_EQ(value, std::strtod(row.valid, nullptr)) << what;
            break;
        }
        case LU_TYPE_OBJECT: {
            // Starts at 1 so that a getter which returned LU_OK without storing anything would
            // fail the row that expects 0.
            LUHANDLE value = 1;
            ASSERT_EQ(LuGetParamInst(handle, row.id, &value), LU_OK) << what;
            // Any valid text other than \"surface\" is expected to read back as no object.
            EXPECT_EQ(value, std::strcmp(row.valid, "surface") == 0 ? bound_ : 0u) << what;
            break;
        }
        default:
            // Reads back in the form that was written: an item name as text, compared without
            // regard to case, and a number as an integer.
            if (std::isalpha(static_cast<unsigned char>(row.valid[0])))
                EXPECT_EQ(strcasecmp(GetStr(handle, row.id).c_str(), row.valid), 0) << what;
            else
                EXPECT_EQ(GetInt(handle, row.id), std::atoi(row.valid)) << what;
        }
    }

    // Upper-case hexadecimal digits with no prefix, used to name the id in failure messages;
    // callers add the 0x. A 32-bit id takes at most eight digits, so the buffer has room to spare.
    static std::string ToHex(uint32_t id)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%X", id);
        return text;
    }

    // The order of these two members matters: members are built in the order declared, and the
    // next one needs this file's path. Both are built before SetUp runs, so the variable is in
    // place when the driver is opened, and they go in reverse order after the test.
    TempFile boards_ { kBoardsFile };
    testsupport::ScopedEnv boardsFile_ { "LUMAGRAB_BOARDS", boards_.Path().c_str() };
    // These handles stay 0 until SetUp fills them.
    LUHANDLE surface_ = 0;
    LUHANDLE bound_ = 0;
    LUHANDLE channels_[kBoardCount] = {};
};

// For each row and board the test first asks for the parameter's information, which settles
// whether the board has it, then reads it by name, writes the valid value and reads it back, and
// last tries the refused value. A row with a null valid goes straight from the read to the
// refusal.
TEST_F(Catalogue, EveryIdACallerUsesIsAnsweredAsTheTableSays)
{
    for (const Row& tableRow : kRows) {
        const std::string what = "0x" + ToHex(tableRow.id);
        // Configuration and surface rows run once, as board 0. Their kinds must therefore include
        // bit 0, which kAll does.
        const bool perBoard = tableRow.on == On::Board || tableRow.on == On::Channel;
        for (int32_t board = 0; board < (perBoard ? kBoardCount : 1); ++board) {
            // The calibration boards have one colour format, RGB24 (their item 1).
            Row row = tableRow;
            // The row is a copy, so the change holds for this board alone. The shift binds tighter
            // than the mask: the two bits make 0x60, which gives 1 for boards 5 and 6 and 0 for
            // boards 4 and 7.
            if (row.id == LU_PARAM_COLOR_FORMAT && ((kShadraCal | kShadraCal2) >> board & 1u) != 0)
                row.valid = "RGB24";
            const LUHANDLE handle = Object(row.on, board);
            const bool answers = (row.kinds >> board) & 1u;
            ParamInfo info;
            // Asking for information writes nothing, so it can be tried on boards that are not
            // expected to have the id.
            const LUSTATUS found = LuGetParamInfo(handle, row.id, &info);
            if (!answers) {
                // Past an indexed parameter's end, or a kind of board without it.
                EXPECT_EQ(found,
                    row.status == LU_ERR_PAST_END || row.status == LU_ERR_NOT_FOUND ? row.status
                                                                                    : LU_ERR_NOT_FOUND)
                    << what << " on board " << board;
                continue;
            }
            // Fatal, because the checks that follow read info. A failure here ends the whole test,
            // so the rows after it go untried in that run.
            ASSERT_EQ(found, LU_OK) << what << " on board " << board;
            EXPECT_EQ(info.type, row.type) << what;
            EXPECT_EQ(info.identifier, row.id) << what;
            // Ties the table to the driver's own flag: a row with no valid value must be flagged
            // read-only, and a row with one must not.
            EXPECT_EQ((info.flags & LU_FLAG_READ_ONLY) != 0, row.valid == nullptr) << what;
            // The by-name road reads every type as text.
            char text[4096];
            // The name comes from the information just read, so this also shows that the reported
            // name can be looked up. Only the status is checked, not the text.
            EXPECT_EQ(LuGetParamNmStr(handle, info.name, text, sizeof text), LU_OK)
                << what << " " << info.name;
            if (row.valid != nullptr) {
                // Fatal, since the reads below would otherwise compare against a value that was
                // never stored.
                ASSERT_EQ(Write(handle, row, row.valid), LU_OK)
                    << what << " on board " << board << ": " << LastError();
                ExpectReadBack(handle, row);
            }
            if (row.refused != nullptr) {
                // Runs for read-only rows too, where the setter that fits the type must answer
                // LU_ERR_READ_ONLY.
                EXPECT_EQ(Write(handle, row, row.refused), row.status) << what << " on board " << board;
                // A read-only row has no known value to compare, so the check for an unchanged
                // value is made only where a valid one was written.
                if (row.valid != nullptr)
                    ExpectReadBack(handle, row);
            }
        }
    }
}

TEST_F(Catalogue, TheShadingBoardsAreFerroxAndTheCalibrationOnesAnswerRgb24AsItemOne)
{
    // Boards 5 and 6 are ShadraCal and ShadraCal2.
    for (int32_t board : { 5, 6 }) {
        SCOPED_TRACE(board);
        const LUHANDLE channel = channels_[board];
        // No format has been written yet, so this is the value a new channel starts with, read
        // first as a number and then as a name.
        EXPECT_EQ(GetInt(channel, LU_PARAM_COLOR_FORMAT), 1);
        EXPECT_EQ(GetStr(channel, LU_PARAM_COLOR_FORMAT), "RGB24");
        ParamInfo info;
        ASSERT_EQ(LuGetParamInfo(channel, LU_PARAM_COLOR_FORMAT, &info), LU_OK);
        // Fatal, so that items[0] is read only when there is an item.
        ASSERT_EQ(info.itemCount, 1);
        EXPECT_STREQ(info.items[0].name, "RGB24");
        EXPECT_EQ(info.items[0].value, 1);
        // The number of a format depends on the board: RGB24 is 1 here and 5 on board 0 at the end
        // of this test. Code that serves several boards should go by the name or look the number
        // up in the items.
        EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_COLOR_FORMAT, 1), LU_OK);
        EXPECT_EQ(LuSetParamStr(channel, LU_PARAM_COLOR_FORMAT, "Y8"), LU_ERR_UNKNOWN_ITEM);
        // Frames keep their RGB24 layout: three bytes a pixel.
        EXPECT_GE(GetInt(channel, LU_PARAM_LINE_PITCH), 3 * GetInt(channel, LU_PARAM_WIDTH));
    }
    // The shading boards are of the Ferrox family, and say so in their model text.
    for (int32_t board : { 4, 5, 6 })
        EXPECT_EQ(GetStr(Object(On::Board, board), LU_PARAM_BOARD_MODEL).rfind("Ferrox ", 0), 0u) << board;
    // The other boards keep the catalogue's items.
    EXPECT_EQ(LuSetParamStr(channels_[0], LU_PARAM_COLOR_FORMAT, "RGB24"), LU_OK);
    EXPECT_EQ(GetInt(channels_[0], LU_PARAM_COLOR_FORMAT), 5);
}

TEST_F(Catalogue, BoardKindsOfTheBoardsFileAnswerTheirTypeConnectorsAndFilterRole)
{
    // One line of expectations for each board, held in board order.
    struct Expected {
        int32_t type;
        int32_t connectors;
        // 1 for boards 2, 3 and 7, the same three that make up kVideo; their first connector code
        // is 20 where the others start at 1.
        int32_t servesFilter;
        int32_t firstConnector;
    };
    const Expected expected[kBoardCount] = {
        { 1, 2, 0, 1 },
        { 2, 4, 0, 1 },
        { 3, 3, 1, 20 },
        { 13, 3, 1, 20 },
        { 21, 1, 0, 1 },
        { 22, 1, 0, 1 },
        { 23, 1, 0, 1 },
        { 33, 20, 1, 20 },
    };
    for (int32_t i = 0; i < kBoardCount; ++i) {
        const LUHANDLE board = LU_BOARD_HANDLE_BASE + static_cast<uint32_t>(i);
        EXPECT_EQ(GetInt(board, LU_PARAM_BOARD_TYPE), expected[i].type) << i;
        EXPECT_EQ(GetInt(board, LU_PARAM_CONNECTOR_COUNT), expected[i].connectors) << i;
        EXPECT_EQ(GetInt(board, LU_PARAM_BOARD_SERVES_FILTER), expected[i].servesFilter) << i;
        ParamInfo info;
        ASSERT_EQ(LuGetParamInfo(board, LU_PARAM_CONNECTOR, &info), LU_OK);
        // The list of items and the separate count parameter must agree, so both are compared with
        // the same number.
        EXPECT_EQ(info.itemCount, expected[i].connectors) << i;
        EXPECT_EQ(info.items[0].value, expected[i].firstConnector) << i;
        // The filter writes connector codes as numbers on the channel.
        EXPECT_EQ(LuSetParamInt(channels_[i], LU_PARAM_CONNECTOR, expected[i].firstConnector), LU_OK) << i;
    }
    // The twenty-connector board's S-video inputs are codes 124 to 127.
    EXPECT_EQ(LuSetParamInt(channels_[7], LU_PARAM_CONNECTOR, 127), LU_OK);
    // Written as a number and read as a name: 127 is the fourth code counting from 124, hence YC4.
    EXPECT_EQ(GetStr(channels_[7], LU_PARAM_CONNECTOR), "YC4");
}

// A Camera Link board whose topology joins its two cables offers connector A alone; the
// other kinds keep their connectors whatever the topology.
TEST_F(Catalogue, TheCameraLinkBoardsConnectorsFollowItsTopology)
{
    // Joins the names of the connector items with commas, so that one comparison covers the names,
    // their number and their order: items A and B give \"A,B\". The check inside is EXPECT because
    // googletest's fatal assertions need a function returning void.
    const auto names = [](LUHANDLE handle) {
        ParamInfo info;
        EXPECT_EQ(LuGetParamInfo(handle, LU_PARAM_CONNECTOR, &info), LU_OK);
        std::string joined;
        for (intptr_t i = 0; i < info.itemCount; ++i)
            joined += std::string(joined.empty() ? "" : ",") + info.items[i].name;
        return joined;
    };
    const LUHANDLE ferrox = Object(On::Board, 0);
    const LUHANDLE quarn = Object(On::Board, 1);
    struct Case {
        const char* topology;
        const char* connectors;
        int32_t count;
    };
    // UNIFORM stands at both ends on purpose: the last case shows that connector B comes back
    // after the two cases that took it away.
    const Case cases[] = {
        { "UNIFORM", "A,B", 2 },
        { "MIXED", "A", 1 },
        { "VIDEO_MATRIX", "A", 1 },
        { "UNIFORM", "A,B", 2 },
    };
    for (const Case& c : cases) {
        ASSERT_EQ(LuSetParamStr(ferrox, LU_PARAM_BOARD_TOPOLOGY, c.topology), LU_OK) << c.topology;
        EXPECT_EQ(names(ferrox), c.connectors) << c.topology;
        // The topology was written on the board, and the channel was made earlier, in SetUp. A
        // connector list fixed when the channel was made would fail here.
        EXPECT_EQ(names(channels_[0]), c.connectors) << "a channel offers its board's, " << c.topology;
        EXPECT_EQ(GetInt(ferrox, LU_PARAM_CONNECTOR_COUNT), c.count) << c.topology;
        // The second board accepts the same topologies but must keep its four connectors, which
        // shows that the narrowing belongs to the kind of board and not to the parameter.
        ASSERT_EQ(LuSetParamStr(quarn, LU_PARAM_BOARD_TOPOLOGY, c.topology), LU_OK) << c.topology;
        EXPECT_EQ(names(quarn), "VID1,VID2,VID3,VID4") << c.topology;
    }
    // A channel cannot take the cable its board's topology gave to connector A.
    ASSERT_EQ(LuSetParamStr(ferrox, LU_PARAM_BOARD_TOPOLOGY, "MIXED"), LU_OK);
    // A connector that the topology removed is refused as an unknown item, the same answer as for
    // a name that never existed.
    EXPECT_EQ(LuSetParamStr(channels_[0], LU_PARAM_CONNECTOR, "B"), LU_ERR_UNKNOWN_ITEM);
    EXPECT_EQ(LuSetParamStr(channels_[0], LU_PARAM_CONNECTOR, "A"), LU_OK);
    ASSERT_EQ(LuSetParamStr(ferrox, LU_PARAM_BOARD_TOPOLOGY, "UNIFORM"), LU_OK);
    // The same channel can take B again once the board is back to UNIFORM; it need not be made
    // anew.
    EXPECT_EQ(LuSetParamStr(channels_[0], LU_PARAM_CONNECTOR, "B"), LU_OK);
}

TEST_F(Catalogue, EnumerationListsIndexedBlocksOnceAndTheirElementsByInformation)
{
    // Holds what the callback collects. The callback is a lambda without captures, as a plain
    // function pointer requires, so it reaches this object through the context argument.
    struct Seen {
        std::vector<ParamInfo> infos;
    } seen;
    ASSERT_EQ(LuEnumerateParameters(
                  channels_[0],
                  [](int32_t, const ParamInfo* info, void* context) {
                      // Stores a copy of the structure, so the loops below do not depend on the
                      // callback's pointer after the enumeration has returned.
                      static_cast<Seen*>(context)->infos.push_back(*info);
                  },
                  &seen),
        LU_OK);
    int blocks = 0;
    for (const ParamInfo& info : seen.infos) {
        // Only whole blocks are of interest here; parameters listed with a scalar type are passed
        // over.
        if (info.type != LU_TYPE_INDEXED && info.type != LU_TYPE_INDEXED_MASKED)
            continue;
        ++blocks;
        // Element by element, as the studio reads them: each has its own scalar type.
        ParamInfo element;
        // A block is listed under the id of its first element. Asking for information on that id
        // gives the element and not the block: a scalar type, and the block's name with \":0\"
        // added.
        ASSERT_EQ(LuGetParamInfo(channels_[0], static_cast<uint32_t>(info.identifier), &element), LU_OK);
        EXPECT_NE(element.type, LU_TYPE_INDEXED);
        EXPECT_EQ(std::string(element.name), std::string(info.name) + ":0");
    }
    // A lower limit, so adding blocks to the catalogue does not break the test. Channel 0 is on a
    // colour board, which has the lookup-table parameters.
    EXPECT_GE(blocks, 10) << "the lookup-table components";
    // The enumeration of a kind of board leaves out what it does not answer.
    for (const ParamInfo& info : seen.infos)
        EXPECT_NE(info.identifier, static_cast<uintptr_t>(LU_PARAM_VIDEO_STANDARD)) << info.name;
}

TEST_F(Catalogue, ExposureTakesItsBoundsFromItsTwoBoundParameters)
{
    // Callers cannot write this maximum, as the table's read-only row shows, so the test sets it
    // from the board's side.
    ASSERT_EQ(LuTestBoardSetsValue(channels_[0], LU_PARAM_EXPOSURE_MAX, "2000"), LU_OK);
    ParamInfo info;
    ASSERT_EQ(LuGetParamInfo(channels_[0], LU_PARAM_EXPOSURE, &info), LU_OK);
    // The minimum was not touched, so 10 is what the board starts with; only the maximum follows
    // the write above.
    EXPECT_EQ(info.minimum, 10);
    EXPECT_EQ(info.maximum, 2000);
    // The bound is inclusive: 2001 is refused, and 2000 itself is taken on the next line.
    EXPECT_EQ(LuSetParamInt(channels_[0], LU_PARAM_EXPOSURE, 2001), LU_ERR_OUT_OF_RANGE);
    EXPECT_EQ(LuSetParamInt(channels_[0], LU_PARAM_EXPOSURE, 2000), LU_OK);
    // The board's side ignores read-only, not ranges, and leaves the engine's own alone.
    EXPECT_EQ(LuTestBoardSetsValue(channels_[0], LU_PARAM_EXPOSURE_MAX, "2000000"), LU_ERR_OUT_OF_RANGE);
    // The answer differs from the one above: the width is refused as a parameter the board's side
    // may not set, whatever the value.
    EXPECT_EQ(LuTestBoardSetsValue(channels_[0], LU_PARAM_WIDTH, "10"), LU_ERR_NOT_SUPPORTED);
}

TEST_F(Catalogue, AnEnumerationMayHoldAnItemItsMaskLeavesOut)
{
    ParamInfo info;
    ASSERT_EQ(LuGetParamInfo(channels_[0], LU_PARAM_COLOR_CORRECTION, &info), LU_OK);
    // Fatal, because the mask is indexed below.
    ASSERT_NE(info.availabilityMask, nullptr);
    const int32_t current = GetInt(channels_[0], LU_PARAM_COLOR_CORRECTION);
    // Item value n is looked up at bit n - 1 of the first mask word, so a current value of 3 would
    // test 0x4. This form holds for values from 1 to 32.
    EXPECT_EQ(info.availabilityMask[0] & (1u << (current - 1)), 0u) << "the current item is not offered";
    // A new channel already holds MATRIX, although the table shows that writing it answers
    // LU_ERR_UNAVAILABLE. Code that reads the setting and writes it back must expect that refusal.
    EXPECT_EQ(GetStr(channels_[0], LU_PARAM_COLOR_CORRECTION), "MATRIX");
}

} // namespace
} // namespace lutest
