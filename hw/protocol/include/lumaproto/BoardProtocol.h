// The private I/O-control protocol of the board devices, shared by the drivers and
// their user-mode client: request codes, buffer layouts and each request's length
// rule. Fixed-width types and its own code arithmetic only: it includes nothing of
// either side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumaproto {

inline constexpr std::uint32_t kDeviceType = 0x22; // FILE_DEVICE_UNKNOWN
inline constexpr std::uint32_t kMethodBuffered = 0;
inline constexpr std::uint32_t kMethodInDirect = 1;
inline constexpr std::uint32_t kMethodOutDirect = 2;
inline constexpr std::uint32_t kMethodNeither = 3;

constexpr std::uint32_t Code(std::uint32_t function, std::uint32_t method = kMethodBuffered)
{
    return kDeviceType << 16 | function << 2 | method;
}
constexpr std::uint32_t FunctionOf(std::uint32_t code)
{
    return (code >> 2) & 0xFFF;
}
constexpr std::uint32_t MethodOf(std::uint32_t code)
{
    return code & 3;
}
constexpr std::uint32_t DeviceTypeOf(std::uint32_t code)
{
    return code >> 16;
}

// The two ranges of functions the dispatcher routes, one handler table each.
inline constexpr std::uint32_t kLowFirst = 0x800;
inline constexpr std::uint32_t kLowCount = 33; // 0x800 to 0x820
inline constexpr std::uint32_t kHighFirst = 0xC00;
inline constexpr std::uint32_t kHighCount = 27; // 0xC00 to 0xC1A

// Function numbers of the requests served.
enum Function : std::uint32_t {
    kReadBoardId = 0x800,
    kLockUserBuffer = 0x801,
    kReleaseDmaBuffer = 0x802,
    kRegisterEvent = 0x803,
    kReleaseEvent = 0x804,
    kPopSignal = 0x805,
    kSurfaceStatus = 0x806,
    kChannelBuffers = 0x807,
    kWriteEeprom = 0x809,
    kReadEeprom = 0x80A,
    kBuildDmaProgram = 0x80B,
    kReadRegister = 0x80C,
    kLoadFirmware = 0x80E,
    kPostSignal = 0x80F,
    kSetBoardVariant = 0x812,
    kGetPciIds = 0x814,
    kBuildRegionProgram = 0x81A,
    kCheckEvent = 0x81B,
    kChannelStatistics = 0x81C,
    kProgramFlash = 0x81D,
    kReadFlash = 0x81E,
    kAllocKernelBuffer = 0x81F,
    kQueryMapRegisters = 0x820,
    kWriteRegisterList = 0xC00,
    kBuildDmaProgram2 = 0xC01,
    kReleaseDmaProgram = 0xC02,
    kChannelSetup = 0xC03,
    kUnsupported4 = 0xC04,
    kUnsupported5 = 0xC05,
    kBoardWrite = 0xC06,
    kSerialInit = 0xC09,
    kSerialWrite = 0xC0A,
    kSerialRead = 0xC0B,
    kNotImplemented = 0xC0C,
    kReadRegisterBlock = 0xC0E,
    kWriteRegisterBlock = 0xC0F,
    kGetPciLocation = 0xC10,
    kSerialReset = 0xC11,
    kSelectProgramKind = 0xC12,
    kSetDescriptorLimit = 0xC13,
    kChannelCounter = 0xC14,
    kGetBoardStatus = 0xC17,
};

// Codes whose method the system fixes.
inline constexpr std::uint32_t kCodeLockUserBuffer = Code(kLockUserBuffer); // 0x222004
inline constexpr std::uint32_t kCodeAllocKernelBuffer = Code(kAllocKernelBuffer); // 0x22207C
inline constexpr std::uint32_t kCodeWriteEeprom = Code(kWriteEeprom, kMethodOutDirect); // 0x222026
inline constexpr std::uint32_t kCodeReadEeprom = Code(kReadEeprom, kMethodInDirect); // 0x222029
inline constexpr std::uint32_t kCodeSerialInit = Code(kSerialInit); // 0x223024
inline constexpr std::uint32_t kCodeSerialWrite = Code(kSerialWrite, kMethodOutDirect); // 0x22302A
inline constexpr std::uint32_t kCodeSerialRead = Code(kSerialRead, kMethodInDirect); // 0x22302D
// Sent to a serial port device, not to the board (where function 0xC00 is
// kWriteRegisterList): the port answers in 4 bytes the Camera Link rate bits it runs,
// bit 0 = 9600 up to bit 5 = 230400.
inline constexpr std::uint32_t kCodeSerialBaudMask = Code(0xC00); // 0x223000

// NTSTATUS values the rules answer (numbers, as the wire carries them).
inline constexpr std::uint32_t kStatusSuccess = 0x00000000;
inline constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001;
inline constexpr std::uint32_t kStatusNotImplemented = 0xC0000002;
inline constexpr std::uint32_t kStatusInvalidParameter = 0xC000000D;

// ---------------------------------------------------------------- layouts
// All fields little-endian; offsets checked below. Handlers read them by byte copy.

// A layout read from a request's buffer, or written to it, by bytes: the buffer need
// not be aligned, and its length was checked by the request's rule.
template <class Layout> Layout ReadLayout(const void* in)
{
    Layout layout;
    std::memcpy(&layout, in, sizeof layout);
    return layout;
}
template <class Layout> void WriteLayout(void* out, const Layout& layout)
{
    std::memcpy(out, &layout, sizeof layout);
}

struct IndexIn { // 0x802, 0x804, 0x805, 0x81B: a buffer's or a signal queue's index
    std::uint32_t index;
};
static_assert(sizeof(IndexIn) == 4);

struct LockUserBufferIn { // 0x801
    std::uint64_t address;
    std::uint32_t length;
    std::uint32_t reserved;
};
static_assert(offsetof(LockUserBufferIn, address) == 0 && offsetof(LockUserBufferIn, length) == 8);
static_assert(sizeof(LockUserBufferIn) == 16);

struct BufferIndexOut { // 0x801, 0x803: the index of the buffer or signal queue made
    std::uint32_t index;
};
static_assert(sizeof(BufferIndexOut) == 4);

struct RegisterEventIn { // 0x803
    std::uint64_t event;
};
static_assert(sizeof(RegisterEventIn) == 8);

struct SignalRecordOut { // 0x805
    std::uint32_t signal;
    std::uint32_t value;
    std::uint32_t extra;
};
static_assert(offsetof(SignalRecordOut, value) == 4 && offsetof(SignalRecordOut, extra) == 8);
static_assert(sizeof(SignalRecordOut) == 12);

struct PostSignalIn { // 0x80F
    std::uint32_t operation; // 0: per channel, 1: every queue
    std::uint32_t signal;
    std::uint32_t value;
    std::uint32_t extra;
    std::uint32_t channelMask;
};
static_assert(offsetof(PostSignalIn, signal) == 4 && offsetof(PostSignalIn, value) == 8);
static_assert(offsetof(PostSignalIn, extra) == 12 && offsetof(PostSignalIn, channelMask) == 16);
static_assert(sizeof(PostSignalIn) == 20);

struct AllocKernelBufferIn { // 0x81F
    std::uint32_t size;
    std::uint32_t reserved;
};
static_assert(sizeof(AllocKernelBufferIn) == 8);

struct AllocKernelBufferOut { // 0x81F
    std::uint64_t address;
    std::uint32_t index;
    std::uint32_t reserved;
};
static_assert(offsetof(AllocKernelBufferOut, index) == 8 && sizeof(AllocKernelBufferOut) == 16);

struct PciIdsOut { // 0x814
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t subsystemVendorId = 0;
    std::uint32_t subsystemId = 0;
    std::uint32_t revision = 0;
};
static_assert(offsetof(PciIdsOut, subsystemId) == 12 && sizeof(PciIdsOut) == 20);

struct PciLocationOut { // 0xC10
    std::uint32_t bus = 0;
    std::uint32_t location = 0; // device << 3 | function
};
static_assert(sizeof(PciLocationOut) == 8);

struct QueryMapRegistersOut { // 0x820
    std::uint32_t manyRegisters;
};
static_assert(sizeof(QueryMapRegistersOut) == 4);

// 0x806: one surface record of the table the channels fill.
enum SurfaceCommand : std::uint32_t {
    kSurfaceReset = 0, // state := value, stamps, tag, counter and sequence cleared
    kSurfaceSetState = 1, // state := value, unless the surface is running
    kSurfaceReadState = 2, // 4 bytes out
    kSurfaceReadCounter = 3, // 4 bytes out: the transfer counter at its end
    kSurfaceReadSequence = 5, // 4 bytes out
    kSurfaceReadStamp = 7, // 8 bytes out: the second time stamp
};
struct SurfaceStatusIn {
    std::uint32_t command = 0; // SurfaceCommand
    std::uint32_t surface = 0; // 0..4095
    std::uint32_t reserved = 0;
    std::uint32_t value = 0;
};
static_assert(offsetof(SurfaceStatusIn, surface) == 4 && offsetof(SurfaceStatusIn, value) == 12);
static_assert(sizeof(SurfaceStatusIn) == 16);

// A surface's state as 0x806 reads and sets it.
enum SurfaceStateValue : std::uint32_t {
    kStateFree = 0,
    kStateRunning = 1,
    kStateFilled = 2,
    kStateHeld = 3, // by consumer 1, until it gives it back
};

// 0x807: choose the next surface, hand a consumer a filled one, take it back, or set
// the channel's buffer flags.
enum BufferOperation : std::uint32_t {
    kBufferSelect = 0, // run the surface at `position` next (-1: the fallback)
    kBufferNewest = 3, // the newest delivered surface newer than `stamp`
    kBufferOldest = 4, // the oldest delivered surface newer than `stamp`
    kBufferGiveBack = 5, // the consumer is done with the surface at `position`
    kBufferSetFlags = 6, // bufferFlags below
};
// Buffer flags: which consumers' give-backs free a filled surface, which consumers'
// deliveries recycle older ones, and whether a full list overwrites its oldest.
inline constexpr std::uint32_t kBufferFlagRelease2 = 1u << 0;
inline constexpr std::uint32_t kBufferFlagRelease1 = 1u << 1;
inline constexpr std::uint32_t kBufferFlagRecycle2 = 1u << 2;
inline constexpr std::uint32_t kBufferFlagRecycle1 = 1u << 3;
inline constexpr std::uint32_t kBufferFlagOverwrite = 1u << 4;
inline constexpr std::uint32_t kBufferFlagOverwriteTwo = 1u << 5; // only with two filled
inline constexpr std::uint32_t kBufferFlagDiscardErrors = 1u << 6;
struct ChannelBuffersIn {
    std::int64_t stamp = 0;
    std::uint32_t operation = 0; // BufferOperation
    std::uint32_t channel = 0;
    std::uint32_t reserved = 0;
    std::int32_t position = 0;
    std::uint32_t consumer = 0; // 1 or 2
    std::uint32_t bufferFlags = 0; // kBufferSetFlags only
};
static_assert(offsetof(ChannelBuffersIn, operation) == 8 && offsetof(ChannelBuffersIn, channel) == 12);
static_assert(offsetof(ChannelBuffersIn, position) == 20 && offsetof(ChannelBuffersIn, consumer) == 24);
static_assert(offsetof(ChannelBuffersIn, bufferFlags) == 28 && sizeof(ChannelBuffersIn) == 32);
struct ChannelBuffersOut { // kBufferNewest and kBufferOldest
    std::int64_t stamp = 0; // 0 when none was found
    std::int32_t position = 0; // -1 when none was found
    std::uint32_t last = 0; // 1: no other newer surface is waiting
};
static_assert(offsetof(ChannelBuffersOut, position) == 8 && offsetof(ChannelBuffersOut, last) == 12);
static_assert(sizeof(ChannelBuffersOut) == 16);

// 0xC03: arm a channel over a list of programs, stop it, connect or disconnect an
// event source, or give it a signal queue. The header; `count` program indexes
// (int32 each) follow it.
enum ChannelOperation : std::uint32_t {
    kChannelArm = 0,
    kChannelStop = 1,
    kChannelConnect = 2,
    kChannelDisconnect = 3,
    kChannelSetQueue = 6,
};
struct ChannelSetupIn {
    std::uint32_t operation = 0; // ChannelOperation
    std::uint32_t channel = 0;
    std::uint32_t queue = 0; // the signal queue, 0..64
    std::uint32_t start = 0; // the list position that runs first
    std::int32_t fallback = -1; // a program index, -1 for none
    std::uint32_t tag = 0; // stamped on every surface the channel fills
    std::uint32_t bufferFlags = 0; // kBufferFlag...
    std::int32_t timeOut = -1; // milliseconds from a frame's start, -1 for none
    std::uint32_t eventBit = 0; // 0..7
    std::uint32_t source = 0; // kChannelConnect and kChannelDisconnect
    std::uint32_t count = 0; // program indexes that follow
    std::uint32_t reserved = 0;
};
static_assert(offsetof(ChannelSetupIn, queue) == 8 && offsetof(ChannelSetupIn, fallback) == 16);
static_assert(offsetof(ChannelSetupIn, tag) == 20 && offsetof(ChannelSetupIn, timeOut) == 28);
static_assert(offsetof(ChannelSetupIn, eventBit) == 32 && offsetof(ChannelSetupIn, source) == 36);
static_assert(offsetof(ChannelSetupIn, count) == 40 && sizeof(ChannelSetupIn) == 48);

struct ChannelIn { // 0x81C
    std::uint32_t channel = 0;
};
static_assert(sizeof(ChannelIn) == 4);
struct ChannelStatisticsOut { // 0x81C: what the board's frame-end hook measured
    std::uint32_t values[3] = {};
};
static_assert(sizeof(ChannelStatisticsOut) == 12);
struct ChannelCounterIn { // 0xC14
    std::uint32_t channel = 0;
    std::uint32_t reserved[2] = {};
};
static_assert(sizeof(ChannelCounterIn) == 12);
struct ChannelCounterOut { // 0xC14
    std::uint32_t lines = 0; // the transfer counter in lines of the first program
};
static_assert(sizeof(ChannelCounterOut) == 4);

// ---------------------------------------------------------------- length rules
// What a request's buffers must hold before its handler looks at anything else;
// requests that fail the rule answer `status` and change nothing.
struct LengthRule {
    std::uint32_t function = 0;
    std::uint32_t minIn = 0;
    std::uint32_t minOut = 0;
    std::uint32_t status = kStatusUnsuccessful;
    std::uint32_t methods = 0x7; // bit m: method m accepted (method 3 never is)
    // A minimum that grows with a count n (u32 at countOffset of the input):
    // minIn + perCount * (n - 1), or minIn alone when n is 0 and zeroCountIsBase.
    std::uint32_t countOffset = 0;
    std::uint32_t perCount = 0;
    bool zeroCountIsBase = false;
    bool inWords = false; // the input's length is a non-zero multiple of 4
    bool outWords = false; // the output's length is a multiple of 4
    bool noCheck = false; // answers without looking at its buffers
};

inline constexpr std::uint32_t kBufferedOnly = 1u << kMethodBuffered;

// A family's length rules: a row per request code, looked up like the dispatcher's
// tables (every request looks its rule up). A function without a row is not checked.
struct RuleTable {
    LengthRule rows[kLowCount + kHighCount] {};
    std::uint32_t count = 0;
    std::uint8_t low[kLowCount] {}; // row of each function, kNoRow for none
    std::uint8_t high[kHighCount] {};

    static constexpr std::uint8_t kNoRow = 0xFF;

    // The rule of a function, or null when the family gives none.
    constexpr const LengthRule* Find(std::uint32_t function) const
    {
        std::uint8_t row = kNoRow;
        if (function >= kLowFirst && function < kLowFirst + kLowCount)
            row = low[function - kLowFirst];
        else if (function >= kHighFirst && function < kHighFirst + kHighCount)
            row = high[function - kHighFirst];
        return row == kNoRow ? nullptr : &rows[row];
    }
    constexpr const LengthRule* begin() const { return rows; }
    constexpr const LengthRule* end() const { return rows + count; }
};

namespace detail {
constexpr RuleTable EmptyRuleTable()
{
    RuleTable table {};
    for (auto& slot : table.low)
        slot = RuleTable::kNoRow;
    for (auto& slot : table.high)
        slot = RuleTable::kNoRow;
    return table;
}
// Adds a row, or replaces the row the function has.
constexpr void AddRule(RuleTable& table, const LengthRule& rule)
{
    std::uint8_t* slot = nullptr;
    if (rule.function >= kLowFirst && rule.function < kLowFirst + kLowCount)
        slot = &table.low[rule.function - kLowFirst];
    else if (rule.function >= kHighFirst && rule.function < kHighFirst + kHighCount)
        slot = &table.high[rule.function - kHighFirst];
    else
        throw "a length rule names a function outside the dispatcher's ranges";
    if (*slot == RuleTable::kNoRow)
        *slot = static_cast<std::uint8_t>(table.count++);
    table.rows[*slot] = rule;
}
} // namespace detail

// A family's table from its rows; a row outside the dispatcher's two ranges does not
// compile.
template <std::size_t N> constexpr RuleTable MakeRuleTable(const LengthRule (&rows)[N])
{
    RuleTable table = detail::EmptyRuleTable();
    for (const LengthRule& rule : rows)
        detail::AddRule(table, rule);
    return table;
}
// The same from two lists, the second's row replacing the first's for one function:
// a family that answers another's requests and some of its own.
template <std::size_t N, std::size_t M>
constexpr RuleTable MakeRuleTable(const LengthRule (&rows)[N], const LengthRule (&more)[M])
{
    RuleTable table = MakeRuleTable(rows);
    for (const LengthRule& rule : more)
        detail::AddRule(table, rule);
    return table;
}

// Whether the request's method may carry it; a request by another method is not
// served (STATUS_INVALID_PARAMETER).
constexpr bool MethodAccepted(const LengthRule& rule, std::uint32_t method)
{
    return method <= kMethodOutDirect && (rule.methods & (1u << method)) != 0;
}

// Whether the buffers satisfy the rule. `in` holds `inLength` bytes (or is null when
// that is 0). Sizes are computed in 64 bits: a huge count never wraps to a small one.
constexpr bool LengthsFit(
    const LengthRule& rule, const std::uint8_t* in, std::uint32_t inLength, std::uint32_t outLength)
{
    if (rule.noCheck)
        return true;
    if (outLength < rule.minOut || inLength < rule.minIn)
        return false;
    if (rule.inWords && (inLength == 0 || inLength % 4 != 0))
        return false;
    if (rule.outWords && outLength % 4 != 0)
        return false;
    if (rule.perCount != 0) {
        if (in == nullptr || inLength < rule.countOffset + 4)
            return false;
        const std::uint64_t n = static_cast<std::uint64_t>(in[rule.countOffset])
            | static_cast<std::uint64_t>(in[rule.countOffset + 1]) << 8
            | static_cast<std::uint64_t>(in[rule.countOffset + 2]) << 16
            | static_cast<std::uint64_t>(in[rule.countOffset + 3]) << 24;
        if (n == 0 && !rule.zeroCountIsBase)
            return false;
        const std::uint64_t needed = n == 0 ? rule.minIn : rule.minIn + rule.perCount * (n - 1);
        if (inLength < needed)
            return false;
    }
    return true;
}

} // namespace lumaproto
