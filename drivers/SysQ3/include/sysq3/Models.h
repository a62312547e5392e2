// The per-build values of the Q3 board driver: one row per module built from this
// source, picked by the module's name at compile time. What the board is (its ids,
// engines, ports, alignment, firmware file) is the model's row, shared with the
// simulation; the names the driver makes of it (device, link and registry paths) are
// derived here from the row's device name and service key.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include <framework/ModelNames.h>
#include <kernel/ntddk.h>
#include <q3/Q3Registers.h>

namespace q3 {

using fw::Join;
using fw::JoinedText;
using fw::kServicesPath;

// The names of row I of the model table.
template <size_t I> struct ModelNames {
    static constexpr const ModelRow& row = Q3_MODELS[I];
    static constexpr JoinedText<WCHAR> device = Join<WCHAR>("\\Device\\", row.deviceName);
    static constexpr JoinedText<WCHAR> link = Join<WCHAR>("\\DosDevices\\", row.deviceName);
    static constexpr JoinedText<WCHAR> parameters
        = Join<WCHAR>(kServicesPath, row.serviceKey, "\\Parameters");
    static constexpr JoinedText<char> prefix = Join<char>(row.messagePrefix);
    static constexpr JoinedText<WCHAR> firmwareValue = Join<WCHAR>(row.firmwareKey);
};

struct ModelTraits {
    std::string_view module; // LUMAGRAB_DRIVER_MODULE of the build: the row's driver name
    PCWSTR devicePrefix; // "\Device\<name>" before the board index
    PCWSTR linkPrefix; // "\DosDevices\<name>" before the board index
    PCWSTR parametersKey; // the service's "Parameters" key
    const char* messagePrefix; // "LASTRUM.SYS: " and the like
    PCWSTR firmwareValue; // the Parameters value naming the firmware file ("" for none)
    const ModelRow& row;
};

template <size_t... I>
consteval std::array<ModelTraits, sizeof...(I)> MakeModelTable(std::index_sequence<I...>)
{
    return { ModelTraits { ModelNames<I>::row.driver, ModelNames<I>::device.text, ModelNames<I>::link.text,
        ModelNames<I>::parameters.text, ModelNames<I>::prefix.text, ModelNames<I>::firmwareValue.text,
        ModelNames<I>::row }... };
}

// One row per module of the CMake loop, in the model table's order.
inline constexpr std::array kModelTable = MakeModelTable(std::make_index_sequence<std::size(Q3_MODELS)>());

// The row of `module`; a module without a row does not compile.
template <class Table> consteval const ModelTraits& SelectModel(const Table& rows, std::string_view module)
{
    for (const ModelTraits& row : rows)
        if (row.module == module)
            return row;
    throw "the driver module has no row in the model table";
}

// The model row of this build.
const ModelTraits& Model();

} // namespace q3
