// One family's session of the request fuzzer (RequestScriptFuzzer.cpp's table).
#pragma once

#include "RequestSession.h"

#include <drivertesting/VideoBridgeOnBoard.h>
#include <simvideobridge/VideoBridgeBoard.h>
#include <videobridge/VideoBridgeRegisters.h>
#include <videobridge/VideoBridgeRequests.h>

namespace fuzz::requests {

// The wispel driver over a simulated video-bridge board, configured directly.
class WispelSession : public BoardSession<simvb::VideoBridgeBoard> {
public:
    WispelSession()
        : BoardSession("\\\\.\\Wispel0", drivertesting::kWispelModule)
    {
        std::string error;
        loaded_ = drivertesting::PlugAndLoadVideoBridge(bus_, board_, host_, &error) == STATUS_SUCCESS
            && drivertesting::ConfigureVideoBridgeDirectly(board_);
        // The board keeps the EEPROM's image from its first read until it stops: read
        // once here, it belongs to the baseline rather than to a script.
        OpenAll();
        std::uint32_t offset = 0;
        std::uint8_t image[2] = {};
        DWORD returned = 0;
        OVERLAPPED overlapped {};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!DeviceIoControl(handles_[0], kCodeReadEeprom, &offset, sizeof offset, image, sizeof image,
                &returned, &overlapped))
            GetOverlappedResult(handles_[0], &overlapped, &returned, TRUE);
        CloseHandle(overlapped.hEvent);
        CloseAll();
        baseline_ = PoolNow();
        OpenAll();
    }

    void Run(Script& script) override
    {
        // The rows under test, and the event, buffer and window rows beside them.
        static const std::vector<std::uint32_t> functions = { kReadBoardId, kLockUserBuffer,
            kReleaseDmaBuffer, kRegisterEvent, kReleaseEvent, kPopSignal, kReadEeprom, kWriteEeprom,
            kReadRegister, kGetPciIds, kCheckEvent, kQueryMapRegisters, kWriteRegisterList, kUnsupported4,
            kUnsupported5, kBoardWrite, kReadRegisterBlock, kGetPciLocation, kSelectProgramKind };
        while (script.More() && !Full()) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            const unsigned which = (command & 0x7F) % 9;
            if (RunCommon(which, handle, script, functions))
                continue;
            switch (which) {
            case 5:
                ReadRegister(handle, script);
                break;
            case 6:
                List(handle, script);
                break;
            case 7:
                BoardWrite(handle, script);
                break;
            case 8:
                Cause(script);
                kernel::Pump();
                break;
            }
        }
    }

    // After every handle closed: what the driver holds beyond what it held at the
    // start, and words the board's engines could not take; empty when clean.
    std::string Finish() override
    {
        CloseAll();
        std::string found = PoolLeft();
        if (board_.EngineStray() != 0)
            found += std::to_string(board_.EngineStray()) + " stray block-write words\n";
        if (board_.FifoOverflows() != 0)
            found += std::to_string(board_.FifoOverflows()) + " blocks past the command FIFO's depth\n";
        return found;
    }

private:
    // 0x80C: a register of the board window near its end, a word of either target, or
    // an address of neither; sometimes a byte short either way.
    void ReadRegister(HANDLE handle, Script& script)
    {
        const std::uint8_t kind = script.Byte();
        std::uint32_t address = script.U16() * 4u;
        switch (kind % 4) {
        case 0:
            address = static_cast<std::uint32_t>(vbr::VB_WINDOW1_SIZE) - address % 64 + (kind >> 6);
            break;
        case 1:
            address |= vbr::VB_READ_LOCAL_BUS0;
            break;
        case 2:
            address |= vbr::VB_READ_LOCAL_BUS1;
            break;
        default:
            address = script.U32();
            break;
        }
        const std::size_t in = kind & 0x20 ? 3 : 4;
        Issue(handle, Code(kReadRegister), Bytes(&address, in), kind & 0x10 ? 3 : 4, 0);
    }

    // 0xC00: a local-bus list of either target, a FIFO block up to past its depth, or
    // another first word.
    void List(HANDLE handle, Script& script)
    {
        const std::uint8_t kind = script.Byte();
        std::vector<std::uint32_t> words;
        switch (kind % 3) {
        case 0:
            words.push_back(vbr::VB_LIST_LOCAL_BUS_FIRST | (kind >> 2) % 16);
            for (unsigned n = script.Byte() % 4; n > 0; --n)
                words.push_back(script.U16());
            break;
        case 1:
            words.push_back(vbr::VB_LIST_COMMAND_FIFO);
            words.resize(1 + (script.Byte() * 2u) % (vbr::VB_COMMAND_FIFO_WORDS + 8), script.Byte());
            break;
        default:
            words.push_back(script.U32());
            words.push_back(script.U32());
            break;
        }
        std::vector<std::uint8_t> in = Bytes(words.data(), words.size() * 4);
        if (kind & 0x80)
            in.pop_back();
        Issue(handle, Code(kWriteRegisterList, script.Byte() & 3), std::move(in), 0, 0);
    }

    // 0xC06: descriptors near the start or the end of board memory, whole or not.
    void BoardWrite(HANDLE handle, Script& script)
    {
        const std::uint8_t kind = script.Byte();
        const std::uint32_t memory = static_cast<std::uint32_t>(vbr::BoardMemoryBytes(board_.Build()));
        std::uint32_t offset = script.U16() * 4u;
        if (kind & 1)
            offset = memory - offset % 0x100;
        if (kind & 2)
            offset = 0xFFFFFFFF - offset % 0x100;
        const vbr::BoardWriteIn in { offset };
        const DWORD length = (script.U16() % 0x11000) & ~(kind & 4 ? 3u : 7u);
        Issue(handle, Code(kBoardWrite, kMethodInDirect), Bytes(&in, sizeof in), length, 0);
    }

    // What the board raises: a cause at its source, the bridge's DMA done, a target
    // falling silent or answering again.
    void Cause(Script& script)
    {
        static constexpr std::uint64_t kSources[] = { vbr::VB_REG_FAILURE, vbr::VB_REG_BOARD_EVENT,
            vbr::VB_REG_GROUP_STOP, vbr::VB_REG_FRAME, vbr::VB_REG_SECONDARY, vbr::VB_REG_PROCESSOR_EVENTS,
            vbr::VB_REG_END_REQUEST, vbr::VB_REG_IO_EVENTS };
        const std::uint8_t what = script.Byte();
        switch (what % 4) {
        case 0:
            board_.RaiseCause(kSources[(what >> 2) % 8], script.U16() | 1u);
            break;
        case 1:
            board_.RaiseBridgeDma1Done();
            break;
        case 2:
            board_.SetLocalBusSilent((what >> 2) & 1, (what >> 3) & 1);
            break;
        default:
            board_.SetFifoNeverTakes((what >> 2) & 1);
            break;
        }
    }
};

} // namespace fuzz::requests
