// The filter's build of the layer, linked to the driver library and scripted
// through its test entry points.
#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "driverapi/Configuration.h"
#include "driverapi/Errors.h"
#include "driverapi/Surface.h"

#include "Lumagrab/LumagrabTesting.h"

#include <gtest/gtest.h>
#include <testsupport/Caught.h>

#include <string>
#include <type_traits>

namespace {

using namespace Corvane::Lumagrab;

// Checks the filter's variant of the wrapper classes end to end: error texts, the board list, the
// connector parameter and signal records. The fixture resets the library and opens it before each
// test, then resets and closes it afterwards. Tests make a chosen driver call fail, catch the
// raised Exception by value and compare its text with a fixed start plus the driver's own text for
// the status. The assertion here keeps that exception type free of virtual functions.
static_assert(!std::is_polymorphic_v<Exception>, "the filter's exception is a plain record");

// The id is formed in unsigned arithmetic, so a negative status counts upwards: code -7 reads
// parameter LU_PARAM_ERROR_TEXT + 7. EXPECT is used because an ASSERT cannot stand in a function
// that returns a value.
std::string DriverText(int32_t code)
{
    char text[256] = {};
    EXPECT_EQ(LuGetParamStr(LU_CONFIGURATION_HANDLE, LU_PARAM_ERROR_TEXT - static_cast<uint32_t>(code), text,
                  sizeof text),
        LU_OK);
    return text;
}

// Catches what a raising function throws, so tests can look at it.
template <typename Raise> Exception Caught(Raise raise)
{
    return testsupport::Caught(raise, Exception(0, ""));
}

class DriverApiFilter : public ::testing::Test {
protected:
    DriverApiFilter()
    {
        // Resetting comes before the open so that a failure scripted earlier cannot disturb it.
        LuTestReset();
        OpenLumagrabDriver();
    }
    ~DriverApiFilter() override
    {
        LuTestReset();
        LuCloseDriver();
    }
};

TEST_F(DriverApiFilter, ARefusedOpenNamesTheDriverAndItsDescription)
{
    LuTestRefuseOpen(LU_ERR_REFUSED);
    Exception error = Caught([] { OpenLumagrabDriver(); });
    // The refusal is lifted at once, since the next fixture has to open the driver again.
    LuTestRefuseOpen(0);
    EXPECT_EQ(error.GetCode(), LU_ERR_REFUSED);
    EXPECT_EQ(std::string(error.What()), "Cannot open Lumagrab driver: " + DriverText(LU_ERR_REFUSED));
}

TEST_F(DriverApiFilter, TheOpenBuildsTheBoardsAndGetBoardOnlyChecks)
{
    BoardCollection& boards = BoardCollection::GetInstance();
    EXPECT_EQ(boards.GetCount(), 3);
    EXPECT_EQ(boards.GetBoard(2)->GetHandle(), LU_BOARD_HANDLE_BASE + 2);
    // Indexes are zero-based, so with three boards 2 is the last one and 3 raises -1.
    EXPECT_EQ(Caught([&] { boards.GetBoard(3); }).GetCode(), -1);
    int32_t count = 0;
    Configuration::GetParamInt(LU_PARAM_BOARD_COUNT, count);
    EXPECT_EQ(count, 3);
}

TEST_F(DriverApiFilter, MessagesQuoteWithSingleQuotesAndNameTheIdInDecimal)
{
    Channel channel(*BoardCollection::GetInstance().GetBoard(0), 1);
    // The last argument limits the failure to one call, so later writes to the channel go through
    // again.
    LuTestFailCall("LuSetParamInt", channel.GetHandle(), LU_PARAM_CHANNEL_STATE, LU_ERR_OUT_OF_RANGE, 1);
    Exception setError = Caught([&] { channel.SetParamInt(LU_PARAM_CHANNEL_STATE, 7); });
    EXPECT_EQ(setError.GetCode(), LU_ERR_OUT_OF_RANGE);
    EXPECT_EQ(std::string(setError.What()),
        "Cannot set param '245760' to value '7': " + DriverText(LU_ERR_OUT_OF_RANGE));

    LuTestFailCall("LuGetParamInt", channel.GetHandle(), LU_PARAM_CHANNEL_STATE, LU_ERR_UNAVAILABLE, 1);
    int32_t state = 0;
    Exception getError = Caught([&] { channel.GetParamInt(LU_PARAM_CHANNEL_STATE, state); });
    EXPECT_EQ(std::string(getError.What()), "Cannot get param '245760': " + DriverText(LU_ERR_UNAVAILABLE));

    // A parameter addressed by name is quoted by that name instead of a number. Searching
    // backwards from position 0 can match only at the start, so the driver's text after the colon
    // is left open.
    Exception namedError = Caught([&] { channel.SetParamNmInt("NoSuchParameter", 3); });
    EXPECT_EQ(
        std::string(namedError.What()).rfind("Cannot set param 'NoSuchParameter' to value '3': ", 0), 0u);
}

TEST_F(DriverApiFilter, TheConnectorIsWrittenAsANumber)
{
    Channel channel(*BoardCollection::GetInstance().GetBoard(0), 2);
    char connector[64] = {};
    channel.GetParamStr(LU_PARAM_CONNECTOR, connector, sizeof connector);
    EXPECT_STREQ(connector, "B");
}

TEST_F(DriverApiFilter, SignalInformationCarriesTheSurfaceOfSignalOneOnly)
{
    Channel channel(*BoardCollection::GetInstance().GetBoard(0), 1);
    Surface surface;
    ASSERT_EQ(LuTestFireSignal(channel.GetHandle(), 1, surface.GetHandle()), LU_OK);
    ASSERT_EQ(LuTestFireSignal(channel.GetHandle(), 12, 0), LU_OK);
    // Signals are delivered on the library's own thread, so both must be through before their
    // records are read.
    ASSERT_EQ(LuTestWaitIdle(60000), LU_OK);

    SignalInfo info;
    channel.GetSignalInfo(1, info);
    EXPECT_EQ(info.signal, 1);
    EXPECT_EQ(info.surface, &surface);
    // The same record is reused on purpose: the null surface below shows that the earlier pointer
    // was overwritten, not merely left unset.
    channel.GetSignalInfo(12, info);
    EXPECT_EQ(info.signal, 12);
    EXPECT_EQ(info.surface, nullptr);

    LuTestFailCall("LuGetSignalInfo", channel.GetHandle(), LU_TEST_ANY, LU_ERR_UNAVAILABLE, 1);
    Exception error = Caught([&] { channel.GetSignalInfo(1, info); });
    EXPECT_EQ(std::string(error.What()), "Get Signal Information Error: " + DriverText(LU_ERR_UNAVAILABLE));
}

TEST_F(DriverApiFilter, ARefusedSurfaceContextPrintsTheAddress)
{
    // The failure matches any handle because the surface has none until its constructor runs.
    LuTestFailCall("LuSetParamPtr", LU_TEST_ANY, LU_PARAM_SURFACE_CONTEXT, LU_ERR_UNAVAILABLE, 1);
    Exception error = Caught([] { Surface surface; });
    std::string message = error.What();
    // Only the start is compared, since the address after 0x differs from run to run.
    EXPECT_EQ(message.rfind("Cannot set param '1359872' to value '0x", 0), 0u) << message;
}

} // namespace
