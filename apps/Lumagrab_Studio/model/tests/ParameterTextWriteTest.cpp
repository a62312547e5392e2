// Text writes: the colour-format and special-value checks before the driver sees a text.
#include "VirtualBoards.h"

#include "model/BoardCatalog.h"
#include "model/Parameter.h"

#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "tools/ToolsException.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Corvane::Lumagrab::BoardCollection;
using Corvane::Lumagrab::Channel;

// Checks which texts Parameter::WriteString lets through to the driver. Every table row gets a new
// channel on one of two virtual boards: a null message means the text is written exactly once and
// reads back equal, otherwise the call must throw that message with code 0 and leave the driver
// untouched. The last part writes through a reference that holds no object and expects a different
// error.
struct TextWriteCase {
    const char* what;
    int32_t board; // position in the boards file below
    uint32_t id;
    // When empty, the refusal calls the parameter ColorCorrection; a given name such as Correction
    // takes that place in the message.
    const char* displayName;
    const char* text;
    const char* message; // null: written
};

TEST(ParameterTextWrite, ChecksRefuseWhatTheStudioCannotShow)
{
    // The order of these lines sets the board numbers of the table: 0 is Ferrox, 1 is ShadraCal,
    // so Y8 passes on the first and is refused on the second.
    ModelTests::UseBoards("Ferrox\nShadraCal\n");
    BoardCatalog::Get().Enumerate();
    const TextWriteCase cases[] = {
        { "known format", 0, LU_PARAM_COLOR_FORMAT, "", "Y8", nullptr },
        { "names are case-sensitive", 0, LU_PARAM_COLOR_FORMAT, "", "rgb24",
            "The rgb24 color format is not supported by Lumagrab Studio." },
        { "shading board takes RGB24", 1, LU_PARAM_COLOR_FORMAT, "", "RGB24", nullptr },
        { "shading board refuses Y8", 1, LU_PARAM_COLOR_FORMAT, "", "Y8",
            "Lumagrab Studio does not support shading correction with the selected color format!" },
        { "the special value", 0, LU_PARAM_COLOR_CORRECTION, "", "NONE", nullptr },
        { "another value", 0, LU_PARAM_COLOR_CORRECTION, "", "MATRIX",
            "The MATRIX ColorCorrection is not supported by Lumagrab Studio." },
        { "named by its display name", 0, LU_PARAM_COLOR_CORRECTION, "Correction", "MATRIX",
            "The MATRIX Correction is not supported by Lumagrab Studio." },
        { "any other parameter", 0, LU_PARAM_CAMERA_FILE, "", "", nullptr },
    };
    for (const TextWriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        Channel channel(*BoardCollection::GetInstance().GetBoard(c.board), "A");
        LumagrabObjectRef ref(&channel, false);
        Parameter record(&ref, c.id, true, c.displayName);
        // Cleared after the channel and the record exist, so the counts below cover WriteString
        // alone.
        LuTestReset();
        if (c.message == nullptr) {
            record.WriteString(c.text);
            EXPECT_EQ(ref.GetParamString(c.id), c.text);
            EXPECT_EQ(LuTestCallCount("LuSetParamStr"), 1u);
            continue;
        }
        try {
            record.WriteString(c.text);
            // Does not end the test, so the count check and the remaining cases still run.
            ADD_FAILURE() << "nothing thrown";
        } catch (const Corvane::LumagrabStudio::Tools::Exception& error) {
            EXPECT_STREQ(error.What(), c.message);
            EXPECT_EQ(error.GetCode(), 0);
        }
        // Zero proves that the refusal came before the driver call, not from it.
        EXPECT_EQ(LuTestCallCount("LuSetParamStr"), 0u);
    }
    // Y8 is a format the first case accepts, so the error here can come only from the missing
    // object.
    LumagrabObjectRef empty;
    Parameter detached(&empty, LU_PARAM_COLOR_FORMAT, true, "");
    try {
        detached.WriteString("Y8");
        ADD_FAILURE() << "nothing thrown";
    } catch (const Corvane::LumagrabStudio::Tools::Exception& error) {
        EXPECT_STREQ(error.What(), "Internal object is NULL.");
    }
    BoardCatalog::Destroy();
    LuTestReset();
}

} // namespace
