#include "Catalogue.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace lumagrab {
namespace {

constexpr uint32_t kElementMask = 0x3FFF;

const LuParamItem kCategoryItems[] = {
    {"Acquisition", kCategoryAcquisition}, {"Image_Format", kCategoryImageFormat},
    {"Camera", kCategoryCamera},           {"Signals", kCategorySignals},
    {"Image_List", kCategoryImageList},    {"Surface", kCategorySurface},
    {"Driver", kCategoryDriver},           {"Board_Information", kCategoryBoardInformation},
};
const LuParamItem kBoardTypeItems[] = {{"FERROX_2G", 1}, {"QUARN_Q3", 2}, {"TAVEL_PRO", 3}};
const LuParamItem kTopologyItems[] = {{"UNIFORM", 1}, {"MIXED", 2}};
const LuParamItem kChannelStateItems[] = {
    {"IDLE", LU_CHANNEL_IDLE},           {"ACTIVE", LU_CHANNEL_ACTIVE},
    {"READY", LU_CHANNEL_READY},         {"SUSPENDED", LU_CHANNEL_SUSPENDED},
    {"NO_RESOURCES", LU_CHANNEL_NO_RESOURCES},
};
const LuParamItem kSignalEnableItems[] = {{"DISABLE", LU_SIGNAL_DISABLED}, {"ENABLE", LU_SIGNAL_ENABLED}};
const LuParamItem kImageListItems[] = {{"NONE", 2}, {"SINGLE", 4}, {"LIST", 6}};
const LuParamItem kTriggerModeItems[] = {
    {"FREE_RUN", LU_TRIGGER_FREE_RUN},
    {"SOFTWARE", LU_TRIGGER_SOFTWARE},
    {"SOFTWARE_OR_LINE", LU_TRIGGER_SOFTWARE_OR_LINE},
};
const LuParamItem kSurfaceStateItems[] = {{"FREE", LU_SURFACE_FREE}, {"HELD", LU_SURFACE_HELD}};

template <size_t N>
constexpr int32_t Count(const LuParamItem (&)[N])
{
    return static_cast<int32_t>(N);
}

constexpr uint32_t kBasic = 1, kAdvanced = 2, kExpert = 3, kPrivate = 4;
constexpr uint32_t kRO = LU_FLAG_READ_ONLY, kLive = LU_FLAG_LIVE, kSummary = LU_FLAG_SUMMARY;

struct Builder {
    std::vector<ParamDef> defs;

    ParamDef& Add(ObjectKind kind, uint32_t id, const char* name, int32_t type, int32_t category,
                  uint32_t flags)
    {
        ParamDef def;
        def.kind = kind;
        def.id = id;
        def.name = name;
        def.type = type;
        def.category = category;
        def.flags = flags;
        defs.push_back(def);
        return defs.back();
    }
    ParamDef& Int(ObjectKind kind, uint32_t id, const char* name, int32_t min, int32_t max, int32_t category,
                  uint32_t flags)
    {
        ParamDef& def = Add(kind, id, name, LU_TYPE_INT, category, flags);
        def.minimum = min;
        def.maximum = max;
        return def;
    }
    template <size_t N>
    ParamDef& Enum(ObjectKind kind, uint32_t id, const char* name, const LuParamItem (&items)[N],
                   int32_t category, uint32_t flags)
    {
        ParamDef& def = Add(kind, id, name, LU_TYPE_ENUM, category, flags);
        def.items = items;
        def.itemCount = Count(items);
        def.minimum = static_cast<int32_t>(items[0].value);
        def.maximum = static_cast<int32_t>(items[0].value);
        for (const LuParamItem& item : items) {
            def.minimum = std::min(def.minimum, static_cast<int32_t>(item.value));
            def.maximum = std::max(def.maximum, static_cast<int32_t>(item.value));
        }
        return def;
    }
};

ParamDef& Default(ParamDef& def, int32_t value)
{
    def.defaultValue = value;
    def.hasDefault = true;
    return def;
}

ParamDef& Elements(ParamDef& def, uint32_t first, uint32_t count)
{
    def.first = first;
    def.count = count;
    return def;
}

std::vector<ParamDef> Build()
{
    using K = ObjectKind;
    Builder b;

    // Configuration object.
    b.Int(K::Configuration, LU_PARAM_BOARD_COUNT, "BoardCount", 0, 64, kCategoryDriver, kBasic | kRO);
    b.Int(K::Configuration, LU_PARAM_PARAMINFO_SIZE, "ParamInfoSize", 0, 1 << 20, kCategoryDriver,
          kPrivate | kRO);
    Elements(b.Add(K::Configuration, LU_PARAM_ERROR_TEXT, "ErrorText", LU_TYPE_STRING, kCategoryDriver,
                   kPrivate | kRO),
             0, static_cast<uint32_t>(-LU_ERR_LAST) + 1);
    b.Add(K::Configuration, LU_PARAM_LAST_ERROR, "LastError", LU_TYPE_STRING, kCategoryDriver, kAdvanced | kRO);
    b.Add(K::Configuration, LU_PARAM_DRIVER_VERSION, "DriverVersion", LU_TYPE_STRING, kCategoryDriver,
          kBasic | kRO);

    // Boards.
    b.Int(K::Board, LU_PARAM_INDEX, "BoardIndex", 0, 63, kCategoryBoardInformation, kPrivate | kRO);
    b.Int(K::Board, LU_PARAM_BOARD_PCI_POSITION, "PciPosition", 0, 0xFFFF, kCategoryBoardInformation,
          kAdvanced | kRO);
    b.Add(K::Board, LU_PARAM_BOARD_NAME, "BoardName", LU_TYPE_STRING, kCategoryBoardInformation, kBasic | kRO);
    b.Add(K::Board, LU_PARAM_BOARD_IDENTIFIER, "BoardIdentifier", LU_TYPE_STRING, kCategoryBoardInformation,
          kBasic | kRO);
    b.Add(K::Board, LU_PARAM_BOARD_NEW_NAME, "BoardNewName", LU_TYPE_STRING, kCategoryBoardInformation,
          kExpert);
    b.Int(K::Board, LU_PARAM_BOARD_SERIAL, "SerialNumber", 0, 0x7FFFFFFF, kCategoryBoardInformation,
          kBasic | kRO);
    b.Enum(K::Board, LU_PARAM_BOARD_TYPE, "BoardType", kBoardTypeItems, kCategoryBoardInformation, kBasic | kRO);
    b.Add(K::Board, LU_PARAM_BOARD_FAMILY, "BoardFamily", LU_TYPE_STRING, kCategoryBoardInformation,
          kAdvanced | kRO);
    b.Add(K::Board, LU_PARAM_BOARD_MODEL, "BoardModel", LU_TYPE_STRING, kCategoryBoardInformation, kBasic | kRO);
    Default(b.Enum(K::Board, LU_PARAM_BOARD_TOPOLOGY, "BoardTopology", kTopologyItems,
                   kCategoryBoardInformation, kAdvanced),
            1);
    // The items are the board's connectors (filled per board).
    b.Add(K::Board, LU_PARAM_CONNECTOR, "Connector", LU_TYPE_ENUM, kCategoryBoardInformation, kBasic | kRO);
    b.Enum(K::Board, LU_PARAM_CATEGORIES, "Categories", kCategoryItems, kCategoryDriver, kPrivate | kRO);

    // Channels.
    b.Int(K::Channel, LU_PARAM_INDEX, "BoardIndex", 0, 63, kCategoryAcquisition, kPrivate);
    b.Add(K::Channel, LU_PARAM_CONNECTOR, "Connector", LU_TYPE_ENUM, kCategoryAcquisition, kBasic | kSummary);
    b.Add(K::Channel, LU_PARAM_CAMERA_FILE, "CamFile", LU_TYPE_STRING, kCategoryCamera, kBasic | kSummary);
    Default(b.Enum(K::Channel, LU_PARAM_CHANNEL_STATE, "ChannelState", kChannelStateItems, kCategoryAcquisition,
                   kAdvanced | kLive | kSummary),
            LU_CHANNEL_IDLE);
    Elements(Default(b.Enum(K::Channel, LU_PARAM_SIGNAL_ENABLE, "SignalEnable", kSignalEnableItems,
                            kCategorySignals, kExpert | kLive),
                     LU_SIGNAL_DISABLED),
             1, LU_SIGNAL_COUNT - 1);
    b.Int(K::Channel, LU_PARAM_ACQUISITION_MODE, "AcquisitionMode", 0, 15, kCategoryAcquisition, kPrivate);
    Default(b.Enum(K::Channel, LU_PARAM_TRIGGER_MODE, "TriggerMode", kTriggerModeItems, kCategoryAcquisition,
                   kAdvanced | kSummary),
            LU_TRIGGER_FREE_RUN);
    b.Int(K::Channel, LU_PARAM_SOFTWARE_TRIGGER, "SoftwareTrigger", 0, 1, kCategoryAcquisition, kAdvanced | kLive);
    b.Add(K::Channel, LU_PARAM_COLOR_FORMAT, "ColorFormat", LU_TYPE_ENUM, kCategoryImageFormat,
          kBasic | kSummary);
    b.Int(K::Channel, LU_PARAM_WIDTH, "Width", 1, 8192, kCategoryImageFormat, kBasic | kSummary);
    b.Int(K::Channel, LU_PARAM_HEIGHT, "Height", 1, 8192, kCategoryImageFormat, kBasic | kSummary);
    {
        ParamDef& rate = b.Add(K::Channel, LU_PARAM_RATE, "FrameRate", LU_TYPE_FLOAT, kCategoryCamera,
                               kBasic | kLive | kSummary);
        rate.floatMinimum = 0.0;
        rate.floatMaximum = 1.0e6;
    }
    Default(b.Int(K::Channel, LU_PARAM_BAYER_PHASE, "BayerPhase", 0, 3, kCategoryImageFormat, kAdvanced | kLive),
            0);
    Default(b.Int(K::Channel, LU_PARAM_LUMINANCE_ONLY, "LuminanceOnly", 0, 1, kCategoryImageFormat,
                  kAdvanced | kLive),
            0);
    Default(b.Enum(K::Channel, LU_PARAM_IMAGE_LIST_MODE, "ImageListMode", kImageListItems, kCategoryImageList,
                   kExpert),
            2);
    Elements(b.Int(K::Channel, LU_PARAM_IMAGE_LIST_X, "ImageListX", 0, 8191, kCategoryImageList, kExpert), 0, 8);
    Elements(b.Int(K::Channel, LU_PARAM_IMAGE_LIST_Y, "ImageListY", 0, 8191, kCategoryImageList, kExpert), 0, 8);
    Elements(b.Int(K::Channel, LU_PARAM_IMAGE_LIST_WIDTH, "ImageListWidth", 0, 8192, kCategoryImageList, kExpert),
             0, 8);
    Elements(
        b.Int(K::Channel, LU_PARAM_IMAGE_LIST_HEIGHT, "ImageListHeight", 0, 8192, kCategoryImageList, kExpert), 0,
        8);
    Default(b.Int(K::Channel, LU_PARAM_SURFACE_COUNT, "SurfaceCount", 1, 64, kCategoryAcquisition, kAdvanced), 4);
    b.Int(K::Channel, LU_PARAM_FRAMES_DROPPED, "FramesDropped", 0, 0x7FFFFFFF, kCategoryAcquisition,
          kAdvanced | kRO | kLive);
    b.Int(K::Channel, LU_PARAM_FRAME_COUNT, "FrameCount", 0, 0x7FFFFFFF, kCategoryAcquisition,
          kAdvanced | kRO | kLive);
    b.Enum(K::Channel, LU_PARAM_CATEGORIES, "Categories", kCategoryItems, kCategoryDriver, kPrivate | kRO);

    // Surfaces. Plane addresses, sizes, pitches and the geometry are read-only on the
    // surfaces a channel owns and writable on surfaces made with LuCreate.
    Elements(b.Int(K::Surface, LU_PARAM_PLANE_SIZE, "PlaneSize", 0, 0x7FFFFFFF, kCategorySurface, kPrivate), 0, 4);
    Elements(b.Add(K::Surface, LU_PARAM_PLANE_ADDRESS, "PlaneAddress", LU_TYPE_ADDRESS, kCategorySurface,
                   kPrivate | kLive),
             0, 4);
    Elements(b.Int(K::Surface, LU_PARAM_PLANE_PITCH, "PlanePitch", 0, 0x7FFFFFFF, kCategorySurface, kPrivate), 0,
             4);
    Default(b.Enum(K::Surface, LU_PARAM_SURFACE_STATE, "SurfaceState", kSurfaceStateItems, kCategorySurface,
                   kAdvanced | kLive),
            LU_SURFACE_FREE);
    Elements(b.Int(K::Surface, LU_PARAM_TIMESTAMP_LOW, "TimeStamp", INT32_MIN, INT32_MAX, kCategorySurface,
                   kAdvanced | kRO | kLive),
             0, 2);
    b.Add(K::Surface, LU_PARAM_SURFACE_CONTEXT, "Context", LU_TYPE_ADDRESS, kCategorySurface, kPrivate | kLive);
    b.Int(K::Surface, LU_PARAM_SURFACE_WIDTH, "SurfaceWidth", 0, 8192, kCategorySurface, kAdvanced);
    b.Int(K::Surface, LU_PARAM_SURFACE_HEIGHT, "SurfaceHeight", 0, 8192, kCategorySurface, kAdvanced);
    b.Int(K::Surface, LU_PARAM_SURFACE_FORMAT, "SurfaceFormat", 0, 255, kCategorySurface, kAdvanced);
    b.Int(K::Surface, LU_PARAM_SURFACE_FRAME, "FrameNumber", 0, 0x7FFFFFFF, kCategorySurface,
          kAdvanced | kRO | kLive);

    for (ParamDef& def : b.defs) {
        if (def.type == LU_TYPE_ENUM && def.items == nullptr && def.id == LU_PARAM_COLOR_FORMAT) {
            def.items = kColorFormatItems;
            def.itemCount = kColorFormatItemCount;
            def.minimum = 1;
            def.maximum = kColorFormatItemCount;
        }
        for (uint32_t e = def.first; e < def.first + def.count; ++e)
            def.elementNames.push_back(def.Indexed() ? std::string(def.name) + ":" + std::to_string(e)
                                                     : std::string(def.name));
    }
    return std::move(b.defs);
}

}  // namespace

const LuParamItem kColorFormatItems[] = {
    {"Y8", kFormatY8}, {"Y10", kFormatY10}, {"Y12", kFormatY12}, {"BAYER8", kFormatBayer8}, {"RGB24", kFormatRgb24},
};
const int32_t kColorFormatItemCount = Count(kColorFormatItems);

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
    if (index < def.first || index >= def.first + def.count) {
        *refusal = def.Indexed() ? LU_ERR_PAST_END : LU_ERR_NOT_FOUND;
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
        for (uint32_t e = def.first; e < def.first + def.count; ++e) {
            if (strcasecmp(def.ElementName(e), name) == 0) {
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
    info->availabilityMask = nullptr;
    info->flags = def.flags;
    info->identifier = def.id + element;
}

}  // namespace lumagrab
