// Writes the firmware fuzzer's seeds into the folder given: sound containers of the
// tests' builder (FPGA and PSoC entries for the fuzzer's board) and a few near misses.
#include <simchips/KpxBuilder.h>

#include "FirmwareFuzzer.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using simchips::KpxBuilder;

void Write(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    // Binary mode keeps 0x0A bytes from being widened on Windows. The stream is a temporary, so
    // the file is flushed and closed at the end of this statement, and an older file of that name
    // is overwritten.
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Ids and variant come from FirmwareFuzzer.h, so an entry starts out matching the fuzzer's board;
// main adds the fields that depend on the kind.
KpxBuilder::Entry Entry(std::uint32_t kind)
{
    KpxBuilder::Entry entry;
    entry.pciIds = firmwarefuzz::kPciIds;
    entry.subsystemIds = firmwarefuzz::kSubsystemIds;
    entry.variant = firmwarefuzz::kVariant;
    entry.kind = kind;
    return entry;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::string hex = simchips::MakePsocImage(0x1234, 3).Hex();
    KpxBuilder::Entry fpga = Entry(1);
    fpga.configRegister = 0x40;
    // Offset 0x3000 lies under kWindowLengths[1], 0x10000, but would lie past kWindowLengths[0],
    // 0x1000.
    fpga.doneWindow = 1;
    fpga.doneOffset = 0x3000;
    fpga.doneMask = 1;
    fpga.doneValue = 1;
    fpga.payload.assign(48, 0x5A);
    KpxBuilder::Entry psoc = Entry(4);
    psoc.doneValue = 0x1234;
    psoc.payload = simchips::BytesOf(hex);
    // Copied once psoc is complete, so only the variant differs: 1 against kVariant's 0.
    KpxBuilder::Entry other = psoc;
    other.variant = 1;
    Write(folder, "fpga-then-psoc", KpxBuilder().Add(fpga).Add(psoc).Build());
    Write(folder, "psoc-only", KpxBuilder().Add(psoc).Build());
    Write(folder, "other-variant-first", KpxBuilder().Add(other).Add(fpga).Build());
    Write(folder, "version-2", KpxBuilder().Version(2).Add(fpga).Build());
    // The PSoC entry's payload alone, with no container round it.
    Write(folder, "hex-text", simchips::BytesOf(hex));
    return 0;
}
