// What the DMA program tests share: the program request as user mode lays it out,
// locked user pages, the program requests, and the lists read back from the banks.
#pragma once

#include "Fxb2Fixture.h"
#include "ProgramRequestLayout.h"

#include <kernel/PhysicalMemory.h>
#include <win32/Sync.h>

#include <sys/mman.h>

#include <optional>
#include <utility>

namespace fxb2::test {

using namespace lumaproto;

// Tests that always run on the fxb2 build compare against this literal, while helpers used for
// several models take model->descriptorBase instead.
inline constexpr std::uint32_t kD = 0x40002000; // fxb2's descriptor base
// Bit 26 of a control word marks bytes to be dropped. The tests expect it on each discard except
// one that ends a list, which carries only kLast.
inline constexpr std::uint32_t kDiscard = 0x4000000;
inline constexpr std::uint32_t kLast = 0x1000000;
inline constexpr std::size_t kPage = 4096;

// The members stand in the order of a descriptor's four words in board memory, upper address half
// first, so DescriptorAt can fill them from rising addresses.
struct Word4 {
    std::uint32_t high, low, control, link;
};

// Each helper works on the one board and device handle that Start leaves behind, so Start must run
// before any of them. SetUp does this at once. A derived fixture may override SetUp and call Start
// later, as Models does to put registry values in place before the driver loads.
class ProgramTest : public Fxb2Test {
protected:
    void Start()
    {
        board = &Plug();
        Load();
        ConfigureFpga(*board);
        device = CreateFileA(("\\\\.\\" + Module() + "0").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError() << debug.Text();
        handles.push_back(device);
    }
    void SetUp() override { Start(); }
    // The base teardown comes first so that the user pages stay mapped while it runs. Unmapping
    // them earlier would take memory away from buffers that are still locked for the board.
    void TearDown() override
    {
        Fxb2Test::TearDown();
        for (auto& [address, size] : mapped)
            munmap(address, size);
    }

    // Turns an overlapped request into a blocking one and returns a Win32 error code,
    // ERROR_SUCCESS if it completed. The byte count is dropped, so callers judge output by the
    // buffer's content.
    DWORD Sync(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength)
    {
        OVERLAPPED overlapped {};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD returned = 0;
        BOOL ok = DeviceIoControl(
            device, code, const_cast<void*>(in), inLength, out, outLength, &returned, &overlapped);
        // Only a pending request is waited for. The OVERLAPPED and its event live on this stack
        // frame, so returning before completion would leave the request writing to dead memory.
        if (!ok && GetLastError() == ERROR_IO_PENDING)
            ok = GetOverlappedResult(device, &overlapped, &returned, TRUE);
        // The error is read before CloseHandle, which may overwrite the thread's last error.
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        CloseHandle(overlapped.hEvent);
        return error;
    }

    // User pages locked for the board (0x801): the buffer index.
    std::uint32_t LockPages(std::size_t pages, std::uint8_t** where = nullptr)
    {
        // mmap returns page-aligned memory, which Bus relies on when it takes the offset within a
        // page from the buffer offset alone.
        void* bytes
            = mmap(nullptr, pages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(bytes, MAP_FAILED);
        mapped.emplace_back(bytes, pages * kPage);
        LockUserBufferIn in { reinterpret_cast<std::uint64_t>(bytes),
            static_cast<std::uint32_t>(pages * kPage), 0 };
        std::uint32_t index = 0xFFFFFFFF;
        EXPECT_EQ(Sync(Code(kLockUserBuffer), &in, sizeof in, &index, sizeof index), ERROR_SUCCESS);
        if (where != nullptr)
            *where = static_cast<std::uint8_t*>(bytes);
        return index;
    }

    // The bus address of byte `offset` of a locked buffer.
    static std::uint64_t Bus(const std::uint8_t* buffer, std::size_t offset)
    {
        // The frame is looked up for the page holding this very byte, so the result holds even
        // where neighbouring pages are not adjacent on the bus. Offset 8200 takes the third page's
        // frame plus 8.
        const std::optional<std::uint64_t> pfn = kernel::PhysicalMemory::Instance().PfnOf(buffer + offset);
        EXPECT_TRUE(pfn.has_value());
        return (pfn.value_or(0) << 12) | (offset % kPage);
    }

    // The index is preset to 0xFFFFFFFF so that a refused build can be seen to have left it alone.
    // A smaller length sends only the front part of the request.
    DWORD Build(const Request& request, std::uint32_t* index, std::uint32_t function = kBuildDmaProgram,
        DWORD length = sizeof(Request))
    {
        *index = 0xFFFFFFFF;
        const DWORD code = function == kBuildDmaProgram ? Code(function) : Code(function);
        return Sync(code, &request, length, index, sizeof *index);
    }
    DWORD Release(std::uint32_t index)
    {
        return Sync(Code(kReleaseDmaProgram), &index, sizeof index, nullptr, 0);
    }
    DWORD SelectKind(std::uint32_t force, std::uint32_t bytes, std::uint32_t extra)
    {
        const fx2g::SelectProgramKindIn in { .force = force, .bytes = bytes, .extraDescriptors = extra };
        return Sync(Code(kSelectProgramKind), &in, sizeof in, nullptr, 0);
    }

    // Each channel's bank lies 0x10000000 above the one before, with 16 bytes per slot. On fxb2,
    // slot 4 of channel 1 is at 0x40002000 + 0x10000000 + 0x40 = 0x50002040.
    Word4 DescriptorAt(std::uint32_t channel, std::uint32_t index)
    {
        const std::uint32_t at = model->descriptorBase + (channel << 28) + 16 * index;
        return { board->MemoryWord(at), board->MemoryWord(at + 4), board->MemoryWord(at + 8),
            board->MemoryWord(at + 12) };
    }

    // The list from `first` by its links, to the descriptor with bit 24.
    std::vector<Word4> ListFrom(std::uint32_t channel, std::uint32_t first)
    {
        std::vector<Word4> list;
        std::uint32_t index = first;
        // The bound ends the walk if links form a loop or the last bit is missing. The caller's
        // size check then fails instead of the test hanging.
        for (std::size_t guard = 0; guard < 100000; ++guard) {
            const Word4 word = DescriptorAt(channel, index);
            list.push_back(word);
            if (word.control & kLast)
                break;
            EXPECT_EQ(word.link & 0xF, 8u) << "a link names its next slot, bit 3 set";
            // Links are relative to the model's base without a channel part, which DescriptorAt
            // adds back. The division drops the low bit 3: a link of base + 0x18 gives slot 1.
            index = (word.link - model->descriptorBase) / 16;
        }
        return list;
    }

    // The first descriptor index of a fresh program on an empty channel is the lowest
    // free slot; the lists are read from there.
    std::size_t Blocks() { return board->EngineBlocks().size(); }

    simfx2g::Ferrox2gBoard* board = nullptr;
    HANDLE device = INVALID_HANDLE_VALUE;
    std::vector<std::pair<void*, std::size_t>> mapped;
};

inline std::uint64_t Address(const Word4& word)
{
    return (static_cast<std::uint64_t>(word.high) << 32) | word.low;
}

} // namespace fxb2::test
