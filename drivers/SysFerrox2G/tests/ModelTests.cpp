// Every board model's build, each loaded on a simulated board of its own row: its
// names and registry key, what its bridge offers, its DMA reach, and the model values
// its descriptor lists and frame-end statistics follow.
#include "BoardText.h"
#include "ChannelFixture.h"
#include "ModelRows.h"
#include "ProgramFixture.h"

#include <kernel/PhysicalMemory.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace fxb2::test {
namespace {

using fx2g::ModelRow;
using namespace lumaproto;
using fxb2::test::TypeTextOf;

std::u16string Wide(std::string_view text)
{
    return std::u16string(text.begin(), text.end());
}

// A value under a service's Parameters key for the test's life.
class ScopedParameter {
public:
    ScopedParameter(std::string_view service, const char16_t* name, ULONG value)
        : key_(Wide(service) + u"\\Parameters")
        , name_(name)
    {
        RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, key_.data());
        EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, key_.c_str(), name_, REG_DWORD, &value, 4),
            STATUS_SUCCESS);
    }
    ~ScopedParameter() { RtlDeleteRegistryValue(RTL_REGISTRY_SERVICES, key_.c_str(), name_); }
    ScopedParameter(const ScopedParameter&) = delete;
    ScopedParameter& operator=(const ScopedParameter&) = delete;

private:
    std::u16string key_;
    const char16_t* name_;
};

// Physical memory placing pages above 4 GiB while it lives.
class ScopedHighMemory {
public:
    ScopedHighMemory()
        : saved_(kernel::PhysicalMemory::Instance().Policy())
    {
        kernel::MemoryPolicy high = saved_;
        high.above4GiB = true;
        kernel::PhysicalMemory::Instance().SetPolicy(high);
    }
    ~ScopedHighMemory() { kernel::PhysicalMemory::Instance().SetPolicy(saved_); }
    ScopedHighMemory(const ScopedHighMemory&) = delete;
    ScopedHighMemory& operator=(const ScopedHighMemory&) = delete;

private:
    kernel::MemoryPolicy saved_;
};

// The build of the row on a board of the row; each test starts it when its set-up
// (registry, memory) is in place.
class Models : public ProgramTest, public ::testing::WithParamInterface<const ModelRow*> {
protected:
    void SetUp() override { model = GetParam(); }

    // Reopens the device after a STOP and START of the board.
    void Restart()
    {
        Close(device);
        ASSERT_EQ(host.Stop(Module(), 0), STATUS_SUCCESS);
        ASSERT_EQ(host.Start(Module(), 0), STATUS_SUCCESS) << host.StartProblem(Module(), 0);
        ConfigureFpga(*board);
        device = CreateFileA(("\\\\.\\" + Module() + "0").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        handles.push_back(device);
    }

    // A program storing `lines` lines of `bytes` into a locked buffer at `pitch`.
    DWORD BuildOver(std::uint32_t buffer, std::uint32_t bytes, std::uint32_t lines, std::uint32_t pitch,
        std::uint32_t* index)
    {
        Request request = Plain(bytes, lines, pitch);
        request.bufferIndex[0] = buffer;
        return Build(request, index);
    }

    // A list of `count` discard descriptors (a program with no surface).
    DWORD BuildDiscards(std::uint32_t count, std::uint32_t* index)
    {
        Request request = Plain(4096, count, 4096);
        request.surface = -1;
        request.regions[0].storeBytes[0] = 0;
        request.regions[0].storeLines = 0;
        return Build(request, index);
    }
};

// The build reads its modules from the plain list beside the model table: the two must
// name the same drivers in the same order, or a model would go unbuilt or a module would
// find no row.
TEST(ModuleList, NamesEveryRowOfTheModelTableInOrder)
{
    std::ifstream list(FX2G_MODULE_LIST);
    ASSERT_TRUE(list.is_open()) << FX2G_MODULE_LIST;
    std::vector<std::string> listed;
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && line[0] != '#')
            listed.push_back(line);
    std::vector<std::string> rows;
    for (const fx2g::ModelRow& row : fx2g::FX2G_MODELS)
        rows.emplace_back(row.driver);
    EXPECT_EQ(listed, rows);
}

INSTANTIATE_TEST_SUITE_P(Rows, Models, ::testing::ValuesIn(AllRows()), RowName);

TEST_P(Models, TheBoardIsNamedAfterTheDriverAndAnswersItsRowsIds)
{
    Start();
    std::vector<std::uint8_t> out(sizeof(PciIdsOut));
    ASSERT_EQ(Call(device, Code(kGetPciIds), {}, out), ERROR_SUCCESS);
    const auto ids = ReadLayout<PciIdsOut>(out.data());
    EXPECT_EQ(ids.vendorId, model->vendorId);
    EXPECT_EQ(ids.deviceId, model->deviceId);
    EXPECT_EQ(ids.subsystemVendorId, model->subsystemVendorId);
    EXPECT_EQ(ids.subsystemId, model->subsystemId);
    EXPECT_EQ(TypeTextOf(host.Device(Module(), 0)->DeviceExtension), model->typeText);

    // One board: index 1 is nobody's, and no other build's name leads to this board.
    EXPECT_EQ(Open(1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    for (const ModelRow& other : fx2g::FX2G_MODELS) {
        if (&other == model)
            continue;
        const std::string name = "\\\\.\\" + std::string(other.driver) + "0";
        EXPECT_EQ(CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE)
            << name;
        if (other.serviceKey != other.driver) {
            const std::string key = "\\\\.\\" + std::string(other.serviceKey) + "0";
            EXPECT_EQ(CreateFileA(key.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                INVALID_HANDLE_VALUE)
                << "links use the driver name, never the service key: " << key;
        }
    }
}

TEST_P(Models, RegistryValuesAreReadUnderTheServiceKey)
{
    // DMAMODE set turns every program into a kind B list, which writes no board memory.
    std::uint32_t buffer = 0;
    std::uint32_t index = 0;
    {
        ScopedParameter byDriverName(model->driver, u"DMAMODE", 1);
        Start();
        buffer = LockPages(1);
        const std::size_t before = Blocks();
        ASSERT_EQ(BuildOver(buffer, 64, 4, 128, &index), ERROR_SUCCESS);
        EXPECT_EQ(Blocks() > before, model->serviceKey != model->driver)
            << "a value under the driver's name counts only where it is the service key";
        ASSERT_EQ(Release(index), ERROR_SUCCESS);
    }
    ScopedParameter byServiceKey(model->serviceKey, u"DMAMODE", 1);
    Restart();
    buffer = LockPages(1);
    const std::size_t before = Blocks();
    ASSERT_EQ(BuildOver(buffer, 64, 4, 128, &index), ERROR_SUCCESS);
    EXPECT_EQ(Blocks(), before) << "read under " << model->serviceKey;
}

TEST_P(Models, FlashRequestsServeOnlyTheBuildsWithThePciBridge)
{
    Start();
    std::vector<std::uint8_t> data(16, 0x5A);
    std::vector<std::uint8_t> back(16);
    const DWORD expected
        = model->bridge == fx2g::BridgeKind::PciBridge ? ERROR_SUCCESS : ErrorOf(STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Call(device, Code(kProgramFlash, kMethodOutDirect), Words({ 0x100 }), data), expected);
    EXPECT_EQ(Call(device, Code(kReadFlash, kMethodInDirect), Words({ 0x100 }), back), expected);
    if (expected == ERROR_SUCCESS) {
        EXPECT_EQ(back, data);
    }
}

TEST_P(Models, BuildsWithout64BitDmaRefuseABufferAbove4GiB)
{
    Start();
    ScopedHighMemory high;
    const std::uint32_t buffer = LockPages(1);
    std::uint32_t index = 0;
    debug.Clear();
    if (model->dma64) {
        ASSERT_EQ(BuildOver(buffer, 64, 4, 128, &index), ERROR_SUCCESS);
        EXPECT_NE(ListFrom(0, 0).front().high, 0u) << "the descriptor carries the upper half";
        EXPECT_TRUE(LinesStarting("Error: page is above 4GB").empty());
    } else {
        EXPECT_EQ(BuildOver(buffer, 64, 4, 128, &index), ErrorOf(STATUS_UNSUCCESSFUL));
        const std::vector<std::string> lines = LinesStarting("Error: page is above 4GB (0x");
        ASSERT_FALSE(lines.empty()) << debug.Text();
        EXPECT_EQ(lines.front().size(), std::string("Error: page is above 4GB (0x0123456789abcdef)").size());
        EXPECT_EQ(Blocks(), 0u) << "nothing of the refused list reached the board";
    }
}

TEST_P(Models, ListsLinkThroughTheModelsDescriptorBase)
{
    Start();
    const std::uint32_t buffer = LockPages(1);
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    ASSERT_EQ(BuildOver(buffer, 64, 4, 128, &first), ERROR_SUCCESS);
    ASSERT_EQ(BuildOver(buffer, 64, 4, 128, &second), ERROR_SUCCESS);
    // Lines narrower than the pitch: a descriptor each on every path. The second list
    // follows the first's four descriptors in the channel's bank.
    const std::vector<Word4> list = ListFrom(0, 4);
    ASSERT_EQ(list.size(), 4u);
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
        EXPECT_EQ(list[i].link, model->descriptorBase + 16 * (4 + i + 1) + 8) << i;
    EXPECT_EQ(list.back().link, model->descriptorBase | 0xC);
}

TEST_P(Models, KindBHoldsTheModelsDescriptorLimitAndNotOneMore)
{
    Start();
    const std::uint32_t limit = 256 * model->kindBPageLimit - 1;
    ASSERT_EQ(SelectKind(1, 0, 0), ERROR_SUCCESS);
    std::uint32_t index = 0;
    EXPECT_EQ(BuildDiscards(limit + 1, &index), ErrorOf(STATUS_UNSUCCESSFUL));
    ASSERT_EQ(BuildDiscards(limit, &index), ERROR_SUCCESS);
    EXPECT_EQ(Blocks(), 0u);
    ASSERT_EQ(Release(index), ERROR_SUCCESS);
    // Request 0xC12's threshold is the same limit.
    ASSERT_EQ(SelectKind(0, 0, limit - 1), ERROR_SUCCESS);
    ASSERT_EQ(BuildOver(LockPages(1), 64, 4, 128, &index), ERROR_SUCCESS);
    EXPECT_NE(Blocks(), 0u) << "one below the threshold: kind A";
}

TEST_P(Models, AFullPitchRequestIsOneRunOnTheContiguousPath)
{
    Start();
    constexpr std::uint32_t kLines = 8;
    const std::uint32_t buffer = LockPages(kLines);
    std::uint32_t index = 0;
    ASSERT_EQ(BuildOver(buffer, 4096, kLines, 4096, &index), ERROR_SUCCESS);
    const std::vector<Word4> list = ListFrom(0, 0);
    // The locked pages lie in order on the bus: a run may cross them.
    const std::uint32_t piece = model->contiguousPath ? model->descriptorMaximum : 4096;
    ASSERT_EQ(list.size(), kLines * 4096 / piece);
    for (const Word4& word : list)
        EXPECT_EQ(word.control & ~kLast, piece) << "data descriptors only, each as long as the model allows";
}

// Frame-end statistics, read on a channel's end of program.
using ModelChannels = OnEveryRow<ChannelFixture>;

INSTANTIATE_TEST_SUITE_P(Rows, ModelChannels, ::testing::ValuesIn(AllRows()), RowName);

TEST_P(ModelChannels, AProgramStartsAtTheModelsBaseAndEndsWithItsStatistics)
{
    // A first program takes descriptor 0 of channel 1: the armed one starts at 1.
    ASSERT_GE(AddProgram(1, 5, 1024), 0);
    Arm(1, { 3 }, 1024);
    EXPECT_EQ(sim->RegisterWindow().Value(fx2g::FX2G_REG_LIST0 + fx2g::FX2G_CHANNEL_STRIDE),
        model->descriptorBase + 16 * 1);
    const std::uint32_t raw[3] = { 0x71000, 0xFFFF, 4095 }; // only the low 16 bits count
    for (unsigned k = 0; k < 3; ++k)
        sim->SetStatistic(k, raw[k]);
    sim->StopProgram(1);
    kernel::Pump();
    ASSERT_EQ(PopAll().size(), 1u) << "the program ended";
    std::vector<std::uint8_t> out(12, 0xEE);
    ASSERT_EQ(Call(device, Code(kChannelStatistics), Words({ 1 }), out), ERROR_SUCCESS);
    const std::vector<std::uint32_t> expected = model->statisticsHook
        ? std::vector<std::uint32_t> { 0x1000 * 1000 / 4096, 0xFFFF * 1000 / 4096, 4095 * 1000 / 4096 }
        : std::vector<std::uint32_t> { 0, 0, 0 };
    EXPECT_EQ((std::vector<std::uint32_t> { WordOf(out, 0), WordOf(out, 1), WordOf(out, 2) }), expected);
    ASSERT_EQ(Call(device, Code(kChannelStatistics), Words({ 0 }), out), ERROR_SUCCESS);
    EXPECT_EQ(out, std::vector<std::uint8_t>(12, 0)) << "channel 0 had no end of program";
}

// Builds side by side in one host, each taking only its own model's boards.
class SideBySide : public Fxb2Test { };

TEST_F(SideBySide, EachBuildCountsItsOwnBoardsFromZero)
{
    const ModelRow* fxb1 = fx2g::FindModel("fxb1");
    Plug();
    model = fxb1;
    Plug();
    model = fx2g::FindModel("fxb2");
    Plug();
    Load();
    model = fxb1;
    Load();
    const struct {
        const char* name;
        bool opens;
    } cases[] = {
        { "\\\\.\\fxb20", true },
        { "\\\\.\\fxb21", true },
        { "\\\\.\\fxb22", false },
        { "\\\\.\\fxb10", true },
        { "\\\\.\\fxb11", false },
    };
    for (const auto& c : cases) {
        HANDLE handle = CreateFileA(c.name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(handle != INVALID_HANDLE_VALUE, c.opens) << c.name;
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    // Ports as the serial library probes them: board digits, then the port's. A port
    // that exists may still refuse the open (no firmware yet), but not as missing.
    const struct {
        const char* name;
        bool exists;
    } ports[] = {
        { "\\\\.\\fxb200", true },
        { "\\\\.\\fxb201", true },
        { "\\\\.\\fxb210", true },
        { "\\\\.\\fxb211", true },
        { "\\\\.\\fxb202", false },
        { "\\\\.\\fxb220", false },
        { "\\\\.\\fxb100", true },
        { "\\\\.\\fxb101", false },
    };
    for (const auto& p : ports) {
        HANDLE handle = CreateFileA(
            p.name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        const DWORD error = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        EXPECT_EQ(error != ERROR_FILE_NOT_FOUND, p.exists) << p.name << " error " << error;
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    EXPECT_EQ(host.DeviceCount("fxb2"), 2u);
    EXPECT_EQ(host.DeviceCount("fxb1"), 1u);
    // The fxb1 board is the second on the bus, between the two fxb2 boards.
    HANDLE fxb1Board = CreateFileA("\\\\.\\fxb10", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(fxb1Board, INVALID_HANDLE_VALUE);
    handles.push_back(fxb1Board);
    std::vector<std::uint8_t> ids(sizeof(PciIdsOut));
    ASSERT_EQ(Call(fxb1Board, Code(kGetPciIds), {}, ids), ERROR_SUCCESS);
    EXPECT_EQ(ReadLayout<PciIdsOut>(ids.data()).subsystemId, fxb1->subsystemId);
    Close(fxb1Board);
    EXPECT_EQ(host.Unload("fxb1"), STATUS_SUCCESS);
    model = fx2g::FindModel("fxb2");
}

} // namespace
} // namespace fxb2::test
