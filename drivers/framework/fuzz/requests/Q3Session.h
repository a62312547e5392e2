// One family's session of the request fuzzer (RequestScriptFuzzer.cpp's table).
#pragma once

#include "RequestSession.h"

#include <drivertesting/Q3OnBoard.h>
#include <simq3/Q3Board.h>

namespace fuzz::requests {

// The lastrum driver over a simulated Q3 board whose firmware was applied once.
class Q3Session : public BoardSession<simq3::Q3Board> {
public:
    // The order matters: the firmware goes in through a short-lived handle that is closed again,
    // the pool is counted, and only then are the two session handles opened. What those handles
    // hold is therefore not in the baseline, which matches Finish(), where they are closed before
    // the second count.
    Q3Session()
        : BoardSession("\\\\.\\Lastrum0", drivertesting::kLastrumModule)
    {
        std::string error;
        loaded_ = drivertesting::PlugAndLoadQ3(bus_, board_, host_, &error) == STATUS_SUCCESS;
        if (loaded_) {
            // The firmware's first load reads the EEPROM image the board keeps: the
            // baseline is taken after it.
            HANDLE device = CreateFileA(
                "\\\\.\\Lastrum0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            loaded_
                = device != INVALID_HANDLE_VALUE && drivertesting::ApplyQ3Firmware(device, board_.Model());
            if (device != INVALID_HANDLE_VALUE)
                CloseHandle(device);
        }
        baseline_ = PoolNow();
        OpenAll();
    }

    void Run(Script& script) override
    {
        static const std::vector<std::uint32_t> functions = { kReadRegister, kLoadFirmware, kSetBoardVariant,
            kGetPciIds, kWriteRegisterList, kBoardWrite, kGetPciLocation, kReadRegisterBlock,
            kWriteRegisterBlock, kReadEeprom, kWriteEeprom, kReadBoardId };
        // A pass issues at most one call and calls are kept until the session ends, so the count
        // stops at exactly 64, even if script bytes remain.
        while (script.More() && !Full()) {
            const std::uint8_t command = script.Byte();
            // Taken by reference because a reopen must put the new handle back into the array. Bit
            // 7 picks the handle and the low bits the command: 0x93 is handle 1 and 19 % 12 = 7, a
            // board write.
            HANDLE& handle = handles_[command >> 7];
            const unsigned which = (command & 0x7F) % 12;
            if (RunCommon(which, handle, script, functions))
                continue;
            switch (which) {
            case 5: {
                // A register near the window's edges, off its boundary, or a local-bus word.
                static const std::uint32_t kAddresses[]
                    = { 0x17000, 0x7FFFC, 0x80000, 0xFFFFFC, 0x17002, 0xF1000010, 0xF1FFFFFF, 0x01000000 };
                // The added 0 or 4 steps over an edge: 0x7FFFC becomes 0x80000. Output lengths of
                // 0 to 5 bytes fall on both sides of one 32-bit word.
                const std::uint32_t address = kAddresses[script.Byte() % 8] + (script.Byte() & 4);
                Issue(handle, Code(kReadRegister), Bytes(&address, sizeof address), script.Byte() % 6, 0);
                break;
            }
            case 6: {
                static const std::uint32_t kFirst[]
                    = { q3::Q3_LOCAL_BUS_LIST, q3::Q3_BLOCK_ID0, q3::Q3_BLOCK_ID1, 0x0E700002, 0xFFFFFF00 };
                std::vector<std::uint32_t> words { kFirst[script.Byte() % 5] };
                // The count is drawn once, giving 0 to 4 further words of 0 to 255 each, so the
                // input is 4 to 20 bytes long.
                for (unsigned n = script.Byte() % 5; n > 0; --n)
                    words.push_back(script.Byte());
                Issue(handle, Code(kWriteRegisterList), Bytes(words.data(), 4 * words.size()), 0, 0);
                break;
            }
            case 7: {
                // From 0xFFFFFFF0, a length above 16 runs past the end of the 32-bit range; the
                // other addresses are multiples of 8 up to 0x7FFF8. The data to write is the
                // output buffer, which Issue() fills with 0xEE.
                const std::uint32_t address = script.Byte() & 0x80 ? 0xFFFFFFF0u : script.U16() * 8u;
                const std::uint32_t length = script.U16() % 0x11000;
                Issue(handle, Code(kBoardWrite, kMethodInDirect), Bytes(&address, sizeof address), length, 0);
                break;
            }
            case 8: {
                // A container for the board, whole or with one byte changed or cut short.
                std::vector<std::uint8_t> image = drivertesting::Q3Container(board_.Model());
                const std::uint8_t spoil = script.Byte();
                // The byte is changed before the cut because the cut may leave an empty image, and
                // the modulo here would then divide by zero. With both low bits set the image gets
                // both.
                if (spoil & 1)
                    image[script.U16() % image.size()] ^= script.Byte();
                if (spoil & 2)
                    image.resize(script.U16() % image.size());
                Issue(handle, Code(kLoadFirmware), std::move(image), 0, 0);
                break;
            }
            case 9: {
                const std::uint32_t variant = script.Byte() % 3;
                Issue(handle, Code(kSetBoardVariant), Bytes(&variant, sizeof variant), 0, 0);
                break;
            }
            case 10:
                Cause(script);
                kernel::Pump();
                break;
            case 11: {
                const std::uint8_t what = script.Byte();
                // Bit 0 picks what is disturbed, and the same command can undo it: 7 holds engine
                // 1 and 3 releases it; 2 silences the mailbox and 0 lets it answer.
                if (what & 1)
                    board_.HoldEngine((what >> 1) & 1, (what >> 2) & 1);
                else
                    board_.SetMailboxSilent((what >> 1) & 1);
                break;
            }
            }
        }
    }

    std::string Finish() override
    {
        // Whatever went silent answers again, so what waits on it ends.
        for (unsigned e = 0; e < board_.Engines(); ++e)
            board_.HoldEngine(e, false);
        board_.SetMailboxSilent(false);
        // Pumped while the handles are still open, so calls that waited on a held engine or the
        // mailbox can end before the closes; the pool is counted after both.
        kernel::Pump();
        CloseAll();
        std::string found = PoolLeft();
        for (unsigned e = 0; e < board_.Engines(); ++e)
            if (board_.EngineStray(e) != 0)
                found += std::to_string(board_.EngineStray(e)) + " stray transfer words on engine "
                    + std::to_string(e) + "\n";
        return found;
    }

private:
    // The low two bits pick the cause, bit 3 the engine and bit 4 one of its two channels. For
    // example 0x19 is cause 1 on engine 1 with bit 4 set, so it calls CompleteProgram(2 * 1 + 1),
    // channel 3.
    void Cause(Script& script)
    {
        const std::uint8_t what = script.Byte();
        const unsigned engine = (what >> 3) & 1;
        switch ((what & 7) % 4) {
        case 0:
            board_.RaiseChannelEvents(2 * engine + ((what >> 4) & 1), script.Byte());
            break;
        case 1:
            board_.CompleteProgram(2 * engine + ((what >> 4) & 1));
            break;
        case 2:
            board_.RaiseStatusA(engine);
            break;
        case 3:
            board_.RaiseStatusB(engine);
            break;
        }
    }
};

} // namespace fuzz::requests
