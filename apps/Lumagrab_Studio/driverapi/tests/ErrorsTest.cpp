// The texts and codes of the exceptions failed driver calls raise.
#include "FakeDriver.h"

#include "driverapi/Errors.h"
#include "driverapi/Exception.h"

#include <gtest/gtest.h>
#include <testsupport/Caught.h>

#include <cstring>
#include <string>

namespace {

using namespace Corvane::Lumagrab;
using namespace Corvane::Lumagrab::Internal;
using DriverApiTests::FakeDriver;

constexpr uint32_t Channel = 0x80000001;

// Catches what a raising function throws, so tests can look at it.
template <typename Raise> Exception Caught(Raise raise)
{
    return testsupport::Caught(raise, Exception(0, ""));
}

// Each test gets a fresh fake driver that can describe two codes and name one parameter. Every
// other code or parameter therefore takes the fallback path.
class DriverApiErrors : public ::testing::Test {
protected:
    DriverApiErrors()
    {
        // The keys are the negative status codes themselves; the fake turns the requested text id
        // back into such a code.
        fake.errorTexts[-7] = "Parameter not available";
        fake.errorTexts[-9] = "Index past the end";
        fake.names[{ Channel, LU_PARAM_CHANNEL_STATE }] = "ChannelState";
    }
    FakeDriver fake;
};

// One row of the message table: the arguments given to ThrowError with code -7, and the full text
// expected.
struct MessageCase {
    int operation;
    const char* name;
    const char* value;
    const char* expected;
};

// The operations are written as plain numbers, so the test also pins the numeric values behind the
// texts. Arguments reading "ignored" must not appear in the message. The fallback name is
// capitalized for a refused set but not for a refused get, and a missing name for create leaves an
// empty gap.
TEST_F(DriverApiErrors, MessageOfEachOperationWithAndWithoutNameAndValue)
{
    const MessageCase cases[] = {
        { 0, "ignored", "ignored", "Parameter not available" },
        { 1, "Width", "640", "Cannot set param \"Width\" to value \"640\": Parameter not available" },
        { 1, nullptr, nullptr,
            "Cannot set param \"Unknown parameter\" to value \"\": Parameter not available" },
        { 2, "Width", "ignored", "Cannot get param \"Width\": Parameter not available" },
        { 2, nullptr, nullptr, "Cannot get param \"unknown parameter\": Parameter not available" },
        { 3, "Channel", nullptr, "Cannot create Channel: Parameter not available" },
        { 3, nullptr, nullptr, "Cannot create : Parameter not available" },
        { 4, "Surface", nullptr, "Cannot delete Surface: Parameter not available" },
        { 5, "x", "y", "Wait Signal Error: Parameter not available" },
        { 6, nullptr, nullptr, "Get Signal Information Error: Parameter not available" },
        { 7, nullptr, nullptr, "Register Callback Error: Parameter not available" },
        { 8, nullptr, nullptr, "Unregister Callback Error: Parameter not available" },
    };
    for (const MessageCase& c : cases) {
        // Adds the operation number to a failure report, since all rows share the same
        // expectations.
        SCOPED_TRACE(c.operation);
        Exception error = Caught([&] { ThrowError(-7, c.operation, c.name, c.value); });
        EXPECT_EQ(error.GetCode(), -7);
        EXPECT_STREQ(error.What(), c.expected);
    }
}

// The fake has no text for this code, so its lookup fails. The message then ends in the fallback,
// while the exception keeps the original code.
TEST_F(DriverApiErrors, ACodeTheDriverCannotDescribeEndsInUnknownError)
{
    Exception error = Caught([] { ThrowError(-12345, OperationGetParam, "Gain", nullptr); });
    EXPECT_EQ(error.GetCode(), -12345);
    EXPECT_STREQ(error.What(), "Cannot get param \"Gain\": Unknown error");
}

// The 5000-character value overruns the text, so the end of the message, including the driver's
// own description, is lost and the beginning survives.
TEST_F(DriverApiErrors, AValueOfThousandsOfCharactersGivesExactly1023)
{
    std::string value(5000, 'v');
    Exception error = Caught([&] { ThrowError(-7, OperationSetParam, "Name", value.c_str()); });
    EXPECT_EQ(std::strlen(error.What()), 1023u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(std::string(error.What()).rfind("Cannot set param \"Name\" to value \"vvv", 0), 0u);
    // The cut text survives a copy, and the copy owns it.
    Exception copy = error;
    EXPECT_STREQ(copy.What(), error.What());
    EXPECT_NE(copy.What(), error.What());
}

// The parameter is passed by id, and its name comes from the driver. Integers keep their sign and
// floating-point values are printed with six decimals, so 2.5 becomes 2.500000.
TEST_F(DriverApiErrors, ParamErrorsNameTheParameterAndPrintTheValue)
{
    Exception refusedInt
        = Caught([] { ThrowParamErrorInt(-7, OperationSetParam, Channel, LU_PARAM_CHANNEL_STATE, -12); });
    EXPECT_STREQ(
        refusedInt.What(), "Cannot set param \"ChannelState\" to value \"-12\": Parameter not available");
    Exception refusedFloat
        = Caught([] { ThrowParamErrorFloat(-7, OperationSetParam, Channel, LU_PARAM_CHANNEL_STATE, 2.5); });
    EXPECT_STREQ(refusedFloat.What(),
        "Cannot set param \"ChannelState\" to value \"2.500000\": Parameter not available");
    Exception refusedRead
        = Caught([] { ThrowParamError(-9, OperationGetParam, Channel, LU_PARAM_CHANNEL_STATE, nullptr); });
    EXPECT_STREQ(refusedRead.What(), "Cannot get param \"ChannelState\": Index past the end");
}

// Covers four ways to end up without a name. In each one the exception must keep the code -7 of
// the failed call, not the status of the failed name lookup.
TEST_F(DriverApiErrors, NameLookupFallsBackToUnknownParameter)
{
    struct Case {
        const char* what;
        int32_t infoSize;
        uint32_t handle;
        uint32_t id;
    };
    // A size of -1 makes the fake refuse the size query itself. Id 0x40000 has no entry in the
    // fake's names, so there the size is fine but the info call fails.
    const Case cases[] = {
        { "size refused", -1, Channel, LU_PARAM_CHANNEL_STATE },
        { "size 0", 0, Channel, LU_PARAM_CHANNEL_STATE },
        { "handle 0", static_cast<int32_t>(sizeof(ParamInfo)), 0, LU_PARAM_CHANNEL_STATE },
        { "info refused", static_cast<int32_t>(sizeof(ParamInfo)), Channel, 0x40000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.paramInfoSize = c.infoSize;
        Exception error = Caught([&] { ThrowParamError(-7, OperationGetParam, c.handle, c.id, nullptr); });
        EXPECT_EQ(error.GetCode(), -7);
        EXPECT_STREQ(error.What(), "Cannot get param \"unknown parameter\": Parameter not available");
    }
}

TEST_F(DriverApiErrors, ASmallerInfoSizeNeverLetsTheDriverWritePastTheBuffer)
{
    // The driver fills a whole ParamInfo whatever size it announces.
    fake.paramInfoSize = 4;
    // FakeGetParamInfo clears sizeof(ParamInfo) bytes, so a buffer of the announced 4 bytes would
    // be overrun. The name must still arrive in full.
    Exception error
        = Caught([] { ThrowParamError(-7, OperationGetParam, Channel, LU_PARAM_CHANNEL_STATE, nullptr); });
    EXPECT_STREQ(error.What(), "Cannot get param \"ChannelState\": Parameter not available");
}

// The limit applies to the name alone: the closing quote and the driver's text still follow the 63
// characters.
TEST_F(DriverApiErrors, ALongParameterNameIsCutTo63Characters)
{
    fake.names[{ Channel, LU_PARAM_CHANNEL_STATE }] = std::string(100, 'n');
    Exception error
        = Caught([] { ThrowParamError(-7, OperationGetParam, Channel, LU_PARAM_CHANNEL_STATE, nullptr); });
    EXPECT_EQ(std::string(error.What()),
        "Cannot get param \"" + std::string(63, 'n') + "\": Parameter not available");
}

// This name is not registered in the fake, which shows that no lookup takes place.
TEST_F(DriverApiErrors, NamedErrorsPassTheCallersNameStraightThrough)
{
    Exception error = Caught([] { ThrowNamedParamErrorInt(-7, OperationSetParam, "Whatever", 3); });
    EXPECT_STREQ(error.What(), "Cannot set param \"Whatever\" to value \"3\": Parameter not available");
}

// Needs no fake driver, as the exception is built directly from a text. Catching by the base type
// also checks that What gives the cut text through that base.
TEST(DriverApiException, IsCaughtAsTheStudiosRootAndCutsLongTexts)
{
    std::string text(2000, 'x');
    try {
        throw Exception(-3, text.c_str());
    } catch (const Corvane::Exception& error) {
        EXPECT_EQ(std::strlen(error.What()), 1023u);
        return;
    }
    // Reached only if nothing was thrown, since the handler returns.
    FAIL();
}

} // namespace
