// A PSoC as its in-system programming port shows it: reset, data and clock pins; the
// protocol's vectors decoded by table as the bits arrive on rising clock edges; the
// silicon id, a 64-byte RAM buffer, flash blocks, security bytes and the flash
// checksum; busy for a count of data reads after each vector that is polled. The
// running part's firmware id is the u32 at ISSP_FIRMWARE_ID_OFFSET of its flash.
// Not thread-safe: the board calls it under its lock.
#pragma once

#include <chips/IsspRegisters.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simchips {

class PsocIssp {
public:
    static constexpr std::uint32_t kBlockBytes = issp::ISSP_BLOCK_BYTES;
    static constexpr std::uint32_t kFirmwareIdOffset = issp::ISSP_FIRMWARE_ID_OFFSET;

    explicit PsocIssp(std::uint32_t blocks = 256);

    // The port from the host's side: one write of the pin register, one read of it.
    void WritePins(std::uint32_t value);
    bool DataLevel();

    // Flash, security and the firmware id of the running part (none while it is held
    // in reset, being programmed, or blank).
    const std::vector<std::uint8_t>& Flash() const { return flash_; }
    // Sets the flash from the start (the rest 0); all zeros is a blank part.
    void SetFlash(const std::vector<std::uint8_t>& bytes);
    const std::array<std::uint8_t, kBlockBytes>& Security() const { return security_; }
    std::optional<std::uint32_t> FirmwareId() const;
    std::uint16_t FlashChecksum() const;

    // What the part decoded, in order: "init-1", "init-2", "init-3", "id-setup",
    // "read-id", "erase", "program N", "verify N", "secure", "checksum-setup",
    // "read-checksum", "set-bank N"; each "reset" of the part; "garbage" for bits no
    // vector starts with.
    const std::vector<std::string>& Commands() const { return commands_; }
    void ClearCommands() { commands_.clear(); }
    // Pin writes seen since the last clear: the port's traffic.
    std::uint64_t PinWrites() const { return pinWrites_; }
    void ClearPinWrites() { pinWrites_ = 0; }

    // Fault knobs: the two silicon-id bytes; a block whose programming leaves its first
    // byte wrong (-1 none); reads a polled vector stays busy; a part that never ends
    // its busy time.
    void SetSiliconId(std::uint8_t first, std::uint8_t second) { siliconId_ = { first, second }; }
    void SetMismatchBlock(int block) { mismatchBlock_ = block; }
    void SetBusyReads(std::uint32_t reads) { busyReads_ = reads; }
    void SetNeverReady(bool on) { neverReady_ = on; }

private:
    enum class Element : std::uint8_t { Fixed, Address, DataIn, Turn, DataOut };
    struct Piece {
        Element element;
        std::vector<bool> bits {}; // Fixed
        unsigned width = 0; // Address, DataIn, DataOut
    };
    enum class Action : std::uint8_t {
        Init1,
        Init2,
        Init3,
        IdSetup,
        Erase,
        ProgramBlock,
        VerifySetup,
        Secure,
        ChecksumSetup,
        ChecksumSetupBanked,
        ReadByte,
        WriteByte,
        SetBlock,
        SetBank,
        ReadId,
        ReadChecksum,
    };
    struct Row {
        Action action;
        bool polled;
        std::vector<Piece> pieces;
    };
    // Every piece takes one clock per bit, so the rows still matching a vector all stand
    // at the same clock: the decoder keeps them as a mask and the table says, per clock,
    // which rows take a 0, a 1 or a released line there.
    struct Step {
        std::uint32_t zero = 0;
        std::uint32_t one = 0;
        std::uint32_t released = 0;
        std::uint32_t out = 0; // rows driving an output bit on this clock
        std::uint32_t ends = 0; // rows whose vector ends with this clock
    };
    struct Slot {
        std::uint8_t bit = 0; // within a DataOut piece, the most significant first
        std::uint8_t outputs = 0; // DataOut pieces begun up to this one
    };
    struct Field {
        std::uint32_t start = 0;
        unsigned width = 0;
    };
    struct Decoded {
        std::vector<Slot> slots; // per clock of the row's vector
        std::vector<Field> fields; // its address and data fields, in order
    };
    static constexpr unsigned kMaxRows = 32;

    void OnRisingEdge();
    void Decode(int bit); // 0, 1 or -1 for a released line
    void BuildSteps();
    // The first `count` fields `row` took by the current clock.
    std::array<std::uint32_t, 2> FieldsOf(std::size_t row, std::uint32_t clocks) const;
    bool OutputBit(std::size_t row, std::uint32_t clock) const;
    void Execute(const Row& row, const std::array<std::uint32_t, 2>& fields);
    void ResetDecoder();

    std::vector<Row> rows_;
    std::vector<Step> steps_; // per clock since the vector's first bit
    std::vector<Decoded> decoded_; // per row
    std::uint32_t allRows_ = 0;
    std::uint32_t live_ = 0; // rows still matching the vector being clocked in
    std::uint32_t clock_ = 0; // its clocks so far
    std::vector<std::uint8_t> heard_; // its bits so far, one per clock
    std::vector<std::uint8_t> flash_;
    std::array<std::uint8_t, kBlockBytes> ram_ {};
    std::array<std::uint8_t, kBlockBytes> security_ {};
    std::array<std::uint8_t, 2> siliconId_ { 0x00, 0x34 };
    std::vector<std::string> commands_;
    std::uint32_t block_ = 0;
    std::uint16_t checksum_ = 0;
    // Pins: 0 released, 1 low, 2 high.
    int reset_ = 0;
    int sdata_ = 0;
    int sclk_ = 0;
    bool output_ = false; // what the part drives on a released data line
    bool awaitingPoll_ = false; // a polled vector ended: the next released clock starts the busy time
    std::uint32_t busyLeft_ = 0;
    std::uint32_t busyReads_ = 3;
    bool neverReady_ = false;
    bool programming_ = false;
    bool heldInReset_ = false;
    bool blank_ = true;
    int mismatchBlock_ = -1;
    std::uint64_t pinWrites_ = 0;
};

} // namespace simchips
