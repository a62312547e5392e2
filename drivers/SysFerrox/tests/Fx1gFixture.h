// What the first-generation driver's tests share: simulated boards of a model row on a
// bus, a virtual clock, captured debug output, fxtrunnel loaded over them, requests
// made as the driver library makes them, and a bitstream file named in the registry.
#pragma once

#include <drivertesting/BoardFixture.h>
#include <drivertesting/Ferrox1gOnBoard.h>
#include <ferrox1g/Ferrox1gRegisters.h>
#include <ferrox1g/Ferrox1gRequests.h>
#include <lumaproto/BoardProtocol.h>
#include <simferrox1g/Ferrox1gBoard.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fx1g::test {

inline constexpr const char* kModule = drivertesting::kFx1gModule;

inline std::size_t PoolBlocks()
{
    return drivertesting::Total(kernel::PoolUsage(kModule)).blocks;
}

class Fx1gTest : public drivertesting::BoardFixture<simfx1g::Ferrox1gBoard> {
protected:
    std::string Module() const override { return kModule; }
    std::string LinkName() const override { return "Trunnel"; }
    // The bitstream's file names are values of the build's Parameters key.
    std::string ServiceKey() const override { return std::string(FX1G_BUILDS[0].serviceKey); }

    // Plugs a board of `model` (the first row unless given) with bus mastering on.
    simfx1g::Ferrox1gBoard& Plug(const ModelRow& model = FX1G_MODELS[0], bool busMaster = true)
    {
        return PlugBoard(std::make_unique<simfx1g::Ferrox1gBoard>(model), busMaster);
    }

    // Loads the build for every model row it serves.
    void Load()
    {
        std::vector<kernel::PciMatch> matches;
        for (const ModelRow& row : FX1G_MODELS) {
            kernel::PciMatch match;
            match.vendor = row.vendorId;
            match.device = row.deviceId;
            matches.push_back(match);
        }
        LoadFor(matches);
    }

    // Where the bitstream files the registry names lie.
    drivertesting::DataRoot files;
};

} // namespace fx1g::test
