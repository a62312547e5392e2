// One family's session of the request fuzzer (RequestScriptFuzzer.cpp's table).
#pragma once

#include "RequestSession.h"

#include <drivertesting/RundelNovikOnBoard.h>
#include <rundelnovik/RundelNovikRequests.h>

namespace fuzz::requests {

// The rundel driver over a simulated Rundel-Novik board (model 2): FPGA loads good and
// bad, EEPROM ranges, board-memory writes, register and window requests, the board's
// causes, the 1-Wire id and software signals.
class RundelNovikSession : public BoardSession<simrn::RundelNovikBoard> {
public:
    RundelNovikSession()
        : BoardSession("\\\\.\\Rundel0", drivertesting::kRundelModule)
    {
        std::string error;
        loaded_ = drivertesting::PlugAndLoadRundelNovik(bus_, board_, host_, &error) == STATUS_SUCCESS;
        baseline_ = PoolNow();
        OpenAll();
    }

    void Run(Script& script) override
    {
        static const std::vector<std::uint32_t> functions = { kReadBoardId, kWriteEeprom, kReadEeprom,
            kReadRegister, kLoadFirmware, kPostSignal, kGetPciIds, kWriteRegisterList, kBoardWrite,
            kReadRegisterBlock, kWriteRegisterBlock, kGetBoardStatus, kSurfaceStatus, kBuildDmaProgram };
        while (script.More() && !Full()) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            const unsigned which = (command & 0x7F) % 11;
            if (RunCommon(which, handle, script, functions))
                continue;
            switch (which) {
            case 5: { // a bitstream, whole or with a byte flipped, or cut short
                std::vector<std::uint8_t> stream = drivertesting::RundelNovikBitstream();
                const std::uint8_t how = script.Byte();
                if (how & 1)
                    stream[how % stream.size()] ^= 0x40;
                if (how & 2)
                    stream.resize(how % stream.size());
                Issue(handle, Code(kLoadFirmware), std::move(stream), 0, 0);
                break;
            }
            case 6: { // an EEPROM range near the part's end, read or written
                const rn::OffsetIn in { script.Byte() + 0u };
                const bool write = script.Byte() & 1;
                Issue(handle, write ? rn::kCodeWriteEeprom : rn::kCodeReadEeprom, Bytes(&in, sizeof in),
                    script.Byte() % 12, 0);
                break;
            }
            case 7: { // board memory near its ends
                const std::uint8_t where = script.Byte();
                const rn::OffsetIn in { where & 0x80 ? rn::RN_BOARD_MEMORY_SIZE - script.U16()
                                                     : script.U16() * 4u };
                Issue(
                    handle, rn::kCodeBoardWrite, Bytes(&in, sizeof in), (where & 0x7F) * 4u + (where & 3), 0);
                break;
            }
            case 8: { // a window request at a chosen offset
                const std::uint32_t offsets[]
                    = { 0x7000, 0x3FFFC, 0x40000, 0x40000000, 0x4003FFFC, 0xFFFFFFFC, 0x20000 };
                const std::uint8_t pick = script.Byte();
                const rn::OffsetIn in { offsets[pick % 7] };
                const std::uint32_t function = (pick >> 3) % 3 == 0 ? kReadRegister
                    : (pick >> 3) % 3 == 1                          ? kReadRegisterBlock
                                                                    : kWriteRegisterBlock;
                Issue(handle, Code(function, kMethodInDirect), Bytes(&in, sizeof in), script.Byte() % 16, 0);
                break;
            }
            case 9:
                Cause(script);
                kernel::Pump();
                break;
            case 10: {
                const PostSignalIn post { script.Byte() % 3u, script.Byte(), script.Byte(), script.Byte(),
                    script.Byte() };
                Issue(handle, Code(kPostSignal), Bytes(&post, sizeof post), 0, 0);
                break;
            }
            }
        }
    }

    // After every handle closed: what the driver holds beyond what it held at the
    // start, and words the block-write engine could not place; empty when clean.
    std::string Finish() override
    {
        CloseAll();
        std::string found = PoolLeft();
        if (board_.EngineStray() != 0)
            found += std::to_string(board_.EngineStray()) + " stray block-write words\n";
        return found;
    }

private:
    void Cause(Script& script)
    {
        const std::uint8_t what = script.Byte();
        switch (what % 4) {
        case 0:
            board_.RaiseConnectorEvent((what >> 2) % 3, script.U32());
            break;
        case 1:
            board_.RaiseEvents(script.U32());
            break;
        case 2:
            board_.RaiseStatus20();
            break;
        case 3:
            board_.SetChannelStatus(script.U32());
            break;
        }
    }
};

} // namespace fuzz::requests
