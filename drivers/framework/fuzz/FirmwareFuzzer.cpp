// Each input is a firmware container, applied to a recording board: the container's
// check, the walk over its entries, FPGA payloads fed to a recording bridge and PSoC
// payloads read by the HEX reader into a recording programmer. The input sits in a
// block of exactly its size, so any read outside it is a sanitizer report; every
// payload handed out must lie inside the input.
#include <framework/Issp.h>
#include <framework/Kpx.h>

#include "FirmwareFuzzer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace fw;

namespace {

using namespace firmwarefuzz;

// Configuration bytes as a bridge would receive them.
struct RecordingBridge {
    std::uint64_t bytes = 0;
    std::uint32_t sum = 0;
    void WriteConfigByte(std::uint8_t byte)
    {
        ++bytes;
        sum += byte;
    }
};

// What the programmer would send the part: every block, the security bytes, the
// checksum, in the order the engine asks for them.
struct RecordingProgrammer {
    std::uint64_t blocks = 0;
    std::uint32_t sum = 0;
    bool Program(CHexImage& image)
    {
        if (!image.Validate())
            return false;
        UCHAR bytes[CHexImage::kBlockBytes];
        for (ULONG i = 0; i < image.GetBlockCount(); ++i) {
            USHORT address = 0;
            if (!image.GetBlock(i, &address, bytes))
                std::abort(); // a counted block must be readable
            ++blocks;
            for (UCHAR b : bytes)
                sum += b;
        }
        if (image.GetBlock(image.GetBlockCount(), nullptr, bytes))
            std::abort(); // nothing past the counted blocks
        if (!image.GetSecurity(bytes))
            std::abort(); // Validate found it
        return image.GetChecksum() == static_cast<USHORT>(sum);
    }
};

class RecordingBoard : public CKpxBoard {
public:
    RecordingBoard(const std::uint8_t* image, std::size_t length)
        : image_(image)
        , length_(length)
    {
    }
    ULONG KpxPciIds() const override { return kPciIds; }
    ULONG KpxSubsystemIds() const override { return kSubsystemIds; }
    ULONG KpxVariant() const override { return kVariant; }
    ULONGLONG KpxWindowLength(ULONG window) const override { return window < 3 ? kWindowLengths[window] : 0; }
    void KpxResetBoard() override { ++resets; }
    bool ApplyKpxEntry(const KpxEntry& entry) override
    {
        if (resets != 1)
            std::abort(); // the board is reset once, before the first entry
        if (entry.payload < image_ || entry.payload + entry.payloadSize > image_ + length_)
            std::abort();
        if (entry.pciIds != kPciIds || entry.subsystemIds != kSubsystemIds || entry.variant != kVariant)
            std::abort(); // only the board's entries are applied
        ++applied;
        switch (entry.kind) {
        case kKpxKindFpga:
            if (entry.doneWindow >= 3 || entry.doneOffset + 4ull > kWindowLengths[entry.doneWindow]
                || entry.configRegister + 4ull > kWindowLengths[1])
                std::abort(); // the check let a register outside its window through
            for (ULONG i = 0; i < entry.payloadSize; ++i)
                bridge.WriteConfigByte(entry.payload[i]);
            return true;
        case kKpxKindPsoc: {
            CHexImage image(reinterpret_cast<const char*>(entry.payload), entry.payloadSize);
            return programmer.Program(image);
        }
        default:
            return false;
        }
    }

    int resets = 0;
    int applied = 0;
    RecordingBridge bridge;
    RecordingProgrammer programmer;

private:
    const std::uint8_t* image_;
    std::size_t length_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1u << 20)
        return 0;
    // Exactly the input's bytes, nothing around them.
    std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[size == 0 ? 1 : size]);
    if (size != 0)
        std::memcpy(image.get(), data, size);
    RecordingBoard board(image.get(), size);
    const bool applied = ApplyKpxImage(board, size == 0 ? nullptr : image.get(), static_cast<ULONG>(size));
    if (applied && board.applied == 0)
        std::abort(); // success without an entry
    if (board.applied != 0 && board.resets != 1)
        std::abort();
    // The whole input as HEX text as well: the reader alone.
    CHexImage text(reinterpret_cast<const char*>(image.get()), size);
    RecordingProgrammer programmer;
    programmer.Program(text);
    return 0;
}
