// The Tavel boards' start for tests and fuzzers: a board's decoders plugged on a bus
// with bus mastering as the board's options say, and the tavelpro module loaded for
// the Bt878's two functions (video and audio), as the system installs it.
#pragma once

#include <chips/Bt878Registers.h>
#include <drivertesting/DriverOnBoard.h>
#include <simtavelpro/TavelBoard.h>

#include <string>
#include <vector>

namespace drivertesting {

inline constexpr const char* kTavelModule = "tavelpro";

inline std::vector<kernel::PciMatch> TavelMatches()
{
    kernel::PciMatch video;
    video.vendor = bt878::BT878_VENDOR_ID;
    video.device = bt878::BT878_VIDEO_DEVICE_ID;
    kernel::PciMatch audio;
    audio.vendor = bt878::BT878_VENDOR_ID;
    audio.device = bt878::BT878_AUDIO_DEVICE_ID;
    return { video, audio };
}

// Plugs the board (a single decoder at `device`) with its bus mastering.
inline void PlugTavel(simpci::Bus& bus, simtavel::TavelBoard& board, std::uint32_t device = 1)
{
    board.Plug(bus, device, 4 + device);
    for (unsigned p = 0; p < board.Decoders(); ++p)
        SetBusMaster(board.Decoder(p), board.Settings().busMaster);
}

inline NTSTATUS LoadTavel(kernel::KernelHost& host, std::string* error)
{
    return host.Load(kTavelModule, TavelMatches(), error);
}

inline NTSTATUS PlugAndLoadTavel(
    simpci::Bus& bus, simtavel::TavelBoard& board, kernel::KernelHost& host, std::string* error)
{
    PlugTavel(bus, board);
    return LoadTavel(host, error);
}

} // namespace drivertesting
