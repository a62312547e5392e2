// What the video-bridge driver's tests share: simulated boards of one build on a bus,
// a virtual clock, captured debug output, the build's module loaded over them, pool
// totals, and requests made as the driver library makes them. The build is wispel
// unless a test picks another before plugging.
#pragma once

#include <drivertesting/BoardFixture.h>
#include <drivertesting/VideoBridgeOnBoard.h>
#include <lumaproto/BoardProtocol.h>
#include <simvideobridge/VideoBridgeBoard.h>
#include <videobridge/VideoBridgeRegisters.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vbtest {

inline constexpr std::int64_t kMs = 1'000'000;

using drivertesting::PoolTotal;
using drivertesting::Threaded;
using drivertesting::Total;

class VideoBridgeTest : public drivertesting::BoardFixture<simvb::VideoBridgeBoard> {
protected:
    std::string Module() const override { return std::string(build->driver); }
    // "Wispel", "Hobrath": the DOS link's prefix.
    std::string LinkName() const override
    {
        std::string name(build->driver);
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        return name;
    }

    // Plugs a board of the test's build with bus mastering as the host left it.
    simvb::VideoBridgeBoard& Plug(bool busMaster = true)
    {
        return PlugBoard(std::make_unique<simvb::VideoBridgeBoard>(*build), busMaster);
    }

    void Load() { LoadFor({ drivertesting::MatchOf(*boards.front()) }); }

    // A started board of the build, configured directly, and a handle on it.
    HANDLE Ready(simvb::VideoBridgeBoard** board = nullptr)
    {
        simvb::VideoBridgeBoard& plugged = Plug();
        Load();
        EXPECT_TRUE(host.IsStarted(Module(), 0)) << host.StartProblem(Module(), 0) << debug.Text();
        EXPECT_TRUE(drivertesting::ConfigureVideoBridgeDirectly(plugged));
        if (board != nullptr)
            *board = &plugged;
        return Open(0);
    }

    // The writes the window's log holds at `offset`, in order.
    static std::vector<std::uint32_t> WritesAt(simpci::Window& window, std::uint64_t offset)
    {
        std::vector<std::uint32_t> values;
        for (const simpci::Access& access : window.Log())
            if (access.kind == simpci::Access::Kind::Write && access.offset == offset)
                values.push_back(access.value);
        return values;
    }

    const vbr::BuildRow* build = vbr::FindBuild(drivertesting::kWispelModule);
};

// Every build's module over a board of its build.
class EachBuild : public VideoBridgeTest, public ::testing::WithParamInterface<unsigned> {
protected:
    EachBuild() { build = &vbr::VB_BUILDS[GetParam()]; }
};

inline std::string BuildName(const ::testing::TestParamInfo<unsigned>& info)
{
    return std::string(vbr::VB_BUILDS[info.param].driver);
}

} // namespace vbtest
