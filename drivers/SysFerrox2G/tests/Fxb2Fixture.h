// What the second-generation driver's tests share: simulated boards of one model on a
// bus, a virtual clock, captured debug output, the model's module loaded over them,
// and requests made as the driver library makes them. The model is fxb2 unless a test
// picks another before plugging.
#pragma once

#include <drivertesting/BoardFixture.h>
#include <ferrox2g/Ferrox2gRegisters.h>
#include <lumaproto/BoardProtocol.h>
#include <simferrox2g/Ferrox2gBoard.h>
#include <simferrox2g/FpgaShortcut.h>

#include <cstdint>
#include <memory>
#include <string>

namespace fxb2::test {

inline constexpr const char* kModule = "fxb2";

using drivertesting::PoolTotal;
using drivertesting::SetBusMaster;
using drivertesting::Threaded;
using drivertesting::Total;

class Fxb2Test : public drivertesting::BoardFixture<simfx2g::Ferrox2gBoard> {
protected:
    std::string Module() const override { return std::string(model->driver); }
    std::string LinkName() const override { return Module(); }
    std::string ServiceKey() const override { return std::string(model->serviceKey); }

    // Plugs a board of the test's model with bus mastering as the host left it.
    simfx2g::Ferrox2gBoard& Plug(bool busMaster = true)
    {
        return PlugBoard(std::make_unique<simfx2g::Ferrox2gBoard>(*model), busMaster);
    }

    void Load()
    {
        // Each build is installed for its own model's boards only.
        kernel::PciMatch match;
        match.vendor = model->vendorId;
        match.device = model->deviceId;
        match.subsystemVendor = model->subsystemVendorId;
        match.subsystem = model->subsystemId;
        LoadFor({ match });
    }

    // Configures the board's FPGA straight through its configuration port, so that the
    // register window is live without the firmware path.
    static void ConfigureFpga(simfx2g::Ferrox2gBoard& board, std::uint32_t designId = 0x2B)
    {
        ASSERT_TRUE(simfx2g::ConfigureFpgaDirectly(board, designId));
    }

    const fx2g::ModelRow* model = fx2g::FindModel(kModule);
};

} // namespace fxb2::test
