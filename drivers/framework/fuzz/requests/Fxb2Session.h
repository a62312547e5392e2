// One family's session of the request fuzzer (RequestScriptFuzzer.cpp's table).
#pragma once

#include "RequestSession.h"

#include <drivertesting/Ferrox2gOnBoard.h>
#include <ferrox2g/Ferrox2gRequests.h>
#include <simferrox2g/Ferrox2gBoard.h>
#include <simferrox2g/FpgaShortcut.h>

namespace fuzz::requests {

// The fxb2 driver over a simulated second-generation board whose FPGA is configured.
class Fxb2Session : public BoardSession<simfx2g::Ferrox2gBoard> {
public:
    Fxb2Session()
        : BoardSession("\\\\.\\fxb20", drivertesting::kFxb2Module)
    {
        std::string error;
        // The FPGA is configured on the board itself, with no request to the driver, so no handle
        // is needed yet; the && skips it when the driver did not load.
        loaded_ = drivertesting::PlugAndLoadFxb2(bus_, board_, host_, &error) == STATUS_SUCCESS
            && simfx2g::ConfigureFpgaDirectly(board_);
        // Taken before the handles open, so pool that an open handle holds counts as left over
        // unless its close gives it back.
        baseline_ = PoolNow();
        OpenAll();
    }

    void Run(Script& script) override
    {
        // The rows under test, and the buffer, event and signal rows they lean on.
        static const std::vector<std::uint32_t> functions
            = { kLockUserBuffer, kReleaseDmaBuffer, kRegisterEvent, kReleaseEvent, kPopSignal, kSurfaceStatus,
                  kChannelBuffers, kBuildDmaProgram, kChannelStatistics, kBuildDmaProgram2,
                  kReleaseDmaProgram, kChannelSetup, kSelectProgramKind, kChannelCounter };
        while (script.More() && !Full()) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            // The top bit has already picked the handle; the low seven bits modulo 14 pick the
            // command, so 0x8C is command 12, a program's release, on the second handle. Commands
            // RunCommon takes never reach the switch.
            const unsigned which = (command & 0x7F) % 14;
            if (RunCommon(which, handle, script, functions))
                continue;
            switch (which) {
            case 5:
                LockPages(handle, script);
                break;
            case 6:
                BuildProgram(handle, script);
                break;
            case 7:
                SetUpChannel(handle, script);
                break;
            case 8:
                ChannelBuffers(handle, script);
                break;
            case 9:
                SurfaceStatus(handle, script);
                break;
            case 10: {
                // One structure serves both requests: the statistics request sends only its first
                // sizeof(ChannelIn) bytes, so the channel has to stay at the front of
                // ChannelCounterIn.
                const ChannelCounterIn channel { .channel = script.Byte() % 3u };
                const bool counter = script.Byte() & 1;
                Issue(handle, Code(counter ? kChannelCounter : kChannelStatistics),
                    Bytes(&channel, counter ? sizeof channel : sizeof(ChannelIn)),
                    counter ? sizeof(ChannelCounterOut) : sizeof(ChannelStatisticsOut), 0);
                break;
            }
            case 11: {
                fx2g::SelectProgramKindIn in {};
                in.force = script.Byte() & 1u;
                // Whole 4096-byte steps; the largest, 0xFFFF * 4096, is 0x0FFFF000 and still fits
                // 32 bits.
                in.bytes = script.U16() * 4096u;
                in.extraDescriptors = script.U16();
                Issue(handle, Code(kSelectProgramKind), Bytes(&in, sizeof in), 0, 0);
                break;
            }
            case 12: {
                const std::uint8_t pick = script.Byte();
                // With the top bit set, one of the three highest indexes, 0xFFFFFFFD to
                // 0xFFFFFFFF; otherwise 0 to 7.
                const fx2g::ProgramIndex program { pick & 0x80 ? 0xFFFFFFFFu - pick % 3 : pick % 8u };
                Issue(handle, Code(kReleaseDmaProgram), Bytes(&program, sizeof program), 0, 0);
                break;
            }
            case 13:
                Cause(script);
                // Lets the driver handle what the cause set off before the next command is read.
                kernel::Pump();
                break;
            }
        }
    }

    // After every handle closed: what the driver holds beyond what it held at the
    // start, and words the block-write engine could not place; empty when clean.
    std::string Finish() override
    {
        CloseAll();
        std::string found = PoolLeft();
        // Added to the pool's text and not returned in its place, so one run reports both; the
        // fuzzer's entry aborts on any text at all.
        if (board_.EngineStray() != 0)
            found += std::to_string(board_.EngineStray()) + " stray block-write words\n";
        return found;
    }

private:
    // A program request whose fields mostly lie near the valid: few small regions over
    // the first buffers, any plane count, kind of line order and surface.
    void BuildProgram(HANDLE handle, Script& script)
    {
        fx2g::ProgramRequest request {};
        // This byte is used four times: bit 7 and the remainders choose the surface, bit 6 the
        // region count, bit 5 which of the two build requests is sent.
        const std::uint8_t shape = script.Byte();
        // With bit 7 set, surface 4096 or 4097; otherwise -1 to 5, so 0x00 gives -1 and 0x40,
        // which is 64 with 64 % 7 = 1, gives 0.
        request.surface = shape & 0x80 ? 4096 + shape % 2 : static_cast<std::int32_t>(shape % 7) - 1;
        request.channel = script.Byte() % 3;
        request.planeCount = script.Byte() % 6;
        request.regionCount = shape & 0x40 ? 65 : script.Byte() % 4;
        // Three regions at most are drawn, even when the count says 65; the others stay zero from
        // the initializer. Without the second bound a count of 65 would run on through the script
        // and the array.
        for (std::uint32_t r = 0; r < request.regionCount && r < 3; ++r) {
            fx2g::ProgramRegion& region = request.regions[r];
            // All four planes are filled whatever planeCount says, so the count, 0 to 5, does not
            // move the script bytes that follow. Source, store and destination values are
            // multiples of 4 or 8, while skipBytes may be any byte.
            for (int plane = 0; plane < 4; ++plane) {
                region.sourceBytes[plane] = script.Byte() * 4u;
                region.storeBytes[plane] = script.Byte() * 4u;
                region.skipBytes[plane] = script.Byte();
                region.destinationOffset[plane] = script.Byte() * 8u;
            }
            region.sourceLines = script.Byte() % 16;
            region.storeLines = script.Byte() % 16;
            region.skipLines = script.Byte() % 8;
            region.destinationLine = script.Byte() % 8;
        }
        for (int plane = 0; plane < 4; ++plane) {
            request.pitch[plane] = script.Byte() * 16u;
            // Indexes 0 to 5, which may name a buffer that the script has not locked yet or has
            // already released.
            request.bufferIndex[plane] = script.Byte() % 6u;
        }
        request.lineOrder = script.Byte() % 4;
        request.bottomUp = script.Byte() & 1;
        const std::uint8_t cut = script.Byte();
        // Only an odd byte cuts, and an odd number modulo 24 stays odd, so a cut request is 1 to
        // 23 bytes short and never ends on a whole word: 0x1B is 27 and drops 3 bytes.
        const std::size_t length = cut & 1 ? sizeof request - cut % 24 : sizeof request;
        Issue(
            handle, Code(shape & 0x20 ? kBuildDmaProgram2 : kBuildDmaProgram), Bytes(&request, length), 4, 0);
    }

    // 0xC03: arm, stop, connect, disconnect or the signal queue, with its list.
    void SetUpChannel(HANDLE handle, Script& script)
    {
        struct {
            ChannelSetupIn header;
            std::int32_t list[6];
        } in {};
        // The length below is the header's size plus the entries', which is right only if no
        // padding lies between or after them.
        static_assert(sizeof in == sizeof in.header + sizeof in.list);
        ChannelSetupIn& h = in.header;
        h.operation = script.Byte() % 8;
        h.channel = script.Byte() % 3;
        h.queue = script.Byte() % 70;
        h.start = script.Byte() % 5;
        // From -2 to 4, so negative values are tried as well as small indexes.
        h.fallback = static_cast<std::int32_t>(script.Byte() % 7) - 2;
        h.tag = script.Byte();
        h.bufferFlags = script.Byte() % 8;
        h.timeOut = script.Byte();
        h.eventBit = script.Byte() % 10;
        h.source = script.Byte() % 3;
        h.count = script.Byte() % 7;
        // All six entries are drawn whatever the count is, so each setup command takes the same
        // number of script bytes. Values run from -1 to 7.
        for (std::int32_t& index : in.list)
            index = static_cast<std::int32_t>(script.Byte() % 9) - 1;
        // The header and at least one list entry, sometimes a word short.
        const std::size_t length
            = sizeof h + sizeof in.list[0] * std::clamp<std::size_t>(h.count, 1, 6) - (script.Byte() & 4);
        // A count of 3 sends the header and 12 bytes, or 8 when the last byte has bit 2 set. A
        // count of 0 still sends one entry, or the header alone when short.
        Issue(handle, Code(kChannelSetup), Bytes(&in, length), 0, 0);
    }

    // 0x807: select, find delivered, release, buffer flags.
    void ChannelBuffers(HANDLE handle, Script& script)
    {
        ChannelBuffersIn in {};
        in.stamp = script.Byte();
        in.operation = script.Byte() % 8;
        in.channel = script.Byte() % 3;
        // From -2 to 4: two negative positions and the first five.
        in.position = static_cast<std::int32_t>(script.Byte() % 7) - 2;
        in.consumer = script.Byte() % 4;
        in.bufferFlags = script.Byte() % 8;
        // The reply buffer is 0 to 19 bytes long, so it may be missing or end inside a word.
        Issue(handle, Code(kChannelBuffers), Bytes(&in, sizeof in), script.Byte() % 20, 0);
    }

    // 0x806 on the first surfaces, or past the table.
    void SurfaceStatus(HANDLE handle, Script& script)
    {
        SurfaceStatusIn in {};
        in.command = script.Byte() % 9;
        const std::uint8_t index = script.Byte();
        // Any byte from 0x80 up gives 4096, the same number BuildProgram uses for its high
        // surface; lower ones give 0 to 5.
        in.surface = index & 0x80 ? 4096 : index % 6u;
        in.value = script.Byte() % 6;
        Issue(handle, Code(kSurfaceStatus), Bytes(&in, sizeof in), script.Byte() % 12, 0);
    }

    // What the board raises: a source's event byte, a channel's run bit on or off, the
    // status words.
    void Cause(Script& script)
    {
        const std::uint8_t what = script.Byte();
        const unsigned which = (what >> 3) & 1;
        // Three bits modulo 5, so 5, 6 and 7 fold back to 0, 1 and 2: 0x0F is cause 2 with bit 3
        // set, StopProgram(1).
        switch ((what & 7) % 5) {
        case 0:
            board_.RaiseSourceEvents(which, script.Byte());
            break;
        case 1:
            // Start and stop are not paired: a script may start a channel twice or stop one that
            // never ran.
            board_.StartProgram(which);
            break;
        case 2:
            board_.StopProgram(which);
            break;
        case 3:
            board_.RaiseStatusA(script.Byte());
            break;
        case 4:
            board_.RaiseStatusB(script.Byte());
            break;
        }
    }
};

} // namespace fuzz::requests
