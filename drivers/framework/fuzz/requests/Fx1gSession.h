// One family's session of the request fuzzer (RequestScriptFuzzer.cpp's table).
#pragma once

#include "RequestSession.h"

#include <drivertesting/Ferrox1gOnBoard.h>
#include <simferrox1g/Ferrox1gBoard.h>

namespace fuzz::requests {

// fxtrunnel over a simulated first-generation board configured through 0x80E.
class Fx1gSession : public BoardSession<simfx1g::Ferrox1gBoard> {
public:
    Fx1gSession()
        : BoardSession("\\\\.\\Trunnel0", drivertesting::kFx1gModule)
    {
        std::string error;
        loaded_ = drivertesting::PlugAndLoadFx1g(bus_, board_, host_, &error) == STATUS_SUCCESS;
        OpenAll();
        // The bitstream goes through the driver, so a handle must be open first; the && skips the
        // request when the driver did not load.
        loaded_ = loaded_ && drivertesting::ApplyFx1gBitstream(handles_[0]);
        // Taken after the bitstream, so pool the driver holds once configured belongs to the
        // baseline and not to what the script left.
        baseline_ = PoolNow();
    }

    void Run(Script& script) override
    {
        static const std::vector<std::uint32_t> functions
            = { kReadBoardId, kLockUserBuffer, kReleaseDmaBuffer, kRegisterEvent, kReleaseEvent, kPopSignal,
                  kWriteEeprom, kReadEeprom, kReadRegister, kLoadFirmware, kPostSignal, kGetPciIds,
                  kCheckEvent, kWriteRegisterList, kBoardWrite, kReadRegisterBlock, kWriteRegisterBlock,
                  kGetPciLocation, kSetDescriptorLimit, kChannelCounter, kGetBoardStatus };
        while (script.More() && !Full()) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            // The top bit picks the handle and the low seven bits the command: 0x85 is command 5,
            // a board write, on the second handle. A new case needs the divisor raised, which
            // shifts the meaning of existing scripts.
            const unsigned which = (command & 0x7F) % 12;
            if (RunCommon(which, handle, script, functions))
                continue;
            switch (which) {
            case 5: {
                // Near either end of descriptor memory, or where the range wraps.
                const std::uint8_t pick = script.Byte();
                // With the top bit set, 0 to 16 bytes below 0xC0000000: 0x83 is 131, 131 % 5 is 1,
                // so the offset is 0xBFFFFFFC. Otherwise a word offset from 0 to 252.
                const std::uint32_t offset = pick & 0x80 ? 0xC0000000u - 4u * (pick % 5) : (pick % 64) * 4u;
                // An odd byte leaves the length as drawn; an even one rounds it down to whole
                // words, 0x1236 to 0x1234.
                const std::uint32_t length = (script.U16() % 0x11000) & ~((script.Byte() & 1) ? 0u : 3u);
                Issue(handle, Code(kBoardWrite, script.Byte() % 3), Bytes(&offset, sizeof offset), length, 0);
                break;
            }
            case 6:
                Cause(script);
                kernel::Pump();
                break;
            case 7: {
                std::vector<std::uint8_t> bitstream = drivertesting::Fx1gBitstream(script.Byte());
                // An odd byte keeps the bitstream whole. A cut one keeps at most 255 bytes, since
                // its length comes from a single byte, and may be empty.
                bitstream.resize(script.Byte() & 1 ? bitstream.size() : script.Byte() % bitstream.size());
                Issue(handle, Code(kLoadFirmware), std::move(bitstream), 0, 0);
                break;
            }
            case 8: {
                // The second byte's top bit fills the upper 24 bits, so 0x10 becomes 0xFFFFFF10,
                // where adding a length can wrap.
                const std::uint32_t offset = script.Byte() | (script.Byte() & 0x80 ? 0xFFFFFF00u : 0u);
                const bool write = script.Byte() & 1;
                Issue(handle, write ? kCodeWriteEeprom : kCodeReadEeprom, Bytes(&offset, sizeof offset),
                    script.Byte() % 6, 0);
                break;
            }
            case 9:
                // The hold outlasts this command: it stays until an even byte here or until
                // Finish.
                board_.HoldEngine(script.Byte() & 1);
                break;
            case 10: {
                // Either 0x40000 down to 0x3FFF9, aligned or not, or a word offset whose largest
                // value, 0xFFFF * 4, is 0x3FFFC.
                const std::uint32_t offset
                    = script.Byte() & 0x80 ? 0x40000u - script.Byte() % 8 : script.U16() * 4u;
                Issue(handle, Code(kReadRegister), Bytes(&offset, sizeof offset), 4, 0);
                break;
            }
            case 11: {
                std::vector<std::uint8_t> list(script.Byte() % 40);
                for (std::uint8_t& b : list)
                    b = script.Byte();
                Issue(handle, Code(kWriteRegisterList), std::move(list), 0, 0);
                break;
            }
            }
        }
    }

    std::string Finish() override
    {
        CloseAll();
        // A held engine would keep a dropped block's words from ever landing.
        board_.HoldEngine(false);
        // Has to run between letting the engine go and counting the pool, or work still queued
        // would be counted as left over.
        kernel::Pump();
        std::string found = PoolLeft();
        return found;
    }

private:
    void Cause(Script& script)
    {
        // One byte holds both choices: the low three bits modulo 6 pick the cause, bit 3 the
        // source or port. 0x0A gives cause 2, RaiseSerialDone, on 1; the values 6 and 7 fold back
        // to causes 0 and 1.
        const std::uint8_t what = script.Byte();
        const unsigned which = (what >> 3) & 1;
        switch ((what & 7) % 6) {
        case 0:
            board_.RaiseSourceEvents(which, script.Byte());
            break;
        case 1:
            board_.RaiseSerial(which);
            break;
        case 2:
            board_.RaiseSerialDone(which);
            break;
        case 3:
            board_.RaiseStatusA(script.Byte());
            break;
        case 4:
            board_.RaiseStatusB(script.Byte());
            break;
        case 5:
            board_.RaiseDma0Done();
            break;
        }
    }
};

} // namespace fuzz::requests
