// The catalogue of parameters as one data table, with its lookup by id and by name.
#include "Catalogue.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace lumagrab {
namespace {

constexpr uint32_t kElementMask = 0x3FFF;

using K = ObjectKind;
constexpr uint32_t kBasic = 1, kAdvanced = 2, kExpert = 3, kPrivate = 4;
constexpr uint32_t kRO = LU_FLAG_READ_ONLY, kLive = LU_FLAG_LIVE, kSummary = LU_FLAG_SUMMARY;

#define ITEMS(array) .items = array, .itemCount = static_cast<int32_t>(sizeof array / sizeof array[0])

const LuParamItem kCategoryItems[] = {
    {"Acquisition", kCategoryAcquisition},    {"Image_Format", kCategoryImageFormat},
    {"Camera", kCategoryCamera},              {"Signals", kCategorySignals},
    {"Image_List", kCategoryImageList},       {"Surface", kCategorySurface},
    {"Driver", kCategoryDriver},              {"White_Balance", kCategoryWhiteBalance},
    {"Lookup_Table", kCategoryLookupTable},   {"Shading", kCategoryShading},
    {"Video", kCategoryVideo},                {"Encoder", kCategoryEncoder},
    {"IO_Lines", kCategoryIoLines},           {"Board_Information", kCategoryBoardInformation},
};
const LuParamItem kBoardTypeItems[] = {
    {"FERROX_2G", 1},  {"QUARN_Q3", 2},   {"TAVEL_PRO", 3},     {"VESKA_3", 13},
    {"SHADRA", 21},    {"SHADRA_CAL", 22}, {"SHADRA_CAL2", 23}, {"VESKA_20", 33},
};
const LuParamItem kTopologyItems[] = {{"UNIFORM", 1}, {"MIXED", 2}, {"VIDEO_MATRIX", 27}};
const LuParamItem kChannelStateItems[] = {
    {"IDLE", LU_CHANNEL_IDLE},           {"ACTIVE", LU_CHANNEL_ACTIVE},
    {"READY", LU_CHANNEL_READY},         {"SUSPENDED", LU_CHANNEL_SUSPENDED},
    {"NO_RESOURCES", LU_CHANNEL_NO_RESOURCES},
};
const LuParamItem kSignalEnableItems[] = {{"DISABLE", LU_SIGNAL_DISABLED}, {"ENABLE", LU_SIGNAL_ENABLED}};
const LuParamItem kImageListItems[] = {
    {"NONE", LU_IMAGE_LIST_NONE}, {"SINGLE", LU_IMAGE_LIST_SINGLE}, {"LIST", LU_IMAGE_LIST_LIST}};
const LuParamItem kTriggerModeItems[] = {
    {"FREE_RUN", LU_TRIGGER_FREE_RUN},
    {"SOFTWARE", LU_TRIGGER_SOFTWARE},
    {"SOFTWARE_OR_LINE", LU_TRIGGER_SOFTWARE_OR_LINE},
};
const LuParamItem kSurfaceStateItems[] = {
    {"FREE", LU_SURFACE_FREE}, {"FILLED", LU_SURFACE_FILLED}, {"HELD", LU_SURFACE_HELD}};
const LuParamItem kOnOffItems[] = {{"OFF", 1}, {"ON", 2}};
const LuParamItem kEnableItems[] = {{"ENABLE", 1}, {"DISABLE", 2}};
const LuParamItem kAutoItems[] = {{"AUTO", 1}, {"MANUAL", 2}};
const LuParamItem kCorrectionItems[] = {{"NONE", 1}, {"MATRIX", 2}};
// The matrix correction is not built into the virtual boards: only NONE is offered,
// while the current value stays MATRIX until a caller writes NONE.
const uint32_t kCorrectionMask[] = {0x1};
const LuParamItem kWhiteBalanceItems[] = {{"NONE", 1}, {"MANUAL", 2}, {"CONTINUOUS", 3}, {"ONCE", 4}};
const LuParamItem kLutMethodItems[] = {{"RESPONSE_CONTROL", 1}, {"EMPHASIS", 2}, {"THRESHOLD", 3}};
const LuParamItem kAcquisitionModeItems[] = {{"SNAPSHOT", 1}, {"HFR", 2}, {"PAGE", 3}, {"WEB", 4}};
const LuParamItem kStandardItems[] = {{"PAL", 1}, {"NTSC", 2}};
const LuParamItem kOutputFormatItems[] = {
    {"YUY2", 1}, {"UYVY", 2}, {"RGB24", 3}, {"RGB32", 4}, {"RGB565", 5}, {"RGB555", 6}, {"Y8", 7},
    {"YV12", 8}, {"IYUV", 9}, {"YVU9", 10}, {"MPEG4_I", 13}, {"MPEG4_IP", 14},
};
// The virtual video boards encode no MPEG-4.
const uint32_t kOutputFormatMask[] = {0x3FF};
const LuParamItem kResolutionItems[] = {{"FULL", 1}, {"HALF", 2}, {"QUARTER", 3}, {"CIF", 4}, {"CUSTOM", 5}};
const LuParamItem kRateControlItems[] = {{"CONSTANT", 1}, {"VARIABLE", 2}};
const LuParamItem kGopItems[] = {{"I", 1}, {"IP", 2}, {"IBP", 3}};
const LuParamItem kLineConfigItems[] = {{"TTL", 1}, {"LVDS", 2}, {"OPTO", 3}};
const LuParamItem kLineFunctionItems[] = {
    {"TRIGGER", 1}, {"USER", 2}, {"ENCODER", 3}, {"STROBE", 15}, {"EXPOSE", 16}, {"RESERVED", 20}};
const LuParamItem kLineStateItems[] = {{"LOW", 1}, {"HIGH", 2}};
const LuParamItem kLineStyleItems[] = {{"PLAIN", 1}, {"INVERTED", 2}};

// Every parameter a caller reads or writes. Rows whose meaning the virtual boards act on
// (geometry, format, rate, trigger, surface count, video settings, signals, states) are
// answered by the driver's accessors; the others keep a value within their range.
const ParamDef kTable[] = {
    // Configuration object.
    {.kind = K::Configuration, .id = LU_PARAM_BOARD_COUNT, .name = "BoardCount", .flags = kBasic | kRO,
     .category = kCategoryDriver, .maximum = 64},
    {.kind = K::Configuration, .id = LU_PARAM_LOG_FILE, .name = "LogFile", .type = LU_TYPE_STRING,
     .flags = kExpert, .category = kCategoryDriver},
    {.kind = K::Configuration, .id = LU_PARAM_PARAMINFO_SIZE, .name = "ParamInfoSize", .flags = kPrivate | kRO,
     .category = kCategoryDriver, .maximum = 1 << 20},
    {.kind = K::Configuration, .id = LU_PARAM_ERROR_TEXT, .name = "ErrorText", .type = LU_TYPE_STRING,
     .flags = kPrivate | kRO, .category = kCategoryDriver, .elements = Elements::Listed,
     .count = static_cast<uint32_t>(-LU_ERR_LAST) + 1},
    {.kind = K::Configuration, .id = LU_PARAM_LAST_ERROR, .name = "LastError", .type = LU_TYPE_STRING,
     .flags = kAdvanced | kRO, .category = kCategoryDriver},
    {.kind = K::Configuration, .id = LU_PARAM_DRIVER_VERSION, .name = "DriverVersion", .type = LU_TYPE_STRING,
     .flags = kBasic | kRO, .category = kCategoryDriver},
    {.kind = K::Configuration, .id = LU_PARAM_DRIVER_CLOCK, .name = "DriverClock", .flags = kPrivate | kRO | kLive,
     .category = kCategoryDriver, .minimum = INT32_MIN, .maximum = INT32_MAX, .elements = Elements::Listed,
     .count = 2},

    // Boards.
    {.kind = K::Board, .id = LU_PARAM_INDEX, .name = "BoardIndex", .flags = kPrivate | kRO,
     .category = kCategoryBoardInformation, .maximum = 63},
    {.kind = K::Board, .id = LU_PARAM_BOARD_PCI_POSITION, .name = "PciPosition", .flags = kAdvanced | kRO,
     .category = kCategoryBoardInformation, .maximum = 0xFFFF},
    {.kind = K::Board, .id = LU_PARAM_BOARD_NAME, .name = "BoardName", .type = LU_TYPE_STRING,
     .flags = kBasic | kRO, .category = kCategoryBoardInformation},
    {.kind = K::Board, .id = LU_PARAM_BOARD_IDENTIFIER, .name = "BoardIdentifier", .type = LU_TYPE_STRING,
     .flags = kBasic | kRO, .category = kCategoryBoardInformation},
    {.kind = K::Board, .id = LU_PARAM_BOARD_NEW_NAME, .name = "BoardNewName", .type = LU_TYPE_STRING,
     .flags = kExpert, .category = kCategoryBoardInformation},
    {.kind = K::Board, .id = LU_PARAM_BOARD_SERIAL, .name = "SerialNumber", .flags = kBasic | kRO,
     .category = kCategoryBoardInformation, .maximum = 0x7FFFFFFF},
    {.kind = K::Board, .id = LU_PARAM_BOARD_TYPE, .name = "BoardType", .type = LU_TYPE_ENUM, .flags = kBasic | kRO,
     .category = kCategoryBoardInformation, ITEMS(kBoardTypeItems)},
    {.kind = K::Board, .id = LU_PARAM_BOARD_FAMILY, .name = "BoardFamily", .type = LU_TYPE_STRING,
     .flags = kAdvanced | kRO, .category = kCategoryBoardInformation},
    {.kind = K::Board, .id = LU_PARAM_BOARD_MODEL, .name = "BoardModel", .type = LU_TYPE_STRING,
     .flags = kBasic | kRO, .category = kCategoryBoardInformation},
    {.kind = K::Board, .id = LU_PARAM_BOARD_TOPOLOGY, .name = "BoardTopology", .type = LU_TYPE_ENUM,
     .flags = kAdvanced, .category = kCategoryBoardInformation, .defaultValue = 1, .hasDefault = true,
     ITEMS(kTopologyItems)},
    // The items are the board's connectors (given per board kind).
    {.kind = K::Board, .id = LU_PARAM_CONNECTOR, .name = "Connector", .type = LU_TYPE_ENUM, .flags = kBasic | kRO,
     .category = kCategoryBoardInformation},
    {.kind = K::Board, .id = LU_PARAM_CONNECTOR_COUNT, .name = "ConnectorCount", .flags = kAdvanced | kRO,
     .category = kCategoryBoardInformation, .maximum = 64},
    {.kind = K::Board, .id = LU_PARAM_BOARD_SERVES_FILTER, .name = "VideoCapture", .flags = kPrivate | kRO,
     .category = kCategoryBoardInformation, .maximum = 1},
    {.kind = K::Board, .id = LU_PARAM_INDIVIDUAL_CONTROL, .name = "IndividualControl", .flags = kPrivate | kRO,
     .category = kCategoryBoardInformation, .maximum = 2},
    {.kind = K::Board, .id = LU_PARAM_CATEGORIES, .name = "Categories", .type = LU_TYPE_ENUM,
     .flags = kPrivate | kRO, .category = kCategoryDriver, ITEMS(kCategoryItems)},
    // I/O lines 1 to 4 of the camera boards.
    {.kind = K::Board, .id = LU_PARAM_INPUT_CONFIG, .name = "InputConfig", .type = LU_TYPE_ENUM, .flags = kExpert,
     .category = kCategoryIoLines, .defaultValue = 1, .hasDefault = true, .elements = Elements::Listed, .first = 1,
     .count = 4, ITEMS(kLineConfigItems), .boards = kColourCameras},
    {.kind = K::Board, .id = LU_PARAM_INPUT_FUNCTION, .name = "InputFunction", .type = LU_TYPE_ENUM,
     .flags = kExpert | kRO, .category = kCategoryIoLines, .defaultValue = 1, .hasDefault = true,
     .elements = Elements::Listed, .first = 1, .count = 4, ITEMS(kLineFunctionItems), .boards = kColourCameras},
    {.kind = K::Board, .id = LU_PARAM_INPUT_STATE, .name = "InputState", .type = LU_TYPE_ENUM,
     .flags = kExpert | kLive, .category = kCategoryIoLines, .defaultValue = 1, .hasDefault = true,
     .elements = Elements::Listed, .first = 1, .count = 4, ITEMS(kLineStateItems), .boards = kColourCameras},
    {.kind = K::Board, .id = LU_PARAM_INPUT_STYLE, .name = "InputStyle", .type = LU_TYPE_ENUM, .flags = kExpert,
     .category = kCategoryIoLines, .defaultValue = 1, .hasDefault = true, .elements = Elements::Listed, .first = 1,
     .count = 4, ITEMS(kLineStyleItems), .boards = kColourCameras},
    {.kind = K::Board, .id = LU_PARAM_OUTPUT_CONFIG, .name = "OutputConfig", .type = LU_TYPE_ENUM,
     .flags = kExpert, .category = kCategoryIoLines, .defaultValue = 1, .hasDefault = true,
     .elements = Elements::Listed, .first = 1, .count = 4, ITEMS(kLineConfigItems), .boards = kColourCameras},
    {.kind = K::Board, .id = LU_PARAM_OUTPUT_FUNCTION, .name = "OutputFunction", .type = LU_TYPE_ENUM,
     .flags = kExpert | kRO, .category = kCategoryIoLines, .defaultValue = 15, .hasDefault = true,
     .elements = Elements::Listed, .first = 1, .count = 4, ITEMS(kLineFunctionItems), .boards = kColourCameras},
    {.kind = K::Board, .id = LU_PARAM_OUTPUT_STATE, .name = "OutputState", .type = LU_TYPE_ENUM,
     .flags = kExpert | kLive, .category = kCategoryIoLines, .defaultValue = 1, .hasDefault = true,
     .elements = Elements::Listed, .first = 1, .count = 4, ITEMS(kLineStateItems), .boards = kColourCameras},
    {.kind = K::Board, .id = LU_PARAM_OUTPUT_STYLE, .name = "OutputStyle", .type = LU_TYPE_ENUM,
     .flags = kExpert, .category = kCategoryIoLines, .defaultValue = 1, .hasDefault = true,
     .elements = Elements::Listed, .first = 1, .count = 4, ITEMS(kLineStyleItems), .boards = kColourCameras},
    {.kind = K::Board, .id = LU_PARAM_INPUT_LABEL, .name = "InputLabel", .type = LU_TYPE_STRING,
     .flags = kExpert | kRO, .category = kCategoryIoLines, .elements = Elements::Listed, .first = 1, .count = 4,
     .boards = kColourCameras},
    {.kind = K::Board, .id = LU_PARAM_OUTPUT_LABEL, .name = "OutputLabel", .type = LU_TYPE_STRING,
     .flags = kExpert | kRO, .category = kCategoryIoLines, .elements = Elements::Listed, .first = 1, .count = 4,
     .boards = kColourCameras},
    {.kind = K::Board, .id = LU_PARAM_LINE_CONNECTOR, .name = "LineConnector", .type = LU_TYPE_STRING,
     .flags = kExpert | kRO, .category = kCategoryIoLines, .elements = Elements::Listed, .first = 1, .count = 4,
     .boards = kColourCameras},
    {.kind = K::Board, .id = LU_PARAM_SET_SIGNAL, .name = "SetSignal", .flags = kExpert, .category = kCategoryIoLines,
     .maximum = 31, .elements = Elements::Listed, .first = 1, .count = 4, .boards = kColourCameras},
    {.kind = K::Board, .id = LU_PARAM_RESET_SIGNAL, .name = "ResetSignal", .flags = kExpert,
     .category = kCategoryIoLines, .maximum = 31, .elements = Elements::Listed, .first = 1, .count = 4,
     .boards = kColourCameras},

    // Channels: the frame engine.
    {.kind = K::Channel, .id = LU_PARAM_INDEX, .name = "BoardIndex", .flags = kPrivate,
     .category = kCategoryAcquisition, .maximum = 63},
    {.kind = K::Channel, .id = LU_PARAM_BOARD_IDENTIFIER, .name = "BoardIdentifier", .type = LU_TYPE_STRING,
     .flags = kAdvanced | kRO, .category = kCategoryAcquisition},
    {.kind = K::Channel, .id = LU_PARAM_CONNECTOR, .name = "Connector", .type = LU_TYPE_ENUM,
     .flags = kBasic | kSummary, .category = kCategoryAcquisition},
    {.kind = K::Channel, .id = LU_PARAM_CAMERA_FILE, .name = "CamFile", .type = LU_TYPE_STRING,
     .flags = kBasic | kSummary, .category = kCategoryCamera},
    {.kind = K::Channel, .id = LU_PARAM_CHANNEL_STATE, .name = "ChannelState", .type = LU_TYPE_ENUM,
     .flags = kAdvanced | kLive | kSummary, .category = kCategoryAcquisition, .defaultValue = LU_CHANNEL_IDLE,
     .hasDefault = true, ITEMS(kChannelStateItems)},
    {.kind = K::Channel, .id = LU_PARAM_SIGNAL_ENABLE, .name = "SignalEnable", .type = LU_TYPE_ENUM,
     .flags = kExpert | kLive, .category = kCategorySignals, .defaultValue = LU_SIGNAL_DISABLED, .hasDefault = true,
     .elements = Elements::Listed, .first = 1, .count = LU_SIGNAL_COUNT - 1, ITEMS(kSignalEnableItems)},
    {.kind = K::Channel, .id = LU_PARAM_SIGNAL_EVENT, .name = "SignalEvent", .flags = kPrivate | kRO | kLive,
     .category = kCategorySignals, .maximum = INT32_MAX, .elements = Elements::Listed, .first = 1, .count = 12},
    {.kind = K::Channel, .id = LU_PARAM_SURFACE_COUNT, .name = "SurfaceCount", .flags = kAdvanced,
     .category = kCategoryAcquisition, .minimum = 1, .maximum = 64, .defaultValue = 4, .hasDefault = true},
    {.kind = K::Channel, .id = LU_PARAM_CLUSTER_SURFACE, .name = "Cluster", .type = LU_TYPE_OBJECT,
     .flags = kPrivate, .category = kCategoryAcquisition, .elements = Elements::Listed, .count = 64},
    {.kind = K::Channel, .id = LU_PARAM_TRIGGER_MODE, .name = "TriggerMode", .type = LU_TYPE_ENUM,
     .flags = kAdvanced | kSummary, .category = kCategoryAcquisition, .defaultValue = LU_TRIGGER_FREE_RUN,
     .hasDefault = true, ITEMS(kTriggerModeItems)},
    {.kind = K::Channel, .id = LU_PARAM_SOFTWARE_TRIGGER, .name = "SoftwareTrigger", .flags = kAdvanced | kLive,
     .category = kCategoryAcquisition, .maximum = 1},
    {.kind = K::Channel, .id = LU_PARAM_COLOR_FORMAT, .name = "ColorFormat", .type = LU_TYPE_ENUM,
     .flags = kBasic | kSummary, .category = kCategoryImageFormat},
    {.kind = K::Channel, .id = LU_PARAM_WIDTH, .name = "Width", .flags = kBasic | kSummary,
     .category = kCategoryImageFormat, .minimum = 1, .maximum = 8192},
    {.kind = K::Channel, .id = LU_PARAM_HEIGHT, .name = "Height", .flags = kBasic | kSummary,
     .category = kCategoryImageFormat, .minimum = 1, .maximum = 8192},
    {.kind = K::Channel, .id = LU_PARAM_RATE, .name = "FrameRate", .type = LU_TYPE_FLOAT,
     .flags = kBasic | kLive | kSummary, .category = kCategoryCamera, .floatMinimum = 0.001,
     .floatMaximum = 1.0e6},
    {.kind = K::Channel, .id = LU_PARAM_BAYER_PHASE, .name = "BayerPhase", .flags = kAdvanced | kLive,
     .category = kCategoryImageFormat, .maximum = 3, .hasDefault = true, .bayerOnly = true},
    {.kind = K::Channel, .id = LU_PARAM_LUMINANCE_ONLY, .name = "LuminanceOnly", .flags = kAdvanced | kLive,
     .category = kCategoryImageFormat, .maximum = 1, .hasDefault = true, .bayerOnly = true},
    {.kind = K::Channel, .id = LU_PARAM_IMAGE_LIST_MODE, .name = "ImageListMode", .type = LU_TYPE_ENUM,
     .flags = kExpert, .category = kCategoryImageList, .defaultValue = LU_IMAGE_LIST_NONE, .hasDefault = true,
     ITEMS(kImageListItems)},
    {.kind = K::Channel, .id = LU_PARAM_IMAGE_LIST_X, .name = "ImageListX", .flags = kExpert,
     .category = kCategoryImageList, .maximum = 8191, .elements = Elements::Listed, .count = 8},
    {.kind = K::Channel, .id = LU_PARAM_IMAGE_LIST_Y, .name = "ImageListY", .flags = kExpert,
     .category = kCategoryImageList, .maximum = 8191, .elements = Elements::Listed, .count = 8},
    {.kind = K::Channel, .id = LU_PARAM_IMAGE_LIST_WIDTH, .name = "ImageListWidth", .flags = kExpert,
     .category = kCategoryImageList, .maximum = 8192, .elements = Elements::Listed, .count = 8},
    {.kind = K::Channel, .id = LU_PARAM_IMAGE_LIST_HEIGHT, .name = "ImageListHeight", .flags = kExpert,
     .category = kCategoryImageList, .maximum = 8192, .elements = Elements::Listed, .count = 8},
    {.kind = K::Channel, .id = LU_PARAM_FRAMES_DROPPED, .name = "FramesDropped", .flags = kAdvanced | kRO | kLive,
     .category = kCategoryAcquisition, .maximum = 0x7FFFFFFF},
    {.kind = K::Channel, .id = LU_PARAM_FRAME_COUNT, .name = "FrameCount", .flags = kAdvanced | kRO | kLive,
     .category = kCategoryAcquisition, .maximum = 0x7FFFFFFF},
    {.kind = K::Channel, .id = LU_PARAM_PLANE_COUNT, .name = "PlaneCount", .flags = kPrivate | kRO,
     .category = kCategoryImageFormat, .minimum = 1, .maximum = 3},
    {.kind = K::Channel, .id = LU_PARAM_LINE_PITCH, .name = "LinePitch", .flags = kPrivate | kRO,
     .category = kCategoryImageFormat, .maximum = INT32_MAX, .elements = Elements::Listed, .count = 3},
    {.kind = K::Channel, .id = LU_PARAM_BUFFER_SIZE, .name = "BufferSize", .flags = kPrivate | kRO,
     .category = kCategoryImageFormat, .maximum = INT32_MAX},
    {.kind = K::Channel, .id = LU_PARAM_PITCH_ALIGNMENT, .name = "PitchAlignment", .flags = kPrivate | kRO,
     .category = kCategoryImageFormat, .minimum = 1, .maximum = 64, .defaultValue = 4, .hasDefault = true},
    {.kind = K::Channel, .id = LU_PARAM_INPUT_LUT, .name = "InputLut", .type = LU_TYPE_OBJECT, .flags = kPrivate,
     .category = kCategoryLookupTable},
    {.kind = K::Channel, .id = LU_PARAM_CATEGORIES, .name = "Categories", .type = LU_TYPE_ENUM,
     .flags = kPrivate | kRO, .category = kCategoryDriver, ITEMS(kCategoryItems)},

    // Channels: acquisition settings kept for the studio and the filter.
    {.kind = K::Channel, .id = LU_PARAM_TRIGGER_CONTROL, .name = "TriggerControl", .flags = kExpert | kLive,
     .category = kCategoryAcquisition, .maximum = 15, .defaultValue = 5, .hasDefault = true},
    {.kind = K::Channel, .id = 0x3510000, .name = "AcquisitionMode", .type = LU_TYPE_ENUM,
     .flags = kAdvanced | kSummary, .category = kCategoryAcquisition, .defaultValue = 1, .hasDefault = true,
     ITEMS(kAcquisitionModeItems)},
    {.kind = K::Channel, .id = 0x3524000, .name = "SeqLength_Fr", .flags = kAdvanced, .category = kCategoryAcquisition,
     .minimum = -1, .maximum = 65535, .defaultValue = -1, .hasDefault = true},
    {.kind = K::Channel, .id = 0x3538000, .name = "ActivityLength", .flags = kAdvanced,
     .category = kCategoryAcquisition, .minimum = -1, .maximum = 65535, .defaultValue = 1, .hasDefault = true},
    {.kind = K::Channel, .id = LU_PARAM_ACQUISITION_CONTROL, .name = "AcquisitionRestart", .flags = kExpert | kLive,
     .category = kCategoryAcquisition, .minimum = -1, .maximum = 1, .defaultValue = 1, .hasDefault = true},
    {.kind = K::Channel, .id = 0x3540000, .name = "PageLength_Ln", .flags = kAdvanced,
     .category = kCategoryAcquisition, .minimum = -1, .maximum = 65535, .defaultValue = 300, .hasDefault = true},
    {.kind = K::Channel, .id = 0x103C000, .name = "TrigDelay_Ln", .flags = kAdvanced, .category = kCategoryAcquisition,
     .maximum = 65535, .defaultValue = 300, .hasDefault = true},
    {.kind = K::Channel, .id = 0x2D90000, .name = "BreakEffect", .flags = kAdvanced, .category = kCategoryAcquisition,
     .minimum = 1, .maximum = 2, .defaultValue = 1, .hasDefault = true},
    {.kind = K::Channel, .id = LU_PARAM_EXPOSURE, .name = "Expose_us", .flags = kBasic | kLive,
     .category = kCategoryCamera, .minimum = 1, .maximum = 1000000, .defaultValue = 10000, .hasDefault = true,
     .boards = kCameraBoards},
    {.kind = K::Channel, .id = LU_PARAM_EXPOSURE_MIN, .name = "ExposeMin_us", .flags = kAdvanced | kRO,
     .category = kCategoryCamera, .minimum = 1, .maximum = 1000000, .defaultValue = 10, .hasDefault = true,
     .boards = kCameraBoards},
    {.kind = K::Channel, .id = LU_PARAM_EXPOSURE_MAX, .name = "ExposeMax_us", .flags = kAdvanced | kRO,
     .category = kCategoryCamera, .minimum = 1, .maximum = 1000000, .defaultValue = 100000, .hasDefault = true,
     .boards = kCameraBoards},
    {.kind = K::Channel, .id = 0x34000, .name = "GainControl", .type = LU_TYPE_ENUM, .flags = kAdvanced | kLive,
     .category = kCategoryCamera, .defaultValue = 1, .hasDefault = true, ITEMS(kAutoItems), .boards = kCameraBoards},
    {.kind = K::Channel, .id = 0x42C8000, .name = "ColorCorrection", .type = LU_TYPE_ENUM, .flags = kAdvanced,
     .category = kCategoryImageFormat, .defaultValue = 2, .hasDefault = true, ITEMS(kCorrectionItems),
     .mask = kCorrectionMask, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0xCE8000, .name = "ScaledWidth", .flags = kAdvanced, .category = kCategoryImageFormat,
     .maximum = 8192},
    {.kind = K::Channel, .id = 0x14F0000, .name = "HorizontalFlip", .type = LU_TYPE_ENUM, .flags = kAdvanced | kLive,
     .category = kCategoryImageFormat, .defaultValue = 1, .hasDefault = true, ITEMS(kOnOffItems)},
    {.kind = K::Channel, .id = 0x834000, .name = "VerticalFlip", .type = LU_TYPE_ENUM, .flags = kAdvanced | kLive,
     .category = kCategoryImageFormat, .defaultValue = 1, .hasDefault = true, ITEMS(kOnOffItems)},
    {.kind = K::Channel, .id = 0x26C4000, .name = "CameraEnable", .type = LU_TYPE_ENUM, .flags = kExpert,
     .category = kCategoryCamera, .defaultValue = 1, .hasDefault = true, ITEMS(kEnableItems),
     .boards = kCameraBoards},
    {.kind = K::Channel, .id = 0x26C8000, .name = "StrobeEnable", .type = LU_TYPE_ENUM, .flags = kExpert,
     .category = kCategoryCamera, .defaultValue = 2, .hasDefault = true, ITEMS(kEnableItems),
     .boards = kCameraBoards},
    {.kind = K::Channel, .id = 0x26D4000, .name = "ClampEnable", .type = LU_TYPE_ENUM, .flags = kExpert,
     .category = kCategoryCamera, .defaultValue = 2, .hasDefault = true, ITEMS(kEnableItems),
     .boards = kCameraBoards},
    // A parameter in no listed category: the studio leaves it out of its category lists.
    {.kind = K::Channel, .id = 0x8BB0000, .name = "WBO_Status", .flags = kExpert | kRO | kLive,
     .category = kCategoryUnlisted, .maximum = 1, .defaultValue = 1, .hasDefault = true, .boards = kColourCameras},

    // White balance.
    {.kind = K::Channel, .id = LU_PARAM_WB_MODE, .name = "Mode", .type = LU_TYPE_ENUM, .flags = kAdvanced | kLive,
     .category = kCategoryWhiteBalance, .defaultValue = 1, .hasDefault = true, ITEMS(kWhiteBalanceItems),
     .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x49B4000, .name = "WBO_GainR", .flags = kAdvanced | kLive,
     .category = kCategoryWhiteBalance, .maximum = 4095, .defaultValue = 1024, .hasDefault = true,
     .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x49BC000, .name = "WBO_GainG", .flags = kAdvanced | kLive,
     .category = kCategoryWhiteBalance, .maximum = 4095, .defaultValue = 1024, .hasDefault = true,
     .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x49C0000, .name = "WBO_GainB", .flags = kAdvanced | kLive,
     .category = kCategoryWhiteBalance, .maximum = 4095, .defaultValue = 1024, .hasDefault = true,
     .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x8A1C000, .name = "WBO_LevelR", .flags = kExpert | kLive,
     .category = kCategoryWhiteBalance, .maximum = 65535, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x8A20000, .name = "WBO_LevelG", .flags = kExpert | kLive,
     .category = kCategoryWhiteBalance, .maximum = 65535, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x8A28000, .name = "WBO_LevelB", .flags = kExpert | kLive,
     .category = kCategoryWhiteBalance, .maximum = 65535, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x98D0000, .name = "WBO_Count", .flags = kExpert | kLive,
     .category = kCategoryWhiteBalance, .maximum = 65535, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x5524000, .name = "WBO_OrgX", .flags = kAdvanced | kLive,
     .category = kCategoryWhiteBalance, .maximum = 8191, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x5530000, .name = "WBO_OrgY", .flags = kAdvanced | kLive,
     .category = kCategoryWhiteBalance, .maximum = 8191, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x5540000, .name = "WBO_Width", .flags = kAdvanced | kLive,
     .category = kCategoryWhiteBalance, .maximum = 8192, .defaultValue = 64, .hasDefault = true,
     .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x554C000, .name = "WBO_Height", .flags = kAdvanced | kLive,
     .category = kCategoryWhiteBalance, .maximum = 8192, .defaultValue = 64, .hasDefault = true,
     .boards = kColourCameras},

    // Lookup tables: four components (gray, red, green, blue) listed as a block.
    {.kind = K::Channel, .id = 0x4DA4000, .name = "Method", .type = LU_TYPE_ENUM, .flags = kAdvanced | kLive,
     .category = kCategoryLookupTable, .defaultValue = 1, .hasDefault = true, ITEMS(kLutMethodItems),
     .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x2E20000, .name = "Contrast", .type = LU_TYPE_FLOAT, .flags = kAdvanced | kLive,
     .category = kCategoryLookupTable, .floatMinimum = 0.0, .floatMaximum = 2.0, .floatDefault = 1.0,
     .elements = Elements::Block, .count = 4, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x2E24000, .name = "Brightness", .type = LU_TYPE_FLOAT, .flags = kAdvanced | kLive,
     .category = kCategoryLookupTable, .floatMinimum = -1.0, .floatMaximum = 1.0, .elements = Elements::Block,
     .count = 4, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x2E28000, .name = "Visibility", .type = LU_TYPE_FLOAT, .flags = kAdvanced | kLive,
     .category = kCategoryLookupTable, .floatMinimum = 0.0, .floatMaximum = 1.0, .floatDefault = 1.0,
     .elements = Elements::Block, .count = 4, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x2E2C000, .name = "Negative", .type = LU_TYPE_ENUM, .flags = kAdvanced | kLive,
     .category = kCategoryLookupTable, .defaultValue = 2, .hasDefault = true, .elements = Elements::Block,
     .count = 4, ITEMS(kEnableItems), .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x4DA8000, .name = "Emphasis", .type = LU_TYPE_FLOAT, .flags = kAdvanced | kLive,
     .category = kCategoryLookupTable, .floatMinimum = -1.0, .floatMaximum = 1.0, .elements = Elements::Block,
     .count = 4, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x4DAC000, .name = "SlicingLevel", .type = LU_TYPE_FLOAT, .flags = kAdvanced | kLive,
     .category = kCategoryLookupTable, .floatMinimum = 0.0, .floatMaximum = 1.0, .floatDefault = 0.5,
     .elements = Elements::Block, .count = 4, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x4DB0000, .name = "SlicingBand", .type = LU_TYPE_FLOAT, .flags = kAdvanced | kLive,
     .category = kCategoryLookupTable, .floatMinimum = 0.0, .floatMaximum = 1.0, .floatDefault = 0.5,
     .elements = Elements::Block, .count = 4, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x4DB4000, .name = "LightResponse", .type = LU_TYPE_FLOAT, .flags = kAdvanced | kLive,
     .category = kCategoryLookupTable, .floatMinimum = 0.0, .floatMaximum = 1.0, .floatDefault = 1.0,
     .elements = Elements::Block, .count = 4, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x4DB8000, .name = "BandResponse", .type = LU_TYPE_FLOAT, .flags = kAdvanced | kLive,
     .category = kCategoryLookupTable, .floatMinimum = 0.0, .floatMaximum = 1.0, .floatDefault = 0.5,
     .elements = Elements::Block, .count = 4, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x4DBC000, .name = "DarkResponse", .type = LU_TYPE_FLOAT, .flags = kAdvanced | kLive,
     .category = kCategoryLookupTable, .floatMinimum = 0.0, .floatMaximum = 1.0, .elements = Elements::Block,
     .count = 4, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x2E30000, .name = "LUT_Store", .flags = kExpert | kLive,
     .category = kCategoryLookupTable, .maximum = 1, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x2E34000, .name = "LUT_StoreIndex", .flags = kExpert | kLive,
     .category = kCategoryLookupTable, .maximum = 1, .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x2F24000, .name = "LUT_SizeLog2", .flags = kExpert | kRO,
     .category = kCategoryLookupTable, .minimum = 8, .maximum = 12, .defaultValue = 10, .hasDefault = true,
     .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x2F28000, .name = "LUT_OutWidthLog2", .flags = kExpert | kRO,
     .category = kCategoryLookupTable, .minimum = 8, .maximum = 16, .defaultValue = 8, .hasDefault = true,
     .boards = kColourCameras},
    {.kind = K::Channel, .id = 0x2F40000, .name = "LUT_Bypass", .type = LU_TYPE_ENUM, .flags = kExpert | kLive,
     .category = kCategoryLookupTable, .defaultValue = 1, .hasDefault = true, ITEMS(kOnOffItems),
     .boards = kColourCameras},
    {.kind = K::Channel, .id = LU_PARAM_LUT_SURFACE, .name = "LUT_Surface", .type = LU_TYPE_OBJECT,
     .flags = kPrivate | kLive, .category = kCategoryLookupTable, .boards = kColourCameras},

    // Shading correction of the shading build's boards.
    {.kind = K::Channel, .id = LU_PARAM_SHC_DARK_SURFACE, .name = "SHC_DarkSurface", .type = LU_TYPE_OBJECT,
     .flags = kPrivate | kLive, .category = kCategoryShading, .boards = kShadraBoards},
    {.kind = K::Channel, .id = LU_PARAM_SHC_LIGHT_SURFACE, .name = "SHC_LightSurface", .type = LU_TYPE_OBJECT,
     .flags = kPrivate | kLive, .category = kCategoryShading, .boards = kShadraBoards},
    {.kind = K::Channel, .id = 0x2E0C000, .name = "SHC_Dark", .type = LU_TYPE_FLOAT, .flags = kAdvanced | kLive,
     .category = kCategoryShading, .floatMinimum = -10.0, .floatMaximum = 10.0, .elements = Elements::Block,
     .count = 3, .boards = kShadraBoards},
    {.kind = K::Channel, .id = 0x2E10000, .name = "SHC_Light", .type = LU_TYPE_FLOAT, .flags = kAdvanced | kLive,
     .category = kCategoryShading, .floatMinimum = -10.0, .floatMaximum = 10.0, .elements = Elements::Block,
     .count = 3, .boards = kShadraBoards},
    {.kind = K::Channel, .id = 0x2E14000, .name = "SHC_UseIndex", .flags = kAdvanced | kLive,
     .category = kCategoryShading, .maximum = 1, .boards = kShadraBoards},
    {.kind = K::Channel, .id = 0x2E18000, .name = "SHC_Enable", .flags = kExpert | kLive,
     .category = kCategoryShading, .maximum = 1, .boards = kShadraBoards},
    {.kind = K::Channel, .id = 0x2F20000, .name = "SHC_OutWidthLog2", .flags = kExpert | kRO,
     .category = kCategoryShading, .minimum = 8, .maximum = 16, .defaultValue = 10, .hasDefault = true,
     .boards = kShadraBoards},

    // Video settings of the video boards; the qualified ones answer default, bounds and
    // slider at id + LU_QUALIFIER_*.
    {.kind = K::Channel, .id = 0x3E28000, .name = "SurfaceAllocation", .flags = kPrivate,
     .category = kCategoryVideo, .minimum = 1, .maximum = 2, .defaultValue = 1, .hasDefault = true,
     .boards = kVideoBoards},
    {.kind = K::Channel, .id = LU_PARAM_VIDEO_STANDARD, .name = "VideoStandard", .type = LU_TYPE_ENUM,
     .flags = kBasic, .category = kCategoryVideo, .defaultValue = 1, .hasDefault = true, ITEMS(kStandardItems),
     .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x3E38000, .name = "Monochrome", .flags = kBasic, .category = kCategoryVideo,
     .maximum = 1, .hasDefault = true, .boards = kVideoBoards},
    {.kind = K::Channel, .id = LU_PARAM_OUTPUT_FORMAT, .name = "OutputFormat", .type = LU_TYPE_ENUM,
     .flags = kBasic, .category = kCategoryVideo, .defaultValue = 1, .hasDefault = true, ITEMS(kOutputFormatItems),
     .mask = kOutputFormatMask, .boards = kVideoBoards},
    {.kind = K::Channel, .id = LU_PARAM_RESOLUTION_MODE, .name = "ResolutionMode", .type = LU_TYPE_ENUM,
     .flags = kBasic, .category = kCategoryVideo, .defaultValue = 1, .hasDefault = true, ITEMS(kResolutionItems),
     .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x3DCC000, .name = "CustomWidth", .flags = kAdvanced, .category = kCategoryVideo,
     .minimum = 16, .maximum = 768, .defaultValue = 720, .hasDefault = true, .elements = Elements::Qualified,
     .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x3DE8000, .name = "CustomHeight", .flags = kAdvanced, .category = kCategoryVideo,
     .minimum = 16, .maximum = 576, .defaultValue = 576, .hasDefault = true, .elements = Elements::Qualified,
     .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x3CD8000, .name = "RegionWidth", .flags = kAdvanced, .category = kCategoryVideo,
     .minimum = 16, .maximum = 768, .defaultValue = 720, .hasDefault = true, .elements = Elements::Qualified,
     .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x3CF4000, .name = "RegionHeight", .flags = kAdvanced, .category = kCategoryVideo,
     .minimum = 16, .maximum = 576, .defaultValue = 576, .hasDefault = true, .elements = Elements::Qualified,
     .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x3D10000, .name = "RegionX", .flags = kAdvanced, .category = kCategoryVideo,
     .maximum = 752, .hasDefault = true, .elements = Elements::Qualified, .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x3D30000, .name = "RegionY", .flags = kAdvanced, .category = kCategoryVideo,
     .maximum = 560, .hasDefault = true, .elements = Elements::Qualified, .boards = kVideoBoards},
    {.kind = K::Channel, .id = LU_PARAM_BRIGHTNESS, .name = "VideoBrightness", .flags = kBasic | kLive,
     .category = kCategoryVideo, .minimum = -128, .maximum = 127, .hasDefault = true,
     .elements = Elements::Qualified, .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x3C84000, .name = "VideoContrast", .flags = kBasic | kLive,
     .category = kCategoryVideo, .maximum = 255, .defaultValue = 128, .hasDefault = true,
     .elements = Elements::Qualified, .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x3C9C000, .name = "VideoSaturation", .flags = kBasic | kLive,
     .category = kCategoryVideo, .maximum = 255, .defaultValue = 128, .hasDefault = true,
     .elements = Elements::Qualified, .boards = kVideoBoards},
    {.kind = K::Channel, .id = LU_PARAM_REQUESTED_RATE, .name = "RequestedRate", .type = LU_TYPE_FLOAT,
     .flags = kBasic | kLive, .category = kCategoryVideo, .floatMinimum = 1.0, .floatMaximum = 30.0,
     .floatDefault = 25.0, .elements = Elements::Qualified, .boards = kVideoBoards},
    {.kind = K::Channel, .id = LU_PARAM_RATE_IN_EFFECT, .name = "RateInEffect", .type = LU_TYPE_FLOAT,
     .flags = kBasic | kRO | kLive, .category = kCategoryVideo, .floatMinimum = 1.0, .floatMaximum = 30.0,
     .floatDefault = 25.0, .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x4188000, .name = "DefaultRate", .type = LU_TYPE_FLOAT, .flags = kAdvanced | kRO,
     .category = kCategoryVideo, .floatMinimum = 1.0, .floatMaximum = 30.0, .floatDefault = 25.0,
     .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x418C000, .name = "MinimumRate", .type = LU_TYPE_FLOAT, .flags = kAdvanced | kRO,
     .category = kCategoryVideo, .floatMinimum = 1.0, .floatMaximum = 30.0, .floatDefault = 1.0,
     .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x4190000, .name = "MaximumRate", .type = LU_TYPE_FLOAT, .flags = kAdvanced | kRO,
     .category = kCategoryVideo, .floatMinimum = 1.0, .floatMaximum = 30.0, .floatDefault = 30.0,
     .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x4178000, .name = "RateSliderDefault", .flags = kAdvanced | kRO,
     .category = kCategoryVideo, .maximum = 100, .defaultValue = 83, .hasDefault = true, .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x417C000, .name = "RateSliderMinimum", .flags = kAdvanced | kRO,
     .category = kCategoryVideo, .maximum = 100, .hasDefault = true, .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x4180000, .name = "RateSliderMaximum", .flags = kAdvanced | kRO,
     .category = kCategoryVideo, .maximum = 100, .defaultValue = 100, .hasDefault = true, .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x4184000, .name = "RateSlider", .flags = kAdvanced | kLive,
     .category = kCategoryVideo, .maximum = 100, .defaultValue = 83, .hasDefault = true, .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x41A0000, .name = "RateSliderPosition", .flags = kAdvanced | kRO | kLive,
     .category = kCategoryVideo, .maximum = 100, .defaultValue = 83, .hasDefault = true, .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x40DC000, .name = "GopStructure", .type = LU_TYPE_ENUM, .flags = kAdvanced,
     .category = kCategoryEncoder, .defaultValue = 2, .hasDefault = true, ITEMS(kGopItems), .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x4058000, .name = "KeyFrameInterval", .flags = kAdvanced, .category = kCategoryEncoder,
     .minimum = 1, .maximum = 300, .defaultValue = 25, .hasDefault = true, .elements = Elements::Qualified,
     .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x4028000, .name = "BitRateControl", .type = LU_TYPE_ENUM, .flags = kAdvanced,
     .category = kCategoryEncoder, .defaultValue = 1, .hasDefault = true, ITEMS(kRateControlItems),
     .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x4030000, .name = "AverageBitRate", .flags = kAdvanced, .category = kCategoryEncoder,
     .minimum = 64, .maximum = 20000, .defaultValue = 2000, .hasDefault = true, .elements = Elements::Qualified,
     .boards = kVideoBoards},
    {.kind = K::Channel, .id = 0x4038000, .name = "VideoQuality", .flags = kAdvanced, .category = kCategoryEncoder,
     .minimum = 1, .maximum = 100, .defaultValue = 75, .hasDefault = true, .elements = Elements::Qualified,
     .boards = kVideoBoards},

    // Surfaces. Plane addresses, sizes, pitches and the geometry are read-only on the
    // surfaces a channel makes and writable on surfaces made with LuCreate.
    {.kind = K::Surface, .id = LU_PARAM_PLANE_SIZE, .name = "PlaneSize", .flags = kPrivate,
     .category = kCategorySurface, .maximum = 0x7FFFFFFF, .elements = Elements::Listed, .count = 4},
    {.kind = K::Surface, .id = LU_PARAM_PLANE_ADDRESS, .name = "PlaneAddress", .type = LU_TYPE_ADDRESS,
     .flags = kPrivate | kLive, .category = kCategorySurface, .elements = Elements::Listed, .count = 4},
    {.kind = K::Surface, .id = LU_PARAM_PLANE_PITCH, .name = "PlanePitch", .flags = kPrivate,
     .category = kCategorySurface, .maximum = 0x7FFFFFFF, .elements = Elements::Listed, .count = 4},
    {.kind = K::Surface, .id = LU_PARAM_SURFACE_PLANES, .name = "PlaneCount", .flags = kPrivate,
     .category = kCategorySurface, .maximum = 4, .defaultValue = 1, .hasDefault = true},
    {.kind = K::Surface, .id = LU_PARAM_SURFACE_STATE, .name = "SurfaceState", .type = LU_TYPE_ENUM,
     .flags = kAdvanced | kLive, .category = kCategorySurface, .defaultValue = LU_SURFACE_FREE, .hasDefault = true,
     ITEMS(kSurfaceStateItems)},
    {.kind = K::Surface, .id = LU_PARAM_SURFACE_CLIENT, .name = "ClientWord", .flags = kPrivate | kLive,
     .category = kCategorySurface, .minimum = INT32_MIN, .maximum = INT32_MAX},
    {.kind = K::Surface, .id = LU_PARAM_FILLED_SIZE, .name = "FilledSize", .flags = kPrivate | kRO | kLive,
     .category = kCategorySurface, .maximum = 0x7FFFFFFF, .elements = Elements::Listed, .count = 4},
    {.kind = K::Surface, .id = LU_PARAM_TIMESTAMP_LOW, .name = "TimeStamp", .flags = kAdvanced | kRO | kLive,
     .category = kCategorySurface, .minimum = INT32_MIN, .maximum = INT32_MAX, .elements = Elements::Listed,
     .count = 2},
    {.kind = K::Surface, .id = LU_PARAM_SURFACE_CONTEXT, .name = "Context", .type = LU_TYPE_ADDRESS,
     .flags = kPrivate | kLive, .category = kCategorySurface},
    {.kind = K::Surface, .id = LU_PARAM_SURFACE_WIDTH, .name = "SurfaceWidth", .flags = kAdvanced,
     .category = kCategorySurface, .maximum = 8192},
    {.kind = K::Surface, .id = LU_PARAM_SURFACE_HEIGHT, .name = "SurfaceHeight", .flags = kAdvanced,
     .category = kCategorySurface, .maximum = 8192},
    {.kind = K::Surface, .id = LU_PARAM_SURFACE_FORMAT, .name = "SurfaceFormat", .flags = kAdvanced,
     .category = kCategorySurface, .maximum = 255},
    {.kind = K::Surface, .id = LU_PARAM_SURFACE_FRAME, .name = "FrameNumber", .flags = kAdvanced | kRO | kLive,
     .category = kCategorySurface, .maximum = 0x7FFFFFFF},
    {.kind = K::Surface, .id = LU_PARAM_FRAME_TYPE, .name = "FrameType", .flags = kPrivate | kRO | kLive,
     .category = kCategorySurface, .minimum = 1, .maximum = 3, .defaultValue = 1, .hasDefault = true},
};

#undef ITEMS

// The elements a qualified parameter answers.
constexpr uint32_t kQualifiers[] = {0,
                                    LU_QUALIFIER_IN_EFFECT,
                                    LU_QUALIFIER_DEFAULT,
                                    LU_QUALIFIER_MINIMUM,
                                    LU_QUALIFIER_MAXIMUM,
                                    LU_QUALIFIER_SLIDER_SET,
                                    LU_QUALIFIER_SLIDER_GET,
                                    LU_QUALIFIER_SLIDER_DEFAULT,
                                    LU_QUALIFIER_SLIDER_MINIMUM,
                                    LU_QUALIFIER_SLIDER_MAXIMUM};

std::vector<ParamDef> Build()
{
    std::vector<ParamDef> defs(std::begin(kTable), std::end(kTable));
    for (ParamDef& def : defs) {
        if (def.id == LU_PARAM_COLOR_FORMAT && def.kind == K::Channel) {
            def.items = kColorFormatItems;
            def.itemCount = kColorFormatItemCount;
        }
        if (def.type == LU_TYPE_ENUM && def.items != nullptr && def.minimum == 0 && def.maximum == 0) {
            def.minimum = static_cast<int32_t>(def.items[0].value);
            def.maximum = def.minimum;
            for (int32_t i = 0; i < def.itemCount; ++i) {
                def.minimum = std::min(def.minimum, static_cast<int32_t>(def.items[i].value));
                def.maximum = std::max(def.maximum, static_cast<int32_t>(def.items[i].value));
            }
        }
        const uint32_t last = def.elements == Elements::Qualified ? LU_QUALIFIER_SLIDER_MAXIMUM
                                                                   : def.Indexed() ? def.first + def.count - 1 : 0;
        for (uint32_t e = 0; e <= last; ++e)
            def.names.push_back(e == 0 && !def.Indexed() ? std::string(def.name)
                                                         : std::string(def.name) + ":" + std::to_string(e));
    }
    return defs;
}

}  // namespace

const LuParamItem kColorFormatItems[] = {
    {"Y8", kFormatY8}, {"Y10", kFormatY10}, {"Y12", kFormatY12}, {"BAYER8", kFormatBayer8}, {"RGB24", kFormatRgb24},
};
const int32_t kColorFormatItemCount = static_cast<int32_t>(std::size(kColorFormatItems));

bool ParamDef::HasElement(uint32_t element) const
{
    switch (elements) {
    case Elements::Single: return element == 0;
    case Elements::Listed:
    case Elements::Block: return element >= first && element < first + count;
    case Elements::Qualified: return std::find(std::begin(kQualifiers), std::end(kQualifiers), element) !=
                                     std::end(kQualifiers);
    }
    return false;
}

std::vector<uint32_t> ParamDef::ElementList() const
{
    switch (elements) {
    case Elements::Single:
    case Elements::Qualified: return {0};
    case Elements::Listed:
    case Elements::Block: break;
    }
    std::vector<uint32_t> list;
    for (uint32_t e = first; e < first + count; ++e)
        list.push_back(e);
    return list;
}

const char* ParamDef::ElementName(uint32_t element) const
{
    return element < names.size() ? names[element].c_str() : name;
}

const LuParamItem* ParamDef::FindItem(intptr_t value) const
{
    for (int32_t i = 0; i < itemCount; ++i)
        if (items[i].value == value)
            return &items[i];
    return nullptr;
}

const LuParamItem* ParamDef::FindItem(const char* text) const
{
    for (int32_t i = 0; i < itemCount; ++i)
        if (strcasecmp(items[i].name, text) == 0)
            return &items[i];
    return nullptr;
}

const std::vector<ParamDef>& Catalogue()
{
    static const std::vector<ParamDef> catalogue = Build();
    return catalogue;
}

namespace {

uint64_t IndexKey(ObjectKind kind, uint32_t base)
{
    return (static_cast<uint64_t>(kind) << 32) | base;
}

// Every parameter call looks its definition up: by key, not by a walk of the list.
const std::unordered_map<uint64_t, const ParamDef*>& Index()
{
    static const std::unordered_map<uint64_t, const ParamDef*> index = [] {
        std::unordered_map<uint64_t, const ParamDef*> map;
        for (const ParamDef& def : Catalogue())
            map.emplace(IndexKey(def.kind, def.id), &def);
        return map;
    }();
    return index;
}

}  // namespace

const ParamDef* FindParam(ObjectKind kind, uint32_t id, uint32_t* element, LUSTATUS* refusal)
{
    const uint32_t base = id & ~kElementMask;
    const uint32_t index = id & kElementMask;
    const auto found = Index().find(IndexKey(kind, base));
    if (found == Index().end()) {
        *refusal = LU_ERR_NOT_FOUND;
        return nullptr;
    }
    const ParamDef& def = *found->second;
    if (!def.HasElement(index)) {
        // Past the last element of a list: callers that fill lists stop there.
        *refusal = def.Indexed() && index >= def.first ? LU_ERR_PAST_END : LU_ERR_NOT_FOUND;
        return nullptr;
    }
    *element = index;
    return &def;
}

const ParamDef* FindParamByName(ObjectKind kind, const char* name, uint32_t* id)
{
    for (const ParamDef& def : Catalogue()) {
        if (def.kind != kind)
            continue;
        for (uint32_t e = 0; e < def.names.size(); ++e) {
            if (def.HasElement(e) && strcasecmp(def.names[e].c_str(), name) == 0) {
                *id = def.id + e;
                return &def;
            }
        }
    }
    return nullptr;
}

void FillParamInfo(const ParamDef& def, uint32_t element, ParamInfo* info, bool whole)
{
    if (whole)
        std::memset(info, 0, sizeof *info);
    info->reserved0 = 0;
    info->name = def.ElementName(element);
    info->type = def.type;
    info->minimum = def.minimum;
    info->maximum = def.maximum;
    info->defaultValue = def.defaultValue;
    info->hasDefault = def.hasDefault ? 1 : 0;
    info->category = def.category;
    info->itemCount = def.itemCount;
    info->items = def.items;
    info->availabilityMask = def.mask;
    info->flags = def.flags;
    info->identifier = def.id + element;
}

}  // namespace lumagrab
