// What the Rundel-Novik driver's tests share: simulated boards on a bus, a virtual
// clock, captured debug lines, a module of the family loaded over them (one parameter
// a module row), pool totals, and requests made as the driver library makes them.
#pragma once

#include <drivertesting/BoardFixture.h>
#include <drivertesting/RundelNovikOnBoard.h>
#include <lumaproto/BoardProtocol.h>
#include <rundelnovik/RundelNovikRegisters.h>
#include <rundelnovik/RundelNovikRequests.h>
#include <simrundelnovik/RundelNovikBoard.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rn::test {

using namespace lumaproto;
using drivertesting::PoolTotal;

// The driver rows as test parameters, named after their modules.
inline std::string ModuleName(const ::testing::TestParamInfo<const DriverRow*>& info)
{
    return std::string(info.param->driver);
}

class RnTest : public drivertesting::BoardFixture<simrn::RundelNovikBoard>,
               public ::testing::WithParamInterface<const DriverRow*> {
protected:
    const DriverRow& Row() const { return *GetParam(); }
    std::string Module() const override { return std::string(Row().driver); }
    std::string LinkName() const override { return std::string(Row().deviceName); }

    // Plugs a board of `model` (model 2 unless said) in the next slot.
    simrn::RundelNovikBoard& Plug(
        const BoardModel& model = RN_MODELS[1], const simrn::BoardShape& shape = {}, bool busMaster = true)
    {
        return PlugBoard(std::make_unique<simrn::RundelNovikBoard>(model, shape), busMaster);
    }

    // Loads the module for every board model's ids.
    void Load()
    {
        std::vector<kernel::PciMatch> matches;
        for (const BoardModel& model : RN_MODELS) {
            kernel::PciMatch match;
            match.vendor = model.vendorId;
            match.device = model.deviceId;
            matches.push_back(match);
        }
        LoadFor(matches);
    }

    // 0x80E with `stream` (the simulation's bitstream unless given).
    DWORD LoadBitstream(
        HANDLE device, std::vector<std::uint8_t> stream = drivertesting::RundelNovikBitstream())
    {
        return Call(device, Code(kLoadFirmware), stream);
    }

    // The module's pool in all.
    PoolTotal Pool() const { return drivertesting::Total(BoardFixture::Pool()); }
};

// Every module of the family, one parameter each.
#define RN_MODULE_TESTS(Suite)                                                                               \
    INSTANTIATE_TEST_SUITE_P(Modules, Suite, ::testing::Values(&RN_DRIVERS[0], &RN_DRIVERS[1]), ModuleName)

} // namespace rn::test
