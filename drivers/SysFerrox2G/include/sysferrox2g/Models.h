// The per-build values of the second-generation board driver: one row per module
// built from this source, picked by the module's name at compile time. What the board
// is (its ids, ports, limits, bridge) is the model's row, shared with the simulation;
// the names the driver makes of it (device, link and registry paths, its message
// prefix) are derived here from the row's driver name and service key.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include <ferrox2g/Ferrox2gRegisters.h>
#include <framework/ModelNames.h>
#include <kernel/ntddk.h>

namespace fx2g {

using fw::Join;
using fw::JoinedText;
using fw::kServicesPath;

// The names of row I of the model table.
template <size_t I> struct ModelNames {
    static constexpr const ModelRow& row = FX2G_MODELS[I];
    static constexpr JoinedText<WCHAR> device = Join<WCHAR>("\\Device\\", row.driver);
    static constexpr JoinedText<WCHAR> link = Join<WCHAR>("\\DosDevices\\", row.driver);
    static constexpr JoinedText<WCHAR> parameters
        = Join<WCHAR>(kServicesPath, row.serviceKey, "\\Parameters");
    static constexpr JoinedText<char> name = Join<char>(row.driver);
    static constexpr JoinedText<char> prefix = Join<char>(row.driver, ": ");
};

struct ModelTraits {
    std::string_view module; // LUMAGRAB_DRIVER_MODULE of the build: the row's driver name
    PCWSTR devicePrefix; // "\Device\<driver>" before the board index
    PCWSTR linkPrefix; // "\DosDevices\<driver>" before the board index
    PCWSTR parametersKey; // the service's "Parameters" key, under the row's service key
    const char* name; // the driver name, as the board's own diagnostics begin
    const char* messagePrefix; // "<driver>: ", as the firmware messages begin
    const ModelRow& row;
};

template <size_t... I>
consteval std::array<ModelTraits, sizeof...(I)> MakeModelTable(std::index_sequence<I...>)
{
    return { ModelTraits { ModelNames<I>::row.driver, ModelNames<I>::device.text, ModelNames<I>::link.text,
        ModelNames<I>::parameters.text, ModelNames<I>::name.text, ModelNames<I>::prefix.text,
        ModelNames<I>::row }... };
}

// One row per module of the CMake loop, in the model table's order.
inline constexpr std::array kModelTable = MakeModelTable(std::make_index_sequence<std::size(FX2G_MODELS)>());

// The row of `module`; a module without a row does not compile.
template <class Table> consteval const ModelTraits& SelectModel(const Table& rows, std::string_view module)
{
    for (const ModelTraits& row : rows)
        if (row.module == module)
            return row;
    throw "the driver module has no row in the model table";
}

} // namespace fx2g
