// Two boards, two handles each, writing overlapping EEPROM ranges at once on the
// kernel layer's threaded mode: transactions never interleave on the driver-wide pin
// port, and each board's part ends equal to its image.
#include <kernel/DebugOutput.h>
#include <kernel/KernelHost.h>
#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <simchips/SerialEepromTestBoard.h>
#include <simpci/Bus.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>

#include <chips/SerialEepromRegisters.h>
#include <lumaproto/BoardProtocol.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumaproto;
using namespace seeprom;

// Holds threaded mode for one test body. Each test declares it first, so it is destroyed last: the
// host, bus and boards are torn down while the mode is still threaded, and an ASSERT that returns
// early still puts the deterministic mode back for later tests.
class ThreadedMode {
public:
    ThreadedMode() { kernel::SetMode(kernel::Mode::Threaded); }
    ~ThreadedMode() { kernel::SetMode(kernel::Mode::Deterministic); }
};

// Odd offsets and lengths, so that neighbouring writes share words.
void Writer(HANDLE device, std::uint8_t seed, int rounds, std::vector<DWORD>& failures)
{
    for (int round = 0; round < rounds; ++round) {
        // Offsets stay in 0..39 and lengths in 1..5, so no write goes past byte 43. As 7 and 40
        // share no factor, 40 rounds visit each offset once. Seed 0x10, round 1: offset 23, length
        // 1 + 17 % 5 = 3, bytes 23..25, which takes half of word 11 and all of word 12.
        std::uint32_t offset = static_cast<std::uint32_t>((round * 7 + seed) % 40);
        std::vector<std::uint8_t> data(1 + (round + seed) % 5, static_cast<std::uint8_t>(seed + round));
        DWORD returned = 0;
        // The input buffer carries only the offset; the bytes to write travel in the output buffer
        // argument. The error code is per thread, so it is fetched right after the failing call.
        if (!DeviceIoControl(device, kCodeWriteEeprom, &offset, sizeof offset, data.data(),
                static_cast<DWORD>(data.size()), &returned, nullptr))
            failures.push_back(GetLastError());
    }
}

TEST(EepromConcurrency, WritersOnTwoBoardsLeaveEachPartEqualToItsImage)
{
    ThreadedMode mode;
    kernel::DebugCapture debug;
    std::array<simchips::SerialEepromTestBoard, 2> boards;
    simpci::Bus bus;
    bus.Plug(boards[0], 1, 0, 3);
    bus.Plug(boards[1], 2, 0, 4);
    kernel::KernelHost host;
    kernel::PciMatch match;
    match.vendor = testboard::TB_VENDOR_ID;
    match.device = testboard::TB_DEVICE_ID;
    std::string error;
    ASSERT_EQ(host.Load("fwtest", { match }, &error), STATUS_SUCCESS) << error;
    std::vector<HANDLE> handles;
    // The order matters: handles 0 and 1 belong to the first board, 2 and 3 to the second, and the
    // check below picks a board's handle as 2 * b.
    for (const char* name : { "\\\\.\\fwtest0", "\\\\.\\fwtest0", "\\\\.\\fwtest1", "\\\\.\\fwtest1" }) {
        handles.push_back(
            CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE) << name;
    }

    kernel::FaultRecorder recorder;
    constexpr int kRounds = 40;
    // Sized before any thread starts and never resized, so the references handed to the writers
    // stay valid. Each writer appends to its own list, which is why no lock is needed.
    std::vector<std::vector<DWORD>> failures(handles.size());
    std::vector<std::thread> writers;
    // Seeds are 0x10, 0x20, 0x30 and 0x40. std::thread copies its arguments, so std::ref is what
    // lets a writer fill the list that is examined after the join.
    for (std::size_t i = 0; i < handles.size(); ++i)
        writers.emplace_back(
            Writer, handles[i], static_cast<std::uint8_t>(0x10 * (i + 1)), kRounds, std::ref(failures[i]));
    for (std::thread& writer : writers)
        writer.join();
    for (std::size_t i = 0; i < handles.size(); ++i)
        EXPECT_TRUE(failures[i].empty()) << "handle " << i << " failed " << failures[i].size() << " writes";

    for (std::size_t b = 0; b < boards.size(); ++b) {
        std::vector<std::uint8_t> image(SEEPROM_BYTES);
        std::uint32_t offset = 0;
        DWORD returned = 0;
        // One request fetches the whole image, which is then compared with the simulated part word
        // by word, low byte first.
        ASSERT_TRUE(DeviceIoControl(handles[2 * b], kCodeReadEeprom, &offset, sizeof offset, image.data(),
            static_cast<DWORD>(image.size()), &returned, nullptr));
        // An ASSERT inside the lambda leaves only the lambda, so a mismatch on the first board
        // does not stop the second from being checked.
        boards[b].WithEeprom([&](simchips::SerialEeprom& part) {
            for (std::uint32_t w = 0; w < SEEPROM_WORDS; ++w)
                ASSERT_EQ(part.Word(w), image[2 * w] | image[2 * w + 1] << 8)
                    << "board " << b << " word " << w;
            // rfind with position 0 can match only at the start, so this rejects commands that
            // begin with "refused".
            for (const std::string& command : part.Commands())
                ASSERT_EQ(command.rfind("refused", 0), std::string::npos) << "board " << b << ": " << command;
        });
    }
    for (HANDLE handle : handles)
        CloseHandle(handle);
    host.Unload("fwtest");
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(recorder.Faults().empty())
        << recorder.Faults().front().rule << ": " << recorder.Faults().front().detail;
}

// Readers racing the image's first read: one read of the part, every reader the
// part's bytes (none a half-read image or a wait's code).
TEST(EepromConcurrency, ReadersRacingTheFirstReadShareOneReadOfThePart)
{
    ThreadedMode mode;
    kernel::DebugCapture debug;
    simchips::SerialEepromTestBoard board;
    // Filled before the driver loads, so no read can see earlier contents. Word 1 is 4 and word 85
    // is 256, so both byte positions carry data and swapped bytes would show.
    board.WithEeprom([](simchips::SerialEeprom& part) {
        for (std::uint32_t w = 0; w < SEEPROM_WORDS; ++w)
            part.SetWord(w, static_cast<std::uint16_t>(w * 3 + 1));
    });
    simpci::Bus bus;
    bus.Plug(board, 1, 0, 3);
    kernel::KernelHost host;
    kernel::PciMatch match;
    match.vendor = testboard::TB_VENDOR_ID;
    match.device = testboard::TB_DEVICE_ID;
    std::string error;
    ASSERT_EQ(host.Load("fwtest", { match }, &error), STATUS_SUCCESS) << error;
    constexpr int kReaders = 4;
    std::vector<HANDLE> handles;
    for (int i = 0; i < kReaders; ++i) {
        handles.push_back(CreateFileA(
            "\\\\.\\fwtest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE);
    }
    std::vector<std::vector<std::uint8_t>> images(kReaders, std::vector<std::uint8_t>(SEEPROM_BYTES));
    // Ints rather than bools: vector<bool> packs its elements into shared words, and readers
    // storing neighbouring results at once would race.
    std::vector<int> results(kReaders, 0);
    std::vector<std::thread> readers;
    // The index is captured by value because the loop changes it while threads run; everything
    // else is shared by reference, with each reader touching only its own slots.
    for (int i = 0; i < kReaders; ++i)
        readers.emplace_back([&, i] {
            std::uint32_t offset = 0;
            DWORD returned = 0;
            results[i] = DeviceIoControl(handles[i], kCodeReadEeprom, &offset, sizeof offset,
                images[i].data(), SEEPROM_BYTES, &returned, nullptr);
        });
    for (std::thread& reader : readers)
        reader.join();
    for (int i = 0; i < kReaders; ++i) {
        EXPECT_TRUE(results[i]) << "reader " << i;
        for (std::uint32_t w = 0; w < SEEPROM_WORDS; ++w)
            ASSERT_EQ(images[i][2 * w] | images[i][2 * w + 1] << 8, w * 3 + 1)
                << "reader " << i << " word " << w;
    }
    // The log must hold exactly one read, so the other readers were answered from the image that
    // one request fetched.
    board.WithEeprom([](simchips::SerialEeprom& part) {
        EXPECT_EQ(part.Commands(), (std::vector<std::string> { "READ 0" }));
    });
    for (HANDLE handle : handles)
        CloseHandle(handle);
    host.Unload("fwtest");
}

} // namespace
