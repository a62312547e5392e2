// Stand-in DMA programs on a loaded fxb2 board: a surface, a line length, nothing to
// run; the board's start writes the run bit and the sim's causes end the frame.
#include "TestPrograms.h"

#include <sysferrox2g/BoardDevice.h>
#include <sysferrox2g/ChannelBoard.h>

#include <atomic>

namespace fxb2::test {

namespace {

std::atomic<int> g_standInsAlive { 0 };

class CStandInProgram : public CDmaProgram {
public:
    CStandInProgram(ULONG channel, LONG surface, ULONG lineBytes)
        : CDmaProgram(0, channel, surface)
        , lineBytes_(lineBytes)
    {
        ++g_standInsAlive;
    }
    ~CStandInProgram() override { --g_standInsAlive; }
    ULONG LineBytes() const override { return lineBytes_; }

private:
    ULONG lineBytes_;
};

fx2g::CBoardDevice* BoardOf(void* extension)
{
    // The module builds its board in place at the start of the device extension.
    return static_cast<fx2g::CBoardDevice*>(static_cast<fx2g::CModelBoardDevice*>(extension));
}

fx2g::CChannelBoard* ChannelsOf(void* extension)
{
    return BoardOf(extension)->Channels();
}

} // namespace

int AddStandInProgram(void* extension, unsigned channel, int surface, std::uint32_t lineBytes)
{
    auto* program = new CStandInProgram(channel, surface, lineBytes);
    const LONG index = ChannelsOf(extension)->Programs().Add(program);
    if (index < 0)
        program->Release();
    return index;
}

bool RemoveStandInProgram(void* extension, int index)
{
    return ChannelsOf(extension)->Programs().Remove(static_cast<ULONG>(index));
}

int StandInsAlive()
{
    return g_standInsAlive.load();
}

bool ChannelArmed(void* extension, unsigned channel)
{
    return ChannelsOf(extension)->Engine().Armed(channel);
}

std::string TypeTextOf(void* extension)
{
    char text[64] = {};
    const int length = BoardOf(extension)->GetTypeText(text, sizeof text);
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

} // namespace fxb2::test
