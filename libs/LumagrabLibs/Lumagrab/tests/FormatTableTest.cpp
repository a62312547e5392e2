// The format table: every surface code the driver reports has one row, the row of the
// item that chose it, and the layout the driver reports is the row's.
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "LuTestSupport.h"
#include "Lumagrab/FormatTable.h"

namespace lutest {
namespace {

using lumagrab::FindFormatRow;
using lumagrab::FormatRow;
using lumagrab::FormatSelector;
using lumagrab::LuFormatTable;

TEST(FormatTable, CodesAndSelectingItemsAreUniqueAndRowsWellFormed)
{
    std::set<int32_t> codes;
    std::set<std::pair<FormatSelector, int32_t>> items;
    for (const FormatRow& row : LuFormatTable) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(codes.insert(row.code).second) << "code " << row.code;
        EXPECT_TRUE(items.insert({ row.selector, row.item }).second);
        EXPECT_GE(row.groupPixels, 1u);
        EXPECT_GE(row.groupBytes, 1u);
        EXPECT_GE(row.subsampling, 1u);
        EXPECT_EQ(row.planes == 3, row.packing == lumagrab::FormatPacking::PlanarYuv);
        EXPECT_TRUE(row.planes == 1 || row.planes == 3);
        EXPECT_TRUE(row.bits >= 1 && row.bits <= 16);
        if (row.selector == FormatSelector::OutputFormat)
            EXPECT_EQ(row.code, LU_FORMAT_OF_OUTPUT(row.item));
        else
            EXPECT_LT(row.code, LU_FORMAT_VIDEO_BASE);
        EXPECT_EQ(FindFormatRow(row.code), &row);
        EXPECT_EQ(FindFormatRow(row.selector, row.item), &row);
    }
    EXPECT_EQ(FindFormatRow(0), nullptr);
    EXPECT_EQ(FindFormatRow(FormatSelector::OutputFormat, LU_OUTPUT_MPEG4_I), nullptr);
}

// One more frame of the channel's current format (the recorder's `frames`-th): the
// surface code it reports.
int32_t ReportedCode(LUHANDLE channel, Recorder& recorder, int frames)
{
    EXPECT_EQ(LuTestProduceFrames(channel, 1), LU_OK);
    EXPECT_TRUE(recorder.WaitFor(frames, LU_SIGNAL_SURFACE_FILLED));
    EXPECT_EQ(LuTestWaitIdle(20000), LU_OK);
    return recorder.Entries().empty() ? 0 : GetInt(recorder.Entries().back().info, LU_PARAM_SURFACE_FORMAT);
}

// Every board's offered colour formats (a video board's come through its output
// format) and every video board's output formats, each on a frame.
TEST_F(DriverTest, EveryCodeTheDriverReportsHasOneRowTheRowOfItsItem)
{
    const int32_t boards = GetInt(LU_CONFIGURATION_HANDLE, LU_PARAM_BOARD_COUNT);
    ASSERT_GT(boards, 0);
    std::set<int32_t> reported;
    for (int32_t board = 0; board < boards; ++board) {
        const LUHANDLE channel = NewChannel(board);
        Recorder recorder;
        recorder.Register(channel);
        EnableSignals(channel, { 1 });
        int frames = 0;
        ParamInfo output {};
        const bool video = LuGetParamInfo(channel, LU_PARAM_OUTPUT_FORMAT, &output) == LU_OK;
        const std::pair<uint32_t, FormatSelector> selectors[]
            = { { LU_PARAM_COLOR_FORMAT, FormatSelector::ColorFormat },
                  { LU_PARAM_OUTPUT_FORMAT, FormatSelector::OutputFormat } };
        for (const auto& [id, selector] : selectors) {
            if ((selector == FormatSelector::OutputFormat) != video)
                continue;
            ParamInfo info {};
            ASSERT_EQ(LuGetParamInfo(channel, id, &info), LU_OK);
            for (intptr_t i = 0; i < info.itemCount; ++i) {
                const LuParamItem& item = info.items[i];
                const intptr_t v = item.value;
                if (info.availabilityMask != nullptr
                    && ((info.availabilityMask[(v - 1) / 32] >> ((v - 1) & 31)) & 1u) == 0)
                    continue;
                SCOPED_TRACE("board " + std::to_string(board) + " " + item.name);
                ASSERT_EQ(LuSetParamInt(channel, id, static_cast<int32_t>(v)), LU_OK);
                const int32_t code = ReportedCode(channel, recorder, ++frames);
                const FormatRow* row = FindFormatRow(code);
                ASSERT_NE(row, nullptr) << "code " << code;
                reported.insert(code);
                // An item without a row of its own (the MPEG-4 formats) keeps the camera's.
                if (const FormatRow* chosen = FindFormatRow(selector, static_cast<int32_t>(v))) {
                    EXPECT_EQ(row, chosen);
                    EXPECT_STREQ(row->name, item.name);
                }
                const uint64_t rowBytes = row->RowBytes(GetInt(channel, LU_PARAM_WIDTH));
                EXPECT_EQ(
                    static_cast<uint64_t>(GetInt(channel, LU_PARAM_LINE_PITCH)), (rowBytes + 3) / 4 * 4);
                EXPECT_EQ(GetInt(channel, LU_PARAM_PLANE_COUNT), row->planes);
            }
        }
        ASSERT_EQ(LuDelete(channel), LU_OK);
    }
    for (const FormatRow& row : LuFormatTable)
        EXPECT_EQ(reported.count(row.code), 1u) << row.name << ": a row no board reports";
}

} // namespace
} // namespace lutest
