// The PSoC's programming port, decoded by table.
#include "simchips/PsocIssp.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace simchips {
namespace {

// Unpacks upper-case hex digits, highest bit first, and stops at count bits even inside a digit:
// "CA" with a count of 6 gives 110010.
std::vector<bool> BitsOfHex(const char* hex, unsigned count)
{
    std::vector<bool> bits;
    for (; *hex != 0 && bits.size() < count; ++hex) {
        const char c = *hex;
        const unsigned v = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'A' + 10);
        for (int b = 3; b >= 0 && bits.size() < count; --b)
            bits.push_back(((v >> b) & 1) != 0);
    }
    return bits;
}

} // namespace

// Builds the table of vectors that the decoder recognises. Table order matters: if two rows end on
// the same clock the earlier one runs, and if two drive an output bit the later one does. A row
// whose bits open a longer row also hides that longer one, since decoding stops at the first
// complete vector.
PsocIssp::PsocIssp(std::uint32_t blocks)
    : flash_(static_cast<std::size_t>(blocks) * kBlockBytes, 0)
{
    const auto vector = [](const char* hex, unsigned count) {
        return std::vector<Piece> { { Element::Fixed, BitsOfHex(hex, count) } };
    };
    // A short vector as text: '0'/'1' runs, "A6" address, "D8" data in, "Z" a turnaround
    // clock, "O8" data out.
    const auto pattern = [](const char* text) {
        std::vector<Piece> pieces;
        for (const char* c = text; *c != 0; ++c) {
            if (*c == '0' || *c == '1') {
                // A run of digits is gathered into one fixed piece; a new one begins only after
                // another kind of element.
                if (pieces.empty() || pieces.back().element != Element::Fixed)
                    pieces.push_back({ Element::Fixed, {} });
                pieces.back().bits.push_back(*c == '1');
            } else if (*c == 'Z') {
                pieces.push_back({ Element::Turn, {}, 1 });
            } else if (*c == 'A' || *c == 'D' || *c == 'O') {
                const Element e = *c == 'A' ? Element::Address
                    : *c == 'D'             ? Element::DataIn
                                            : Element::DataOut;
                // The width is the single digit after the letter, which the extra step then skips.
                // "10110A6ZO8Z1" thus takes 5 + 6 + 1 + 8 + 1 + 1 = 22 clocks.
                pieces.push_back({ e, {}, static_cast<unsigned>(c[1] - '0') });
                ++c;
            }
        }
        return pieces;
    };
    // The flag after the action is polled: it says that the part shows itself busy after this
    // vector, see OnRisingEdge.
    rows_ = {
        { Action::Init1, true,
            vector(
                "CA0000000000000000000000000000000DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481F7804FDF00"
                "1F7F897",
                396) },
        { Action::Init2, true,
            vector("DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481E7D00FDE00DF7C007DFE25C", 286) },
        { Action::Init3, false,
            vector(
                "DEE01F7A01FDEA01F7B047DF0A3F7CFC7DF461F7F8970000037B807DE807F7A807DEC11F7C307DF3D5F7D187DEE2"
                "1F7F8970000037B807DE807F7A807DEC11F7C28FDF3F3F7D187DFE25C00000DEE01F7A01FDEA01F7B047DF0C1F7"
                "CF47DF461F7B887DFE25C00000",
                836) },
        { Action::Init3, false,
            vector(
                "DEE01F7A01FDEA01F7B047DF0A3F7CFE7DF461F7F8970000037B807DE807F7A807DEC11F7C307DF3D5F7D187DEE2"
                "1F7F8970000037B807DE807F7A807DEC11F7C28FDF3FBF7D187DFE25C00000DEE01F7A01FDEA01F7B047DF0C1F7"
                "CF47DF461F7B887DFE25C00000",
                836) },
        { Action::IdSetup, true,
            vector(
                "DEE21F70017DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481E7D007DE00DF7C007DFE25C", 330) },
        { Action::Erase, true,
            vector("9F82BE7F2B7DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481F7802FDF001F7F897", 308) },
        { Action::ProgramBlock, true,
            vector("9F8A9E7F2B7DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481F78017DF001F7F897", 308) },
        { Action::VerifySetup, true,
            vector("DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481F7800FDF001F7F897", 264) },
        { Action::Secure, true,
            vector("9F8A9E7F2B7DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481F78027DF001F7F897", 308) },
        { Action::ChecksumSetup, true,
            vector("DEE01F7B0079F075E7C81FDEA01F7A01F9F701F7C987DF481E7D207DE00FF7C007DFE25C", 286) },
        { Action::ChecksumSetupBanked, true,
            vector("DEE01F7B0079F075E7C81FDEA01F7A01F9F601F7C987DF481E7D407DE00FF7C007DFE25C", 286) },
        { Action::ReadByte, false, pattern("10110A6ZO8Z1") },
        { Action::WriteByte, false, pattern("10010A6D8111") },
        { Action::SetBlock, false, pattern("10011111010D8111") },
        { Action::SetBank, false,
            pattern("110111101110001000011111011111010000000D21111101111011100000000111") },
        { Action::ReadId, false, pattern("10111111000ZO8Z110111111001ZO8Z1") },
        { Action::ReadChecksum, false, pattern("10111111001ZO8Z110111111000ZO8Z1") },
    };
    BuildSteps();
}

// Turns the rows into one set of masks per clock, with bit r standing for row r, so that Decode
// can test every row at once with a few bit operations. It must run again whenever rows_ changes.
void PsocIssp::BuildSteps()
{
    static_assert(kMaxRows == 32, "the rows are a 32-bit mask");
    if (rows_.size() > kMaxRows)
        throw std::logic_error("more vectors than the decoder's mask holds");
    decoded_.assign(rows_.size(), {});
    steps_.clear();
    allRows_ = 0;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const std::uint32_t mask = 1u << r;
        allRows_ |= mask;
        Decoded& decoded = decoded_[r];
        std::uint8_t outputs = 0;
        for (const Piece& piece : rows_[r].pieces) {
            const unsigned width
                = piece.element == Element::Fixed ? static_cast<unsigned>(piece.bits.size()) : piece.width;
            // Records where the field starts in clocks, so FieldsOf can later pick its bits out of
            // heard_.
            if (piece.element == Element::Address || piece.element == Element::DataIn)
                decoded.fields.push_back({ static_cast<std::uint32_t>(decoded.slots.size()), width });
            // Counted before the slots are added, so the slots of a row's first output byte carry
            // 1 and those of the second carry 2.
            if (piece.element == Element::DataOut)
                ++outputs;
            for (unsigned b = 0; b < width; ++b) {
                const std::size_t clock = decoded.slots.size();
                if (steps_.size() <= clock)
                    steps_.resize(clock + 1);
                Step& step = steps_[clock];
                switch (piece.element) {
                // A fixed bit keeps the row alive on one level only. No released mask is set, so a
                // released line drops the row here.
                case Element::Fixed:
                    (piece.bits[b] ? step.one : step.zero) |= mask;
                    break;
                case Element::Address:
                case Element::DataIn:
                    // Either level is accepted for a field bit, but the host has to drive it.
                    step.zero |= mask;
                    step.one |= mask;
                    break;
                case Element::DataOut:
                    // The fall-through adds the turnaround masks: while the part drives the line,
                    // the row survives whatever the host does with its pin.
                    step.out |= mask;
                    [[fallthrough]];
                case Element::Turn:
                    step.zero |= mask;
                    step.one |= mask;
                    step.released |= mask;
                    break;
                }
                decoded.slots.push_back({ static_cast<std::uint8_t>(b), outputs });
            }
        }
        if (!decoded.slots.empty())
            steps_[decoded.slots.size() - 1].ends |= mask;
    }
    // Sized to the longest row, as are the steps, so clock_ can index both.
    heard_.assign(steps_.size(), 0);
}

// The image is cut to the size of the flash, and the rest is filled with zeros when it is shorter.
void PsocIssp::SetFlash(const std::vector<std::uint8_t>& bytes)
{
    std::fill(flash_.begin(), flash_.end(), 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), flash_.size()), flash_.begin());
    // A part of nothing but zeros has no firmware to run.
    blank_ = std::all_of(flash_.begin(), flash_.end(), [](std::uint8_t b) { return b == 0; });
}

// Gives the little-endian id only while firmware could be running: out of reset, not in
// programming mode, and with a flash that isn't blank and is large enough to hold the id.
std::optional<std::uint32_t> PsocIssp::FirmwareId() const
{
    if (heldInReset_ || programming_ || blank_ || flash_.size() < kFirmwareIdOffset + 4)
        return std::nullopt;
    std::uint32_t id = 0;
    for (int i = 3; i >= 0; --i)
        id = id << 8 | flash_[kFirmwareIdOffset + static_cast<unsigned>(i)];
    return id;
}

std::uint16_t PsocIssp::FlashChecksum() const
{
    std::uint32_t sum = 0;
    for (std::uint8_t b : flash_)
        sum += b;
    // Keeps the low 16 bits, so a byte sum of 0x12345 gives 0x2345.
    return static_cast<std::uint16_t>(sum);
}

// Each line has a two-bit field: 1 drives low, 2 drives high, 3 releases it and 0 keeps the old
// state, while the members hold 1, 2 or 0 for released. Writing 0x90000 sets data high and clock
// low, and 0xA0000 then raises the clock with data still high, which clocks in a one.
void PsocIssp::WritePins(std::uint32_t value)
{
    ++pinWrites_;
    const auto level = [](std::uint32_t field, int old) {
        switch (field) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
            return 0;
        default:
            return old;
        }
    };
    const int reset = level((value >> 20) & 3, reset_);
    const int sdata = level((value >> 18) & 3, sdata_);
    const int sclk = level((value >> 16) & 3, sclk_);
    // Entering reset also leaves programming mode, so after the release a new Init1 vector is
    // needed before other commands take effect.
    if (reset == 2 && reset_ != 2) {
        heldInReset_ = true;
        programming_ = false;
        commands_.push_back("reset");
        ResetDecoder();
    } else if (reset != 2 && reset_ == 2) {
        heldInReset_ = false;
        ResetDecoder();
    }
    // Stored before the edge is handled, because OnRisingEdge reads the data level from sdata_.
    reset_ = reset;
    sdata_ = sdata;
    // Compared with the old clock state, so going from released to high counts as an edge as well.
    const bool rising = sclk == 2 && sclk_ != 2;
    sclk_ = sclk;
    if (rising && !heldInReset_)
        OnRisingEdge();
}

// A line the host drives reads back as driven. Otherwise the part holds it high while busy, and
// each such read uses up one step of busyLeft_, so calling this changes state. With neverReady_
// the count stands still and the line stays high.
bool PsocIssp::DataLevel()
{
    if (sdata_ != 0)
        return sdata_ == 2;
    if (busyLeft_ > 0) {
        if (!neverReady_)
            --busyLeft_;
        return true;
    }
    return output_;
}

void PsocIssp::ResetDecoder()
{
    live_ = 0;
    awaitingPoll_ = false;
    busyLeft_ = 0;
    output_ = false;
}

void PsocIssp::OnRisingEdge()
{
    const int bit = sdata_ == 0 ? -1 : sdata_ == 2 ? 1 : 0;
    // After a polled vector, the first clock with data released starts the busy phase and isn't
    // decoded. Once the busy reads are used up, output_ shows low, which tells the host that the
    // part is ready.
    if (awaitingPoll_ && bit < 0) {
        awaitingPoll_ = false;
        output_ = false;
        // At least one busy read is given, so the host can see the line high before it drops.
        busyLeft_ = busyReads_ == 0 ? 1 : busyReads_;
        return;
    }
    // A driven bit means that the host skipped or ended the poll, so the bit belongs to the next
    // vector.
    awaitingPoll_ = false;
    busyLeft_ = 0;
    Decode(bit);
}

// Collects up to two fields, first bit highest, so heard bits 1, 0, 1 give 5. A field not yet
// complete within the given clocks stays zero, which lets OutputBit call this in the middle of a
// vector.
std::array<std::uint32_t, 2> PsocIssp::FieldsOf(std::size_t row, std::uint32_t clocks) const
{
    std::array<std::uint32_t, 2> fields {};
    std::size_t count = 0;
    for (const Field& field : decoded_[row].fields) {
        if (count == fields.size() || field.start + field.width > clocks)
            break;
        std::uint32_t value = 0;
        for (unsigned b = 0; b < field.width; ++b)
            value = value << 1 | heard_[field.start + b];
        fields[count++] = value;
    }
    return fields;
}

// Gives the bit that a row drives on this clock, highest bit of the byte first: slot bit 0 is bit
// 7.
bool PsocIssp::OutputBit(std::size_t row, std::uint32_t clock) const
{
    const Slot& slot = decoded_[row].slots[clock];
    std::uint8_t byte = 0;
    switch (rows_[row].action) {
    case Action::ReadByte:
        // The address field (all zeros when the vector has none yet) picks the RAM byte.
        byte = ram_[FieldsOf(row, clock)[0] % kBlockBytes];
        break;
    case Action::ReadId:
        // The two silicon id bytes go out in the order of the vector's output fields.
        byte = siliconId_[slot.outputs == 1 ? 0 : 1];
        break;
    case Action::ReadChecksum:
        byte = static_cast<std::uint8_t>(slot.outputs == 1 ? checksum_ >> 8 : checksum_);
        break;
    default:
        break;
    }
    return ((byte >> (7 - slot.bit)) & 1) != 0;
}

// Follows all candidate rows in parallel: live_ holds those that still match, and each clock
// removes the ones that don't accept the bit. A row runs as soon as it is complete.
void PsocIssp::Decode(int bit)
{
    if (live_ == 0) {
        if (bit != 1)
            return; // between vectors: the clocks after a poll, released lines
        // A vector opens with a driven one, as each row in the table does. All rows then compete
        // from clock 0.
        live_ = allRows_;
        clock_ = 0;
    }
    // clock_ stays in range because a live row always has a clock left: as soon as one reaches its
    // last, the decoder goes idle.
    const Step& step = steps_[clock_];
    // Of the rows driving an output bit on this clock, the last in table order drives it.
    if (const std::uint32_t out = live_ & step.out; out != 0)
        output_ = OutputBit(31 - static_cast<std::size_t>(__builtin_clz(out)), clock_);
    // Done after the output bit is chosen, so what the part drives depends on earlier clocks and
    // not on this one.
    live_ &= bit < 0 ? step.released : bit > 0 ? step.one : step.zero;
    // A released line is stored as 0; only field bits are read back later, and those have to be
    // driven.
    heard_[clock_] = bit > 0 ? 1 : 0;
    ++clock_;
    // The first row in table order whose vector is whole runs.
    if (const std::uint32_t ended = live_ & step.ends; ended != 0) {
        const std::size_t r = static_cast<std::size_t>(__builtin_ctz(ended));
        const std::array<std::uint32_t, 2> fields = FieldsOf(r, clock_);
        // The decoder is idle again before the command runs, so the next driven one opens a new
        // vector.
        live_ = 0;
        Execute(rows_[r], fields);
        awaitingPoll_ = rows_[r].polled;
        return;
    }
    if (live_ == 0)
        commands_.push_back("garbage");
}

void PsocIssp::Execute(const Row& row, const std::array<std::uint32_t, 2>& fields)
{
    const std::uint32_t blocks = static_cast<std::uint32_t>(flash_.size() / kBlockBytes);
    // Init1 is the only way into programming mode. Other commands before it are logged as ignored
    // and change nothing.
    if (row.action == Action::Init1)
        programming_ = true;
    if (!programming_) {
        commands_.push_back("ignored");
        return;
    }
    switch (row.action) {
    case Action::Init1:
        commands_.push_back("init-1");
        break;
    case Action::Init2:
        commands_.push_back("init-2");
        break;
    case Action::Init3:
        commands_.push_back("init-3");
        break;
    case Action::IdSetup:
        commands_.push_back("id-setup");
        break;
    case Action::Erase:
        std::fill(flash_.begin(), flash_.end(), 0);
        security_.fill(0);
        blank_ = true;
        commands_.push_back("erase");
        break;
    case Action::ProgramBlock:
        // A block number past the end of the flash copies nothing, but the command is still
        // logged.
        if (block_ < blocks) {
            std::memcpy(flash_.data() + block_ * kBlockBytes, ram_.data(), kBlockBytes);
            // The first byte is inverted after the copy, so a later verify of this block finds a
            // difference.
            if (static_cast<int>(block_) == mismatchBlock_)
                flash_[block_ * kBlockBytes] ^= 0xFF;
            blank_ = false;
        }
        commands_.push_back("program " + std::to_string(block_));
        break;
    // Copies the block over the RAM buffer, from which ReadByte vectors then fetch it. Data
    // written for the next block must therefore come after the verify.
    case Action::VerifySetup:
        if (block_ < blocks)
            std::memcpy(ram_.data(), flash_.data() + block_ * kBlockBytes, kBlockBytes);
        commands_.push_back("verify " + std::to_string(block_));
        break;
    case Action::Secure:
        // The security bytes come from the RAM buffer, so they have to be written there
        // beforehand.
        security_ = ram_;
        commands_.push_back("secure");
        break;
    case Action::ChecksumSetup:
    case Action::ChecksumSetupBanked:
        // Taken now and kept; ReadChecksum sends this value even if the flash changes in between.
        checksum_ = FlashChecksum();
        commands_.push_back("checksum-setup");
        break;
    // Nothing is left to do: OutputBit already sent the byte while the vector was being clocked.
    case Action::ReadByte:
        break;
    case Action::WriteByte:
        // The first field is the address and the second the data, in the order they stand in the
        // vector.
        ram_[fields[0] % kBlockBytes] = static_cast<std::uint8_t>(fields[1]);
        break;
    case Action::SetBlock:
        block_ = fields[0];
        break;
    case Action::SetBank:
        commands_.push_back("set-bank " + std::to_string(fields[0]));
        break;
    case Action::ReadId:
        commands_.push_back("read-id");
        break;
    case Action::ReadChecksum:
        commands_.push_back("read-checksum");
        break;
    }
}

} // namespace simchips
