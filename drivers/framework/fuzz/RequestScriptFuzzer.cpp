// Each input is a script of requests on one or two handles of a driver over its
// simulated board, the family picked by the script's first byte from the table at the
// end (a family adds its row there): any served code by any method, lengths, bytes,
// null or misaligned buffers, bogus or real events, user addresses good and bad, pumps,
// closes, and what the family's board raises. Then every handle closes and the driver
// unloads: no fault may be recorded (an IRP left pending at removal, pool left at
// unload, a bad completion, a DMA the board was not given), nothing the family checks
// may be left over, and no sanitizer report. The framework's test driver over a test
// board takes every script no other row claims, doorbells among its commands. The
// second generation's row (first byte 0xF2) runs the fxb2 driver over a simulated
// second-generation board: its programs, channels and surfaces (0x80B/0xC01, 0xC02,
// 0xC12, 0xC03, 0x807, 0x806, 0x81C, 0xC14) from fields mostly near the valid, mixed
// with the board's frame causes; after the closes the driver's pool is back where it
// started and the block-write engine saw no stray word. The first generation's row
// (first byte 0xF1) runs fxtrunnel over a simulated first-generation board configured
// through 0x80E: board writes (0xC06) near the ends of descriptor memory, bitstreams
// whole and cut, EEPROM ranges, register reads and lists, the engine held, and the
// board's causes; after the closes its pool is back where it started. The Q3 row (first byte 0xF3)
// runs the lastrum driver over a simulated Q3 board with its firmware applied: the
// register, local-bus and register-write-block requests, board memory, firmware
// containers and variants, mixed with the board's causes and engines or a mailbox that
// go silent; after the closes the pool is back where it started and neither transfer
// engine saw a stray word. The Tavel row (first byte 0x7A)
// runs the tavelpro driver over a simulated TP3I board through its control device: any
// of its codes, and each live row's request from fields near the valid (registers and
// I2C devices behind 0x80C and 0xC03, the EEPROM's ranges and data addresses); after the
// closes its pool is back where it started and no refused register was written. The
// video bridges' row (first
// byte 0xB8) runs the wispel driver over a simulated video-bridge board: register and
// local-bus reads (0x80C), local-bus lists and command-FIFO blocks (0xC00), board-memory
// writes (0xC06) and the rest of its table, with the board's causes and a target that
// falls silent; after the closes its pool is back where it started, and neither the
// block-write engine nor the command FIFO saw a word they could not take.
#include "FuzzFamilies.h"
#include "requests/Fx1gSession.h"
#include "requests/Fxb2Session.h"
#include "requests/Q3Session.h"
#include "requests/RundelNovikSession.h"
#include "requests/TavelSession.h"
#include "requests/TestBoardSession.h"
#include "requests/VideoBridgeSession.h"

namespace {

using namespace fuzz::requests;

template <class S> constexpr auto Make = fuzz::Make<Requests, S>;

// Each row's session plugs its board and loads the module (fuzz::Family).
const fuzz::Family<Requests> kFamilies[] = {
    { std::nullopt, Session::kModule, Make<Session>, nullptr },
    { 0xF2, drivertesting::kFxb2Module, Make<Fxb2Session>, "fxb2-" },
    { 0xF1, drivertesting::kFx1gModule, Make<Fx1gSession>, "fxtrunnel-" },
    { 0xF3, drivertesting::kLastrumModule, Make<Q3Session>, "q3-" },
    { 0xB7, drivertesting::kRundelModule, Make<RundelNovikSession>, "rundel-" },
    { 0x7A, drivertesting::kTavelModule, Make<TavelSession>, "tavel-" },
    { 0xB8, drivertesting::kWispelModule, Make<WispelSession>, "wispel-" },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool found = (drivertesting::FindDriverModules(), true);
    (void)found;
    const fuzz::Family<Requests>& family = fuzz::PickFamily(kFamilies, data, size);
    win32::VirtualClock clock;
    win32::ScopedClock scopedClock { clock };
    kernel::DebugCapture debug;
    kernel::FaultRecorder recorder;
    std::string leftovers;
    {
        std::unique_ptr<Requests> session = family.make();
        if (!session->Loaded()) {
            std::fprintf(stderr, "%s did not load\n", family.module);
            std::abort();
        }
        Script script(data, size);
        session->Run(script);
        leftovers = session->Finish();
    }
    if (!recorder.Faults().empty() || !leftovers.empty()) {
        for (const kernel::FaultRecord& fault : recorder.Faults())
            std::fprintf(stderr, "fault %s: %s\n", fault.rule.c_str(), fault.detail.c_str());
        std::fprintf(stderr, "%s", leftovers.c_str());
        std::abort();
    }
    return 0;
}