// The private I/O-control protocol of the board devices, shared by the drivers and
// their user-mode client: request codes, buffer layouts and each request's length
// rule. Fixed-width types and its own code arithmetic only: it includes nothing of
// either side.
#pragma once

#include <cstddef>
#include <cstdint>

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

struct LockUserBufferIn { // 0x801
    std::uint64_t address;
    std::uint32_t length;
    std::uint32_t reserved;
};
static_assert(offsetof(LockUserBufferIn, address) == 0 && offsetof(LockUserBufferIn, length) == 8);
static_assert(sizeof(LockUserBufferIn) == 16);

struct BufferIndexOut { // 0x801, 0x803 and the index inputs of 0x802, 0x804, 0x805, 0x81B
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

struct QueryMapRegistersOut { // 0x820
    std::uint32_t manyRegisters;
};
static_assert(sizeof(QueryMapRegistersOut) == 4);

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
consteval RuleTable EmptyRuleTable()
{
    RuleTable table {};
    for (auto& slot : table.low)
        slot = RuleTable::kNoRow;
    for (auto& slot : table.high)
        slot = RuleTable::kNoRow;
    return table;
}
// Adds a row, or replaces the row the function has.
consteval void AddRule(RuleTable& table, const LengthRule& rule)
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
template <std::size_t N> consteval RuleTable MakeRuleTable(const LengthRule (&rows)[N])
{
    RuleTable table = detail::EmptyRuleTable();
    for (const LengthRule& rule : rows)
        detail::AddRule(table, rule);
    return table;
}
// The same from two lists, the second's row replacing the first's for one function:
// a family that answers another's requests and some of its own.
template <std::size_t N, std::size_t M>
consteval RuleTable MakeRuleTable(const LengthRule (&rows)[N], const LengthRule (&more)[M])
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
