// What the Q3 driver's tests share: simulated boards of one model on a bus, a virtual
// clock, captured debug output, the model's module loaded over them, and requests made
// as the driver library makes them. The model is lastrum unless a test picks another
// before plugging (OnEveryRow runs a test on each row).
#pragma once

#include <drivertesting/BoardFixture.h>
#include <drivertesting/Q3OnBoard.h>
#include <lumaproto/BoardProtocol.h>
#include <q3/Q3Registers.h>
#include <simq3/Q3Board.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace q3::test {

using drivertesting::PoolTotal;
using drivertesting::Total;

class Q3Test : public drivertesting::BoardFixture<simq3::Q3Board> {
protected:
    std::string Module() const override { return std::string(model->driver); }
    std::string LinkName() const override { return std::string(model->deviceName); }
    std::string ServiceKey() const override { return std::string(model->serviceKey); }

    // Plugs a board of the test's model with bus mastering as the host left it.
    simq3::Q3Board& Plug(bool busMaster = true, simq3::Resources resources = {})
    {
        return PlugBoard(std::make_unique<simq3::Q3Board>(*model, resources), busMaster);
    }

    void Load()
    {
        kernel::PciMatch match;
        match.vendor = model->vendorId;
        match.device = model->deviceId;
        match.subsystemVendor = model->subsystemVendorId;
        match.subsystem = model->subsystemId;
        LoadFor({ match });
    }

    // Plugs a board, loads the module and opens board 0 with its firmware applied.
    HANDLE StartConfigured()
    {
        Plug();
        Load();
        HANDLE device = Open(0);
        EXPECT_NE(device, INVALID_HANDLE_VALUE) << host.StartProblem(Module(), 0) << debug.Text();
        EXPECT_EQ(
            Call(device, lumaproto::Code(lumaproto::kLoadFirmware), drivertesting::Q3Container(*model), none),
            ERROR_SUCCESS)
            << debug.Text();
        return device;
    }

    std::string Prefix() const { return std::string(model->messagePrefix); }

    const ModelRow* model = FindModel("lastrum");
    std::vector<std::uint8_t> none;
    // Where the firmware files the registry names lie.
    drivertesting::DataRoot files;
};

// A test run on a board of every model row.
class OnEveryRow : public Q3Test, public ::testing::WithParamInterface<const ModelRow*> {
protected:
    OnEveryRow() { model = GetParam(); }
};

inline std::string RowName(const ::testing::TestParamInfo<const ModelRow*>& info)
{
    return std::string(info.param->driver);
}

inline std::vector<const ModelRow*> EveryRow()
{
    std::vector<const ModelRow*> rows;
    for (const ModelRow& row : Q3_MODELS)
        rows.push_back(&row);
    return rows;
}

} // namespace q3::test
