// Every model of TAVEL_MODELS on its simulated board: the board starts once with all
// its decoders, and the control device answers the board count, the types, the
// information record, the silicon id and the information text from the row.
#include "TavelFixture.h"

#include <fstream>

namespace tavelpro::test {
namespace {

using namespace tavel;

// Runs one test body against every row of TAVEL_MODELS. The parameter is the row's index, so a row
// added to the table gets its test without a change here. The board is plugged before the module
// loads and the control device is opened after that. Expected answers come from the row or from
// the serial 321 and the name given to the board.
class EveryModel : public TavelTest, public ::testing::WithParamInterface<std::size_t> {
protected:
    const ModelRow& Row() const { return TAVEL_MODELS[GetParam()]; }
};

TEST_P(EveryModel, StartsAndAnswersFromItsRow)
{
    simtavel::TavelBoard& board = Plug(Row(), { .serial = 321, .name = "Board A" });
    Load();
    HANDLE control = Open();
    ASSERT_NE(control, INVALID_HANDLE_VALUE) << LinesStarting("TAVELPRO").size();

    std::vector<std::uint8_t> out(4);
    ASSERT_EQ(Call(control, TP_BOARD_COUNT, {}, out), ERROR_SUCCESS);
    EXPECT_EQ(WordOf(out), 1u);
    ASSERT_EQ(Call(control, TP_BOARD_TYPES, {}, out), ERROR_SUCCESS);
    EXPECT_EQ(WordOf(out), Row().typeCode);

    std::vector<std::uint8_t> info(sizeof(BoardInfoOut));
    ASSERT_EQ(Call(control, TP_BOARD_INFO, Words({ 0, 0, 0, 0, 0, 0, 0, 0 }), info), ERROR_SUCCESS);
    const auto record = lumaproto::ReadLayout<BoardInfoOut>(info.data());
    EXPECT_EQ(std::string(record.name), std::string(Row().deviceName) + "0");
    EXPECT_EQ(record.bus, 1u);
    // A TP3I board is expected at a fixed 16, not at its row's number; a row with extension straps
    // answers 12 more than its own connectors.
    EXPECT_EQ(record.connectors,
        Row().typeCode == TAVEL_TYPE_TP3I ? 16u : Row().connectors + (Row().extensionStraps ? 12u : 0u));

    std::vector<std::uint8_t> id(8);
    ASSERT_EQ(Call(control, TP_READ_BOARD_ID, Words({ 0, 0, 0, 0 }), id), ERROR_SUCCESS);
    std::uint64_t code = 0;
    std::memcpy(&code, id.data(), 8);
    if (Row().idSource == BoardIdSource::OneWire) {
        EXPECT_EQ(code, board.Settings().romCode);
    } else if (Row().idSource == BoardIdSource::VaskelSerial) {
        // The 64-bit code is split low word first, and the two words must give back the serial the
        // board was plugged with.
        EXPECT_EQ(
            VaskelSerialOf({ static_cast<std::uint32_t>(code), static_cast<std::uint32_t>(code >> 32) }),
            321u);
    }

    tp::CCardDeviceBase* card = BoardDevice(std::string(Row().deviceName) + "0");
    ASSERT_NE(card, nullptr);
    char text[128] {};
    const int length = card->FormatInfoText(text, sizeof text);
    char expected[128] {};
    std::snprintf(expected, sizeof expected, Row().infoFormat.data(), 321,
        static_cast<int>(record.connectors), "Board A");
    // A length of zero or less becomes an empty string, so a failed format shows as a mismatch and
    // not as a huge string size.
    EXPECT_EQ(std::string(text, length > 0 ? length : 0), expected);
}

INSTANTIATE_TEST_SUITE_P(Models, EveryModel, ::testing::Range<std::size_t>(0, TAVEL_MODEL_COUNT),
    [](const ::testing::TestParamInfo<std::size_t>& info) {
        // The class name becomes part of the test's name, so googletest needs it unique and made
        // of letters, digits and underscores.
        return std::string(TAVEL_MODELS[info.param].className);
    });

TEST(ModuleList, NamesTheOneModuleOfTheFamily)
{
    // A list that cannot be opened yields no lines, so the comparison below fails.
    std::ifstream list(TAVEL_MODULE_LIST);
    std::vector<std::string> modules;
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && line[0] != '#')
            modules.push_back(line);
    EXPECT_EQ(modules, std::vector<std::string> { kModule });
}

} // namespace
} // namespace tavelpro::test
