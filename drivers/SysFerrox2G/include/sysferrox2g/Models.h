// The per-build values of the second-generation board driver: one row per module
// built from this source, picked by the module's name at compile time.
#pragma once

#include <string_view>

#include <kernel/ntddk.h>

namespace fx2g {

struct ModelTraits {
    std::string_view module; // LUMAGRAB_DRIVER_MODULE of the build
    PCWSTR devicePrefix; // "\Device\..." before the board index
    PCWSTR linkPrefix; // "\DosDevices\..." before the board index
    PCWSTR parametersKey; // the service's "Parameters" key (the "DMAMODE" value)
    const char* name; // the prefix of the board's own diagnostics, "fxb2" and the like
    const char* typeText; // what GetTypeText formats
    bool pciBridge; // the on-board PCI bridge (else the register block)
    ULONG serialPorts; // COM ports the board carries
    ULONG uartClockPeriod;
    LONG planeChunk; // -1: none
    ULONG descriptorMaximum;
    bool contiguousPath;
    bool writesMemoryTwice; // board memory written at address + 0x10000000, then at address
};

inline constexpr ModelTraits kModelTable[] = {
    { "fxb2", u"\\Device\\fxb2", u"\\DosDevices\\fxb2",
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\fxb2\\Parameters", "fxb2",
        "Type: Ferrox B2\n", true, 2, 8, 4096, 8192, false, true },
};

// The row of `module`; a module without a row does not compile.
template <size_t N>
consteval const ModelTraits& SelectModel(const ModelTraits (&rows)[N], std::string_view module)
{
    for (const ModelTraits& row : rows)
        if (row.module == module)
            return row;
    throw "the driver module has no row in the model table";
}

} // namespace fx2g
