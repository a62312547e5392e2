// The per-build values of the second-generation board driver: one row per module
// built from this source, picked by the module's name at compile time. What the board
// is (its ids, ports, limits, bridge) is the model's row, shared with the simulation;
// the row here adds what only the driver needs.
#pragma once

#include <string_view>

#include <ferrox2g/Ferrox2gRegisters.h>
#include <kernel/ntddk.h>

namespace fx2g {

struct ModelTraits {
    std::string_view module; // LUMAGRAB_DRIVER_MODULE of the build
    PCWSTR devicePrefix; // "\Device\..." before the board index
    PCWSTR linkPrefix; // "\DosDevices\..." before the board index
    PCWSTR parametersKey; // the service's "Parameters" key (the "DMAMODE" value)
    const char* name; // the prefix of the board's own diagnostics
    const ModelRow& row;
};

inline constexpr ModelTraits kModelTable[] = {
    { "fxb2", u"\\Device\\fxb2", u"\\DosDevices\\fxb2",
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\fxb2\\Parameters", "fxb2",
        *FindModel("fxb2") },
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
