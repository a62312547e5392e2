// The library's contract with its callers: handles, typed refusals, status texts,
// parameter information, enumeration, signal records, LuDelete.
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "LuTestSupport.h"

// Exercises the library through its public calls and checks what a caller may rely on, from
// handles and status codes to threading. Most tests start from an open driver, create channels,
// and use the LuTest calls to fire signals, script failures or watch calls. Signals reach a
// Recorder on another thread, so those tests wait for a count or for idleness before they read
// results. Tests that close the driver or reset the library put back the state their later steps
// need. The sizes and offsets declared here are compared with those C++ computes.
extern "C" size_t LuSignalRecordSizeSeenFromC(void);
extern "C" size_t LuParamInfoSizeSeenFromC(void);
extern "C" size_t LuParamInfoIdentifierOffsetSeenFromC(void);

namespace lutest {
namespace {

using LibraryContract = DriverTest;

// Board handles are consecutive from the base, so board 2 is base + 2 and base + 3 is the first
// invalid one. The family names stand in the same order as the indices.
TEST_F(LibraryContract, DefaultBoardsAnswerTheirIndexAndFamily)
{
    ASSERT_EQ(GetInt(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT), 3);
    const char* families[] = { "Ferrox", "Quarn", "Tavel" };
    std::set<std::string> identifiers;
    for (int32_t i = 0; i < 3; ++i) {
        const LUHANDLE board = LU_BOARD_HANDLE_BASE + static_cast<uint32_t>(i);
        EXPECT_EQ(GetInt(board, LU_PARAM_INDEX), i);
        EXPECT_NE(GetStr(board, LU_PARAM_BOARD_MODEL).find(families[i]), std::string::npos);
        identifiers.insert(GetStr(board, LU_PARAM_BOARD_IDENTIFIER));
        ParamInfo info;
        ASSERT_EQ(LuGetParamInfo(board, LU_PARAM_CONNECTOR, &info), LU_OK);
        EXPECT_EQ(info.type, LU_TYPE_ENUM);
        EXPECT_GE(info.itemCount, 2);
    }
    // The set drops duplicates, so two boards with the same identifier would leave fewer than
    // three entries.
    EXPECT_EQ(identifiers.size(), 3u) << "board identifiers must tell the boards apart";
    // Only the analog video board reads as composite video to the studio.
    EXPECT_NE(GetStr(LU_BOARD_HANDLE_BASE + 2, LU_PARAM_BOARD_TYPE).find("TAVEL"), std::string::npos);
    EXPECT_EQ(GetStr(LU_BOARD_HANDLE_BASE + 0, LU_PARAM_BOARD_TYPE).find("TAVEL"), std::string::npos);
    int32_t value = 0;
    EXPECT_EQ(LuGetParamInt(LU_BOARD_HANDLE_BASE + 3, LU_PARAM_INDEX, &value), LU_ERR_INVALID_HANDLE);
}

// The top four bits of a handle tell its kind, which is why the tests mask with 0xF0000000.
// Creating by model number and by name must both give a channel, each with its own handle.
TEST_F(LibraryContract, CreatedObjectsHaveHandlesOfTheirRangeAndDieWithDelete)
{
    LUHANDLE channel = 0, surface = 0, byName = 0;
    ASSERT_EQ(LuCreate(LU_CHANNEL_MODEL, &channel), LU_OK);
    ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &surface), LU_OK);
    ASSERT_EQ(LuCreateNm("channel", &byName), LU_OK);
    EXPECT_EQ(channel & 0xF0000000u, LU_CHANNEL_HANDLE_BASE);
    EXPECT_EQ(byName & 0xF0000000u, LU_CHANNEL_HANDLE_BASE);
    EXPECT_NE(channel, byName);
    EXPECT_EQ(surface & 0xF0000000u, LU_SURFACE_HANDLE_BASE);
    // The model number is only what LuCreate is asked for; the created surface needs a handle of
    // its own.
    EXPECT_NE(surface, LU_SURFACE_MODEL);
    EXPECT_EQ(GetInt(surface, LU_PARAM_SURFACE_STATE), LU_SURFACE_FREE);

    EXPECT_EQ(LuDelete(channel), LU_OK);
    EXPECT_EQ(LuDelete(surface), LU_OK);
    int32_t value = 0;
    EXPECT_EQ(LuGetParamInt(channel, LU_PARAM_WIDTH, &value), LU_ERR_INVALID_HANDLE);
    // A deleted handle is dead for a second delete as well, while the configuration and the boards
    // are valid handles that cannot be deleted: hence two different statuses.
    EXPECT_EQ(LuDelete(surface), LU_ERR_INVALID_HANDLE);
    EXPECT_EQ(LuDelete(LU_CONFIGURATION_HANDLE), LU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(LuDelete(LU_BOARD_HANDLE_BASE), LU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(LuDelete(byName), LU_OK);
}

// NewChannel(1) puts the channel on board 1, and the width of 768 and the "Y8" format come from
// that board; a channel on the default board starts at 1024.
TEST_F(LibraryContract, ChannelTakesItsBoardsDefaultsAndConnectors)
{
    const LUHANDLE quarn = NewChannel(1);
    EXPECT_EQ(GetInt(quarn, LU_PARAM_INDEX), 1);
    EXPECT_EQ(GetInt(quarn, LU_PARAM_WIDTH), 768);
    EXPECT_EQ(GetStr(quarn, LU_PARAM_COLOR_FORMAT), "Y8");
    // The connector is set by name or by number.
    EXPECT_EQ(LuSetParamStr(quarn, LU_PARAM_CONNECTOR, "VID3"), LU_OK);
    EXPECT_EQ(GetInt(quarn, LU_PARAM_CONNECTOR), 3);
    EXPECT_EQ(LuSetParamInt(quarn, LU_PARAM_CONNECTOR, 2), LU_OK);
    EXPECT_EQ(GetStr(quarn, LU_PARAM_CONNECTOR), "VID2");
    // An item name the board does not have is refused, and the connector stays at the 2 written
    // just before.
    EXPECT_EQ(LuSetParamStr(quarn, LU_PARAM_CONNECTOR, "A"), LU_ERR_UNKNOWN_ITEM);
    EXPECT_EQ(GetInt(quarn, LU_PARAM_CONNECTOR), 2);
    EXPECT_EQ(GetInt(quarn, LU_PARAM_CHANNEL_STATE), LU_CHANNEL_IDLE);
    EXPECT_EQ(GetInt(quarn, LU_PARAM_SIGNAL_ENABLE + 1), LU_SIGNAL_DISABLED);
}

// One call that must be refused for its type. The call is a plain function pointer, so the lambdas
// in the table cannot capture; the handle and the id come in as arguments, and onSurface selects
// which of the two objects is used.
struct TypedCall {
    const char* what;
    uint32_t id;
    bool onSurface;
    LUSTATUS (*call)(LUHANDLE, uint32_t);
};

TEST_F(LibraryContract, CallsOfTheWrongTypeAreRefusedAndChangeNothing)
{
    const LUHANDLE channel = NewChannel();
    LUHANDLE surface = 0;
    ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &surface), LU_OK);
    // The value needs more than 32 bits, so an address squeezed through an int on its way would
    // come back changed. The braces also make this line compile only where pointers are wide
    // enough to hold it.
    void* const context = reinterpret_cast<void*>(uintptr_t { 0x123456789ABCull });
    ASSERT_EQ(LuSetParamPtr(surface, LU_PARAM_SURFACE_CONTEXT, context), LU_OK);

    const TypedCall calls[] = {
        { "int write of an address", LU_PARAM_SURFACE_CONTEXT, true,
            [](LUHANDLE h, uint32_t id) { return LuSetParamInt(h, id, 7); } },
        { "int read of an address", LU_PARAM_SURFACE_CONTEXT, true,
            [](LUHANDLE h, uint32_t id) {
                int32_t v;
                return LuGetParamInt(h, id, &v);
            } },
        { "int read of a plane address", LU_PARAM_PLANE_ADDRESS, true,
            [](LUHANDLE h, uint32_t id) {
                int32_t v;
                return LuGetParamInt(h, id, &v);
            } },
        { "int write of a text", LU_PARAM_CAMERA_FILE, false,
            [](LUHANDLE h, uint32_t id) { return LuSetParamInt(h, id, 1); } },
        { "float write of an int", LU_PARAM_WIDTH, false,
            [](LUHANDLE h, uint32_t id) { return LuSetParamFloat(h, id, 64.0); } },
        { "text write of an int", LU_PARAM_WIDTH, false,
            [](LUHANDLE h, uint32_t id) { return LuSetParamStr(h, id, "64"); } },
        { "pointer write of an int", LU_PARAM_WIDTH, false,
            [](LUHANDLE h, uint32_t id) { return LuSetParamPtr(h, id, nullptr); } },
        { "int read of a float", LU_PARAM_RATE, false,
            [](LUHANDLE h, uint32_t id) {
                int32_t v;
                return LuGetParamInt(h, id, &v);
            } },
        { "object write of an int", LU_PARAM_WIDTH, false,
            [](LUHANDLE h, uint32_t id) { return LuSetParamInst(h, id, LU_CONFIGURATION_HANDLE); } },
    };
    for (const TypedCall& c : calls)
        EXPECT_EQ(c.call(c.onSurface ? surface : channel, c.id), LU_ERR_WRONG_TYPE) << c.what;

    // The address kept all its bits; the int did not overwrite it.
    void* read = nullptr;
    ASSERT_EQ(LuGetParamPtr(surface, LU_PARAM_SURFACE_CONTEXT, &read), LU_OK);
    EXPECT_EQ(read, context);
    // 1024 is the width the channel started with, so neither the 64.0 nor the "64" got through.
    EXPECT_EQ(GetInt(channel, LU_PARAM_WIDTH), 1024);
    EXPECT_EQ(GetStr(channel, LU_PARAM_CAMERA_FILE), "");
}

// Status codes run downwards without gaps from LU_OK to LU_ERR_LAST, and each must have its own
// text.
TEST_F(LibraryContract, EveryStatusHasABoundedTextAlsoBeforeOpening)
{
    std::set<std::string> texts;
    for (LUSTATUS status = LU_OK; status >= LU_ERR_LAST; --status) {
        const std::string text = StatusText(status);
        EXPECT_FALSE(text.empty()) << status;
        EXPECT_NE(text, "<none>") << status;
        // 255 characters and the terminator fill a 256-byte buffer, the size this test itself
        // uses.
        EXPECT_LE(text.size(), 255u) << status;
        texts.insert(text);
    }
    // Counts the codes from 0 down to the last one: were LU_ERR_LAST -3, the codes 0, -1, -2 and
    // -3 would make 1 - (-3) = 4 texts.
    EXPECT_EQ(texts.size(), static_cast<size_t>(1 - LU_ERR_LAST)) << "texts must tell the statuses apart";
    char text[256];
    EXPECT_EQ(
        LuGetParamStr(LU_CONFIGURATION_HANDLE, LU_PARAM_ERROR_TEXT + 99, text, sizeof text), LU_ERR_PAST_END);

    // The object layer describes a refused open with these texts, so they answer while
    // the driver is closed.
    ASSERT_EQ(LuCloseDriver(), LU_OK);
    EXPECT_EQ(StatusText(LU_ERR_CANNOT_LOAD), "Driver library cannot be loaded");
    // The size of the information block answers without an open driver as well, so a client can
    // compare it with its own before opening. The board count and the board handles below cannot
    // be read then.
    EXPECT_EQ(
        GetInt(LU_CONFIGURATION_HANDLE, LU_PARAM_PARAMINFO_SIZE), static_cast<int32_t>(sizeof(ParamInfo)));
    int32_t count = 0;
    EXPECT_EQ(LuGetParamInt(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT, &count), LU_ERR_NOT_OPEN);
    EXPECT_EQ(LuGetParamInt(LU_BOARD_HANDLE_BASE, LU_PARAM_INDEX, &count), LU_ERR_NOT_OPEN);
    // Opened again so that the test ends with the driver open, as it began.
    ASSERT_EQ(LuOpenDriver(nullptr), LU_OK);
}

// Two channels on different boards show which part of the information depends on the board: both
// know the item "RGB24", but only one of them offers it.
TEST_F(LibraryContract, ParamInfoDescribesTypesRangesItemsAndAvailability)
{
    const LUHANDLE ferrox = NewChannel(0);
    const LUHANDLE quarn = NewChannel(1);
    ParamInfo info;
    ASSERT_EQ(LuGetParamInfo(ferrox, LU_PARAM_WIDTH, &info), LU_OK);
    EXPECT_STREQ(info.name, "Width");
    EXPECT_EQ(info.type, LU_TYPE_INT);
    EXPECT_EQ(info.minimum, 1);
    EXPECT_EQ(info.maximum, 8192);
    EXPECT_EQ(info.identifier, LU_PARAM_WIDTH);
    // The level occupies only some bits of the flags, so it has to be masked out before it is
    // compared.
    EXPECT_EQ(info.flags & LU_FLAG_LEVEL_MASK, 1u);

    ASSERT_EQ(LuGetParamInfo(quarn, LU_PARAM_COLOR_FORMAT, &info), LU_OK);
    ASSERT_EQ(info.type, LU_TYPE_ENUM);
    ASSERT_NE(info.availabilityMask, nullptr);
    // Without this flag the test would also pass if the item were missing from the list and the
    // check in the loop never ran.
    bool sawRgb = false;
    for (intptr_t i = 0; i < info.itemCount; ++i) {
        const intptr_t v = info.items[i].value;
        // Item values count from 1 and value v has bit v - 1, in words of 32 bits. "Y12" with
        // value 3 is bit 2 of word 0; a value of 33 would be bit 0 of word 1.
        const bool offered = (info.availabilityMask[(v - 1) / 32] >> ((v - 1) & 31)) & 1u;
        if (std::strcmp(info.items[i].name, "RGB24") == 0) {
            sawRgb = true;
            EXPECT_FALSE(offered) << "the analog camera board has no colour format";
        }
        if (std::strcmp(info.items[i].name, "Y8") == 0) {
            EXPECT_TRUE(offered);
        }
    }
    EXPECT_TRUE(sawRgb);
    // The name is known but the board does not offer it, which gives LU_ERR_UNAVAILABLE; a name
    // outside the list gives LU_ERR_UNKNOWN_ITEM, as the connector test shows.
    EXPECT_EQ(LuSetParamStr(quarn, LU_PARAM_COLOR_FORMAT, "RGB24"), LU_ERR_UNAVAILABLE);
    EXPECT_EQ(LuSetParamStr(ferrox, LU_PARAM_COLOR_FORMAT, "RGB24"), LU_OK);

    // Elements of an indexed parameter are named after their number.
    ASSERT_EQ(LuGetParamInfo(ferrox, LU_PARAM_SIGNAL_ENABLE + 12, &info), LU_OK);
    EXPECT_STREQ(info.name, "SignalEnable:12");
    EXPECT_EQ(info.identifier, LU_PARAM_SIGNAL_ENABLE + 12);
    int32_t value = 0;
    // Names are matched without regard to case, and the element number after the colon is part of
    // the name.
    ASSERT_EQ(LuGetParamNmInt(ferrox, "signalenable:12", &value), LU_OK);
    EXPECT_EQ(value, LU_SIGNAL_DISABLED);
    ASSERT_EQ(LuSetParamNmStr(ferrox, "ColorFormat", "Y12"), LU_OK);
    EXPECT_EQ(GetInt(ferrox, LU_PARAM_COLOR_FORMAT), 3);
    EXPECT_EQ(LuSetParamNmInt(ferrox, "NoSuchThing", 1), LU_ERR_NOT_FOUND);

    // Every category a parameter names is an item of the category parameter.
    ASSERT_EQ(LuGetParamInfo(ferrox, LU_PARAM_CATEGORIES, &info), LU_OK);
    // The values are copied out first, so the callback below needs no further look at the item
    // list.
    std::set<intptr_t> categories;
    for (intptr_t i = 0; i < info.itemCount; ++i)
        categories.insert(info.items[i].value);
    // Carries the test's state through the context pointer, since a callback passed as a function
    // pointer cannot capture it.
    struct Check {
        std::set<intptr_t>* categories;
        std::set<std::string> missing;
    } check { &categories, {} };
    ASSERT_EQ(LuEnumerateParameters(
                  ferrox,
                  [](int32_t, const ParamInfo* p, void* c) {
                      auto* self = static_cast<Check*>(c);
                      if (!self->categories->count(p->category))
                          self->missing.insert(p->name);
                  },
                  &check),
        LU_OK);
    // One parameter stands in no listed category, so callers meet that case too.
    EXPECT_EQ(check.missing, std::set<std::string> { "WBO_Status" });
}

TEST_F(LibraryContract, EnumerationCallsBackForEveryParameterBeforeReturning)
{
    const LUHANDLE channel = NewChannel();
    // What the callback gathers: ids and indices in the order of the calls, and the thread it ran
    // on. The channel is kept here so that the callback can read from it.
    struct Seen {
        LUHANDLE channel;
        std::vector<uint32_t> ids;
        std::vector<int32_t> indices;
        int readsOk = 0;
        std::thread::id thread;
    } seen { channel, {}, {}, 0, {} };
    ASSERT_EQ(
        LuEnumerateParameters(
            channel,
            [](int32_t index, const ParamInfo* info, void* context) {
                auto* s = static_cast<Seen*>(context);
                s->ids.push_back(static_cast<uint32_t>(info->identifier));
                s->indices.push_back(index);
                s->thread = std::this_thread::get_id();
                // The callback may call the library: no lock is held.
                int32_t v = 0;
                // Only int parameters are read, as a read of another type would be refused. A
                // parameter that refuses its read is passed over without failing the test.
                if (info->type == LU_TYPE_INT && LuGetParamInt(s->channel, info->identifier, &v) == LU_OK)
                    ++s->readsOk;
            },
            &seen),
        LU_OK);
    // All of it happened before the call returned, on this thread.
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
    // The set holds each id once, so equal sizes mean that no id was reported twice.
    const std::set<uint32_t> ids(seen.ids.begin(), seen.ids.end());
    EXPECT_EQ(ids.size(), seen.ids.size()) << "each parameter once";
    for (uint32_t id : { LU_PARAM_INDEX, LU_PARAM_CONNECTOR, LU_PARAM_CAMERA_FILE, LU_PARAM_CHANNEL_STATE,
             LU_PARAM_SIGNAL_ENABLE + 1, LU_PARAM_SIGNAL_ENABLE + 12, LU_PARAM_COLOR_FORMAT, LU_PARAM_WIDTH,
             LU_PARAM_HEIGHT, LU_PARAM_RATE, LU_PARAM_BAYER_PHASE, LU_PARAM_IMAGE_LIST_MODE,
             LU_PARAM_IMAGE_LIST_X + 7, LU_PARAM_IMAGE_LIST_HEIGHT })
        EXPECT_TRUE(ids.count(id)) << std::hex << "0x" << id;
    // The index handed to the callback must count 0, 1, 2 and so on without gaps, in the order of
    // the calls.
    for (size_t i = 0; i < seen.indices.size(); ++i)
        EXPECT_EQ(seen.indices[i], static_cast<int32_t>(i));
    EXPECT_GT(seen.readsOk, 5);
}

// Uses no fixture, since comparing sizes and offsets makes no call that needs an open driver.
TEST(LibraryHeader, CClientsSeeTheSameRecords)
{
    EXPECT_EQ(LuSignalRecordSizeSeenFromC(), sizeof(LuSignalInfo));
    EXPECT_EQ(LuParamInfoSizeSeenFromC(), sizeof(ParamInfo));
    EXPECT_EQ(LuParamInfoIdentifierOffsetSeenFromC(), offsetof(ParamInfo, identifier));
    // Every field of the information block is as wide as a pointer.
    EXPECT_EQ(sizeof(ParamInfo) % sizeof(void*), 0u);
    // Offsets are counted in pointers: type is the third field, and flags at 11 pointers is the
    // twelfth, which is byte 88 where a pointer has 8 bytes.
    EXPECT_EQ(offsetof(ParamInfo, type), 2 * sizeof(void*));
    EXPECT_EQ(offsetof(ParamInfo, flags), 11 * sizeof(void*));
}

TEST_F(LibraryContract, SignalRecordKeepsItsLayoutOnTheSignalThread)
{
    const LUHANDLE channel = NewChannel();
    EnableSignals(channel, { 7 });
    Recorder recorder;
    struct Raw {
        int32_t signal;
        uint32_t info;
        uint32_t client;
    };
    // raw itself is not atomic. It is filled on the signal thread before this flag is set, so once
    // the test sees true it can read raw without a race.
    std::atomic<bool> rawSeen { false };
    Raw raw {};
    recorder.onSignal = [&](const LuSignalInfo& record) {
        // Read the words where a peer that knows only the offsets reads them.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
        // These offsets are fixed on purpose and not taken from offsetof: signal at byte 8, info
        // at 12, client at 16. A field moved in the header would still compile but fail here.
        std::memcpy(&raw.signal, bytes + 8, 4);
        std::memcpy(&raw.info, bytes + 12, 4);
        std::memcpy(&raw.client, bytes + 16, 4);
        rawSeen = true;
    };
    recorder.Register(channel);
    ASSERT_EQ(LuTestFireSignal(channel, 7, 0xDEADBEEFu), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(1));
    const auto entries = recorder.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].context, &recorder);
    EXPECT_EQ(entries[0].signal, 7);
    EXPECT_EQ(entries[0].info, 0xDEADBEEFu);
    EXPECT_EQ(entries[0].client, 0u);
    EXPECT_NE(entries[0].thread, std::this_thread::get_id());
    ASSERT_TRUE(rawSeen);
    EXPECT_EQ(raw.signal, 7);
    EXPECT_EQ(raw.info, 0xDEADBEEFu);

    // The last record can also be fetched by polling after the callback has had it. The fetch
    // consumes it, so the same call again finds none.
    LuSignalInfo last {};
    ASSERT_EQ(LuGetSignalInfo(channel, 7, &last), LU_OK);
    EXPECT_EQ(last.context, &recorder);
    EXPECT_EQ(last.info, 0xDEADBEEFu);
    EXPECT_EQ(LuGetSignalInfo(channel, 7, &last), LU_ERR_NO_SIGNAL) << "each record is taken once";
    EXPECT_EQ(LuGetSignalInfo(channel, 1, &last), LU_ERR_NO_SIGNAL);
    // Signal numbers end below LU_SIGNAL_COUNT, so the count itself is the first number past the
    // end.
    EXPECT_EQ(LuGetSignalInfo(channel, LU_SIGNAL_COUNT, &last), LU_ERR_PAST_END);
}

// Signal 11 is fired while disabled, then 10 is enabled and fired. Once 10 has arrived and the
// library is idle, a count of 1 shows that 11 called nobody, though its record with the value 5
// can still be fetched.
TEST_F(LibraryContract, DisabledSignalsKeepTheirRecordButCallNobody)
{
    const LUHANDLE channel = NewChannel();
    Recorder recorder;
    recorder.Register(channel);
    ASSERT_EQ(LuTestFireSignal(channel, 11, 5u), LU_OK);
    EnableSignals(channel, { 10 });
    ASSERT_EQ(LuTestFireSignal(channel, 10, 6u), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(1));
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    ASSERT_EQ(recorder.Count(), 1u);
    EXPECT_EQ(recorder.Entries()[0].signal, 10);
    LuSignalInfo last {};
    ASSERT_EQ(LuGetSignalInfo(channel, 11, &last), LU_OK);
    EXPECT_EQ(last.info, 5u);
}

// The board's signal arrives without any enabling step in this test, unlike a channel's. The
// configuration handle takes no callback at all.
TEST_F(LibraryContract, BoardsRaiseSignalsToo)
{
    Recorder recorder;
    recorder.Register(LU_BOARD_HANDLE_BASE + 1);
    ASSERT_EQ(LuTestFireSignal(LU_BOARD_HANDLE_BASE + 1, 3, 42u), LU_OK);
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.Entries()[0].info, 42u);
    EXPECT_EQ(
        LuRegisterCallback(LU_CONFIGURATION_HANDLE, &Recorder::Callback, &recorder), LU_ERR_NOT_SUPPORTED);
}

TEST_F(LibraryContract, UnsupportedEntryPointsSaySo)
{
    const LUHANDLE channel = NewChannel();
    LuSignalInfo record {};
    EXPECT_EQ(LuRegisterCallbackEx(channel, 1, &Recorder::Callback, nullptr, 0), LU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(LuWaitSignal(channel, 1, 10, &record), LU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(LuStartAcq(), LU_OK);
}

// The first callback is held until another thread has begun the delete. If LuDelete came back
// while that callback still ran, the callback would see deleteReturned set and record it in
// returnedEarly.
TEST_F(LibraryContract, DeleteReturnsOnlyOnceNoCallbackOfTheChannelRuns)
{
    const LUHANDLE channel = NewChannel();
    EnableSignals(channel, { 7 });
    std::atomic<bool> entered { false }, deleteCalled { false }, deleteReturned { false },
        returnedEarly { false };
    std::atomic<int> calls { 0 };
    // Declared after the flags and the counter, so it is destroyed before them and its lambda
    // never outlives what it refers to.
    Recorder recorder;
    recorder.onSignal = [&](const LuSignalInfo&) {
        ++calls;
        entered = true;
        // The wait has a time limit, so that a delete that never starts makes the test fail and
        // not hang.
        for (auto until = std::chrono::steady_clock::now() + kPatience;
             !deleteCalled && std::chrono::steady_clock::now() < until;)
            std::this_thread::yield();
        // Give a wrong LuDelete time to come back; a right one cannot.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (deleteReturned)
            returnedEarly = true;
    };
    recorder.Register(channel);
    // The first signal keeps the callback busy, so the others pile up behind it. Of the 20, 19 are
    // still waiting when the channel goes, and none of them may be delivered.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(LuTestFireSignal(channel, 7, static_cast<uint32_t>(i)), LU_OK);
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         !entered && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    ASSERT_TRUE(entered);
    // The two flags bracket the call: the first is set just before LuDelete and the second only
    // after it has returned. Their order is what the callback's check rests on.
    std::thread deleter([&] {
        deleteCalled = true;
        EXPECT_EQ(LuDelete(channel), LU_OK);
        deleteReturned = true;
    });
    deleter.join();
    EXPECT_FALSE(returnedEarly);
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    EXPECT_EQ(calls.load(), 1) << "signals queued before the delete are dropped with the channel";
}

// Within its own callback the delete cannot wait for that callback to end, or it would wait for
// itself. It must return LU_OK at once and let the running callback finish.
TEST_F(LibraryContract, DeleteFromTheChannelsOwnCallbackIsDeferred)
{
    const LUHANDLE channel = NewChannel();
    EnableSignals(channel, { 7 });
    // Results start at 1, which no status uses as the codes go down from LU_OK, so a callback that
    // never ran cannot pass for a success.
    std::atomic<LUSTATUS> status { 1 };
    std::atomic<LUSTATUS> readAfter { 1 };
    std::atomic<bool> secondQueued { false };
    Recorder recorder;
    recorder.onSignal = [&](const LuSignalInfo&) {
        // The second signal is queued behind this one when the channel goes.
        for (auto until = std::chrono::steady_clock::now() + kPatience;
             !secondQueued && std::chrono::steady_clock::now() < until;)
            std::this_thread::yield();
        status = LuDelete(channel);
        int32_t v = 0;
        // The handle is dead as soon as the delete returns, even though the callback of that
        // channel is still running.
        readAfter = LuGetParamInt(channel, LU_PARAM_WIDTH, &v);
    };
    recorder.Register(channel);
    ASSERT_EQ(LuTestFireSignal(channel, 7, 1), LU_OK);
    ASSERT_EQ(LuTestFireSignal(channel, 7, 2), LU_OK);
    // Set only after both signals are in the queue, so the delete is sure to have one left to
    // drop; the count of 1 below depends on it.
    secondQueued = true;
    ASSERT_TRUE(recorder.WaitFor(1));
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
    EXPECT_EQ(status.load(), LU_OK);
    EXPECT_EQ(readAfter.load(), LU_ERR_INVALID_HANDLE);
    EXPECT_EQ(recorder.Count(), 1u);
    EXPECT_EQ(LuCloseDriver(), LU_OK); // closing from outside a callback works
    ASSERT_EQ(LuOpenDriver(nullptr), LU_OK);
}

// The callback holds the signal thread until release is set, while the test's own thread changes
// width and state. A lock held during callbacks would stall these calls.
TEST_F(LibraryContract, SettersDoNotWaitForARunningCallback)
{
    const LUHANDLE channel = NewChannel();
    EnableSignals(channel, { 7 });
    std::atomic<bool> entered { false }, release { false };
    Recorder recorder;
    recorder.onSignal = [&](const LuSignalInfo&) {
        entered = true;
        for (auto until = std::chrono::steady_clock::now() + kPatience;
             !release && std::chrono::steady_clock::now() < until;)
            std::this_thread::yield();
    };
    recorder.Register(channel);
    ASSERT_EQ(LuTestFireSignal(channel, 7, 1), LU_OK);
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         !entered && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    ASSERT_TRUE(entered);
    // While the callback blocks, every setter and getter of the channel answers.
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_WIDTH, 320), LU_OK);
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_IDLE), LU_OK);
    EXPECT_EQ(GetInt(channel, LU_PARAM_WIDTH), 320);
    EXPECT_FALSE(release.load()) << "the callback is still running";
    // Lets the callback go, and the wait for idleness keeps the flags it refers to alive until it
    // is done.
    release = true;
    ASSERT_EQ(LuTestWaitIdle(20000), LU_OK);
}

// Opens are counted: only the close that matches the first open stops the driver. This test runs
// without the fixture, because one more open held outside would keep the count above zero.
TEST(DriverLifetime, OpensAndClosesRacingOnManyThreadsKeepTheCount)
{
    // Every thread opens and closes again and again, so that the driver keeps stopping
    // and starting under the others' calls.
    LuTestReset();
    const testsupport::ScopedEnv noBoardsFile("LUMAGRAB_BOARDS", nullptr);
    std::vector<std::thread> threads;
    // The threads count failures and the main thread checks the total after joining. A fatal
    // assertion within a thread would only leave that thread's function.
    std::atomic<int> failures { 0 };
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Four threads of 25 rounds make 100 opens and 100 closes. Each thread creates its
            // channel between its own open and close, so the driver must be up then, whatever the
            // others do.
            for (int i = 0; i < 25; ++i) {
                if (LuOpenDriver(nullptr) != LU_OK)
                    ++failures;
                LUHANDLE channel = 0;
                if (LuCreate(LU_CHANNEL_MODEL, &channel) != LU_OK || LuDelete(channel) != LU_OK)
                    ++failures;
                if (LuCloseDriver() != LU_OK)
                    ++failures;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // After equal numbers of opens and closes the driver must be closed; one close lost in a race
    // would leave the board count readable.
    int32_t count = 0;
    EXPECT_EQ(LuGetParamInt(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT, &count), LU_ERR_NOT_OPEN)
        << "as many closes as opens";
    ASSERT_EQ(LuOpenDriver(nullptr), LU_OK);
    LUHANDLE channel = 0;
    ASSERT_EQ(LuCreate(LU_CHANNEL_MODEL, &channel), LU_OK);
    Recorder recorder;
    recorder.Register(channel);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_SIGNAL_ENABLE + 7, LU_SIGNAL_ENABLED), LU_OK);
    ASSERT_EQ(LuTestFireSignal(channel, 7, 1), LU_OK);
    EXPECT_TRUE(recorder.WaitFor(1)) << "the signal thread runs again";
    EXPECT_EQ(LuCloseDriver(), LU_OK);
}

// Covers the scripting calls that other tests can build on: failures for a chosen entry point,
// handle and id, the call counters, and a refused open.
TEST_F(LibraryContract, ScriptedFailuresCountsAndOpenRefusal)
{
    const LUHANDLE channel = NewChannel();
    const uint32_t before = LuTestCallCount("LuGetParamInt");
    ASSERT_EQ(LuTestFailCall("LuGetParamInt", channel, LU_PARAM_WIDTH, LU_ERR_UNAVAILABLE, 1), LU_OK);
    int32_t v = 0;
    EXPECT_EQ(LuGetParamInt(channel, LU_PARAM_HEIGHT, &v), LU_OK) << "another id is not scripted";
    EXPECT_EQ(LuGetParamInt(channel, LU_PARAM_WIDTH, &v), LU_ERR_UNAVAILABLE);
    EXPECT_EQ(LuGetParamInt(channel, LU_PARAM_WIDTH, &v), LU_OK) << "once means once";
    // Three reads were made since the count was taken, one of the height and two of the width. The
    // refused one counts too.
    EXPECT_EQ(LuTestCallCount("LuGetParamInt"), before + 3);

    // The script names the id, yet it also catches calls by name, because "Width" stands for that
    // same id. "Height" passes, and the refused writes leave the width at 1024.
    ASSERT_EQ(LuTestFailCall("LuSetParamNmInt", LU_TEST_ANY, LU_PARAM_WIDTH, LU_ERR_REFUSED, LU_TEST_ALWAYS),
        LU_OK);
    EXPECT_EQ(LuSetParamNmInt(channel, "Width", 64), LU_ERR_REFUSED);
    EXPECT_EQ(LuSetParamNmInt(channel, "Width", 64), LU_ERR_REFUSED);
    EXPECT_EQ(LuSetParamNmInt(channel, "Height", 64), LU_OK);
    EXPECT_EQ(GetInt(channel, LU_PARAM_WIDTH), 1024);
    EXPECT_EQ(LuTestFailCall("LuNoSuchCall", LU_TEST_ANY, LU_TEST_ANY, LU_ERR_REFUSED, 1), LU_ERR_NOT_FOUND);

    // The driver is closed first so that the next open is a real start. The refusal then holds for
    // each open until it is lifted with LU_OK.
    ASSERT_EQ(LuCloseDriver(), LU_OK);
    ASSERT_EQ(LuTestRefuseOpen(LU_ERR_NO_RESOURCES), LU_OK);
    EXPECT_EQ(LuOpenDriver(nullptr), LU_ERR_NO_RESOURCES);
    EXPECT_EQ(LuOpenDriver(nullptr), LU_ERR_NO_RESOURCES);
    ASSERT_EQ(LuTestRefuseOpen(LU_OK), LU_OK);
    ASSERT_EQ(LuOpenDriver(nullptr), LU_OK);
    LuTestReset();
    EXPECT_EQ(LuTestCallCount("LuOpenDriver"), 0u);
}

// The hook gets each call made by id together with its result, including failures; its context
// pointer leads to the vector that collects them.
TEST_F(LibraryContract, TheCallHookSeesEveryCallByIdWithItsStatusUntilReset)
{
    const LUHANDLE channel = NewChannel();
    struct Call {
        std::string entry;
        LUHANDLE handle;
        uint32_t id;
        LUSTATUS status;
    };
    std::vector<Call> calls;
    LuTestSetCallHook(
        [](const char* entry, LUHANDLE handle, uint32_t id, LUSTATUS status, void* context) {
            static_cast<std::vector<Call>*>(context)->push_back({ entry, handle, id, status });
        },
        &calls);
    int32_t v = 0;
    ParamInfo info {};
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_WIDTH, 640), LU_OK);
    EXPECT_EQ(LuSetParamInt(channel, LU_PARAM_LUT_CONTRAST + 4, 1), LU_ERR_PAST_END);
    EXPECT_EQ(LuGetParamInt(channel, LU_PARAM_WIDTH, &v), LU_OK);
    EXPECT_EQ(LuGetParamInfo(channel, LU_PARAM_HEIGHT, &info), LU_OK);
    // Five calls are expected in all. Neither this scripting call nor the read by name further
    // down adds an entry.
    ASSERT_EQ(LuTestFailCall("LuGetParamFloat", channel, LU_PARAM_RATE, LU_ERR_REFUSED, 1), LU_OK);
    double rate = 0;
    EXPECT_EQ(LuGetParamFloat(channel, LU_PARAM_RATE, &rate), LU_ERR_REFUSED)
        << "scripted refusals are seen too";
    EXPECT_EQ(LuGetParamNmInt(channel, "Width", &v), LU_OK) << "calls by name are not reported";
    // Fatal on purpose: the loop below runs over calls.size() and indexes the expected list, which
    // has exactly five rows.
    ASSERT_EQ(calls.size(), 5u);
    const struct {
        const char* entry;
        uint32_t id;
        LUSTATUS status;
    } expected[] = {
        { "LuSetParamInt", LU_PARAM_WIDTH, LU_OK },
        { "LuSetParamInt", LU_PARAM_LUT_CONTRAST + 4, LU_ERR_PAST_END },
        { "LuGetParamInt", LU_PARAM_WIDTH, LU_OK },
        { "LuGetParamInfo", LU_PARAM_HEIGHT, LU_OK },
        { "LuGetParamFloat", LU_PARAM_RATE, LU_ERR_REFUSED },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].entry, expected[i].entry);
        EXPECT_EQ(calls[i].handle, channel);
        EXPECT_EQ(calls[i].id, expected[i].id);
        EXPECT_EQ(calls[i].status, expected[i].status);
    }

    LuTestReset();
    // The channel outlives the reset and still answers, so the unchanged count comes from the
    // missing hook and not from a failed call.
    EXPECT_EQ(LuGetParamInt(channel, LU_PARAM_WIDTH, &v), LU_OK);
    EXPECT_EQ(calls.size(), 5u) << "reset removes the hook";
    LuTestSetCallHook(nullptr, nullptr);
}

} // namespace
} // namespace lutest
