// The camera, board and configuration driven as a script host drives them: by name
// through IDispatch, on the library's virtual boards.
#include <cstdlib>

#include "AclHost.h"
#include "Automation.h"

using acltest::AclHost;
using acltest::Answer;
using acltest::Call;
using acltest::Get;
using acltest::Object;
using acltest::Put;
using acltest::Var;

namespace {

// A test's own parameters on the configuration object: a float and a text.
constexpr uint32_t kValueId = 0x3F00u << 14;
// The ids differ above bit 14: the float is 0x0FC00000 and the text 0x0FC04000.
constexpr uint32_t kTextId = 0x3F01u << 14;

// Must run before a test uses either name. It returns void because the ASSERT macros leave by a
// plain return, which ends this helper and not the calling test.
void DeclareParameters()
{
    LuTestParamDecl value {};
    value.id = kValueId;
    value.name = "TestValue";
    value.type = LU_TYPE_FLOAT;
    // Wide enough for the 1e20 and -3e20 that the tests write, so the range is no reason for the
    // driver to refuse them.
    value.floatMinimum = -1e30;
    value.floatMaximum = 1e30;
    value.kinds = LU_TEST_CONFIGURATION;
    ASSERT_EQ(0, LuTestDeclareParam(&value));
    LuTestParamDecl text {};
    text.id = kTextId;
    text.name = "TestText";
    text.type = LU_TYPE_STRING;
    text.kinds = LU_TEST_CONFIGURATION;
    ASSERT_EQ(0, LuTestDeclareParam(&text));
}

// The property is a signed long, so a handle with its top bit set comes back negative. Callers
// cast their expected value to LONG or mask the result as unsigned.
LONG HandleOf(IDispatch* object)
{
    Answer answer = Get(object, u"LumagrabHandle");
    EXPECT_EQ(S_OK, answer.hr);
    return answer.result.lVal;
}

struct Counts {
    uint32_t ints, floats, texts;
};

// A snapshot of the three setters. The counts only grow, so the effect of one call is the
// difference between a snapshot before it and one after it.
Counts SetCounts()
{
    return { LuTestCallCount("LuSetParamNmInt"), LuTestCallCount("LuSetParamNmFloat"),
        LuTestCallCount("LuSetParamNmStr") };
}

} // namespace

// The integer entry is tried first, the float entry takes a number that does not fit 32 bits, and
// text that is no number goes to the string entry. So 2.6 is written as the integer 3, 1e20 as a
// float and "ON" as a string, whatever type the parameter was declared with.
TEST_F(AclHost, SetParamNmConvertsInThePartsOrder)
{
    DeclareParameters();
    Object configuration(u"Lumagrab.ZConfiguration");
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 2);
    Var arrayValue;
    arrayValue.vt = VT_ARRAY | VT_I4;
    arrayValue.parray = array;
    Var nullValue;
    nullValue.vt = VT_NULL;
    struct Case {
        const char* what;
        const char16_t* name;
        Var value;
        char entry; // 'I' LuSetParamNmInt, 'F' Float, 'S' Str, 0 none
        const char* written; // as the write log keeps it
        HRESULT hr;
        const char* message;
    } cases[] = {
        { "2.6 rounds up", u"TestValue", Var::Double(2.6), 'I', "3", S_OK, "" },
        { "2.5 rounds to even", u"TestValue", Var::Double(2.5), 'I', "2", S_OK, "" },
        { "numeric text", u"TestValue", Var::Text("12"), 'I', "12", S_OK, "" },
        { "true", u"TestValue", Var::Bool(true), 'I', "-1", S_OK, "" },
        { "past 32 bits", u"TestValue", Var::Double(1e20), 'F', nullptr, S_OK, "" },
        { "a word", u"TestText", Var::Text("ON"), 'S', "ON", S_OK, "" },
        { "a null text is empty", u"TestText", Var::Text(nullptr), 'S', "", S_OK, "" },
        { "null converts to nothing", u"TestValue", nullValue, 0, nullptr, DISP_E_EXCEPTION,
            "SetParamNm: Invalid argument" },
        { "refused by the driver", u"NoSuchParameter", Var::Long(1), 'I', nullptr, DISP_E_EXCEPTION,
            "SetParamNm: Invalid argument" },
    };
    // Each case makes one call and then checks its result, which setter it reached and what the
    // driver logged.
    for (const Case& c : cases) {
        const Counts before = SetCounts();
        // Asking for no entries returns how many writes are logged so far, which is also the index
        // at which the next one will appear.
        const uint32_t logged = LuTestWriteLog(0, nullptr, 0);
        Var name;
        name.vt = VT_BSTR;
        name.bstrVal = SysAllocString(c.name);
        const Answer answer = Call(configuration, u"SetParamNm", { name, c.value });
        EXPECT_EQ(c.hr, answer.hr) << c.what;
        EXPECT_EQ(c.message, answer.description) << c.what;
        const Counts after = SetCounts();
        // Each comparison works both ways: the expected setter must have been called exactly once,
        // and a setter that is not expected must not show one call. With entry 0 none of the three
        // may. The parameter the driver refuses still counts as an integer call, and the refusal
        // does not lead to a float or string attempt.
        EXPECT_EQ(c.entry == 'I', after.ints - before.ints == 1) << c.what;
        EXPECT_EQ(c.entry == 'F', after.floats - before.floats == 1) << c.what;
        EXPECT_EQ(c.entry == 'S', after.texts - before.texts == 1) << c.what;
        if (c.hr == S_OK) {
            LuTestWrite write {};
            // The total must have grown by exactly one, and the entry read from the old total is
            // the one this call wrote.
            ASSERT_EQ(logged + 1, LuTestWriteLog(logged, &write, 1)) << c.what;
            EXPECT_EQ(0, write.status) << c.what;
            // A null text marks the 1e20 case. The log's spelling of a float is not pinned, so the
            // text is parsed back and compared as a number.
            if (c.written)
                EXPECT_STREQ(c.written, write.value) << c.what;
            else
                EXPECT_EQ(1e20, std::strtod(write.value, nullptr)) << c.what;
        }
    }

    // An array is refused before anything else, with no error information.
    const uint32_t logged = LuTestWriteLog(0, nullptr, 0);
    const Answer answer = Call(configuration, u"SetParamNm", { Var::Text("TestValue"), arrayValue });
    EXPECT_EQ(DISP_E_EXCEPTION, answer.hr);
    // The bare code arrives in scode because no error object was set. Failures with a description
    // carry DISP_E_EXCEPTION there instead, as the camera shows in the next test.
    EXPECT_EQ(E_INVALIDARG, answer.scode);
    EXPECT_EQ("", answer.description);
    // An unchanged total shows that the refused array never became a logged write.
    EXPECT_EQ(logged, LuTestWriteLog(0, nullptr, 0));
}

TEST_F(AclHost, GetParamNmAnswersTextAndReportsThroughExcepInfo)
{
    DeclareParameters();
    Object configuration(u"Lumagrab.ZConfiguration");
    // 1.5 would be written as the integer 2: only a value past 32 bits goes as a float.
    ASSERT_EQ(S_OK, Call(configuration, u"SetParamNm", { Var::Text("TestValue"), Var::Double(-3e20) }).hr);
    Answer answer = Call(configuration, u"GetParamNm", { Var::Text("TestValue") });
    ASSERT_EQ(S_OK, answer.hr);
    EXPECT_EQ(VT_BSTR, answer.result.vt) << "a float comes back as text";
    // Compared as a number, so the test does not depend on how many digits or which exponent form
    // the control writes.
    EXPECT_EQ(-3e20, std::strtod(answer.result.Shown().c_str(), nullptr));

    // A text of 260 bytes does not fit the control's buffer with its terminator.
    const std::string long260(260, 'x');
    // Setting the long text succeeds. The limit is met only on reading it back, which is why the
    // failure below names GetParamNm.
    ASSERT_EQ(
        S_OK, Call(configuration, u"SetParamNm", { Var::Text("TestText"), Var::Text(long260.c_str()) }).hr);
    answer = Call(configuration, u"GetParamNm", { Var::Text("TestText") });
    EXPECT_EQ(DISP_E_EXCEPTION, answer.hr);
    EXPECT_EQ("GetParamNm: Invalid argument", answer.description);
    // The source is the versioned ProgID, although the object was made by the name without a
    // version.
    EXPECT_EQ("Lumagrab.ZConfiguration.2", answer.source);
    // The longest text that still fits: 259 bytes and the terminator fill 260.
    const std::string long259(259, 'y');
    ASSERT_EQ(
        S_OK, Call(configuration, u"SetParamNm", { Var::Text("TestText"), Var::Text(long259.c_str()) }).hr);
    EXPECT_EQ(long259, Call(configuration, u"GetParamNm", { Var::Text("TestText") }).result.Shown());

    // A camera without a channel reports as its class.
    Object camera(u"Lumagrab.ZCamera");
    // The camera has not been given an Lpf, so it has no channel to set a parameter on and the
    // call must fail.
    answer = Call(camera, u"SetParamNm", { Var::Text("Width"), Var::Long(64) });
    EXPECT_EQ(DISP_E_EXCEPTION, answer.hr);
    EXPECT_EQ(DISP_E_EXCEPTION, answer.scode);
    EXPECT_EQ("SetParamNm: Invalid argument", answer.description);
    EXPECT_EQ("Lumagrab.ZCamera.2", answer.source);
    // S_FALSE means that no error object is pending on this thread. One left behind could be taken
    // for the error of a later, unrelated call.
    IErrorInfo* left = nullptr;
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, &left)) << "Invoke took the error object into EXCEPINFO";
}

// The configuration's handle is fixed, a camera without a channel answers 0, and a board's handle
// is 0xE0000000 with the driver index in its low bits, so index 3 gives 0xE0000003.
TEST_F(AclHost, HandlesAndDriverIndex)
{
    Object configuration(u"Lumagrab.ZConfiguration");
    EXPECT_EQ(0x20000000, HandleOf(configuration));
    Object camera(u"Lumagrab.ZCamera");
    EXPECT_EQ(0, HandleOf(camera));
    Object board(u"Lumagrab.ZBoard");
    EXPECT_EQ(static_cast<LONG>(0xE0000000), HandleOf(board));
    EXPECT_EQ(S_OK, Put(board, u"DriverIndex", Var::Long(3)).hr);
    EXPECT_EQ(static_cast<LONG>(0xE0000003), HandleOf(board));
    // One value on each side of the accepted range. The index has the low 28 bits to itself:
    // 0x10000000 would reach the top digit and turn 0xE into 0xF, making it a different kind of
    // handle.
    for (LONG index : { -1, 0x10000000 }) {
        const Answer answer = Put(board, u"DriverIndex", Var::Long(index));
        EXPECT_EQ(DISP_E_EXCEPTION, answer.hr) << index;
        EXPECT_EQ(E_INVALIDARG, answer.scode) << index;
        EXPECT_EQ("", answer.description) << index << ": nothing is reported";
    }
    // The refused values must not have been stored, so index 3 from before the loop is still in
    // force.
    EXPECT_EQ(static_cast<LONG>(0xE0000003), HandleOf(board));
    // A board that exists answers by name.
    EXPECT_EQ(S_OK, Put(board, u"DriverIndex", Var::Long(0)).hr);
    EXPECT_EQ(S_OK, Call(board, u"GetParamNm", { Var::Text("BoardName") }).hr);
}

TEST_F(AclHost, LateBoundCallsAreCheckedAgainstTheTables)
{
    Object board(u"Lumagrab.ZBoard");
    // The first name is the method and the ones after it are its parameters. The answer for a
    // parameter is its position, so ParamName gives 0 beside the method's DISPID 2.
    LPOLESTR names[] = { const_cast<LPOLESTR>(u"getparamnm"), const_cast<LPOLESTR>(u"ParamName") };
    DISPID ids[2] = {};
    ASSERT_EQ(S_OK, board->GetIDsOfNames(IID_NULL, names, 2, 0, ids)) << "names without case";
    EXPECT_EQ(2, ids[0]);
    EXPECT_EQ(0, ids[1]);
    LPOLESTR unknown[] = { const_cast<LPOLESTR>(u"Lpf") };
    EXPECT_EQ(DISP_E_UNKNOWNNAME, board->GetIDsOfNames(IID_NULL, unknown, 1, 0, ids)) << "the camera's only";
    // A failed lookup must still fill the slot, here replacing the 2 left by the lookup before.
    EXPECT_EQ(DISPID_UNKNOWN, ids[0]);
    // The interface argument is reserved and has to be IID_NULL, even for names that would be
    // found.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, board->GetIDsOfNames(IID_IDispatch, names, 1, 0, ids));

    // Each row breaks one rule of Invoke and names the code it must give. With named set, the
    // single argument is passed as a named one with DISPID 0.
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        std::vector<Var> arguments;
        bool named;
        HRESULT hr;
    } cases[] = {
        { "no such DISPID", 99, DISPATCH_METHOD, {}, false, DISP_E_MEMBERNOTFOUND },
        { "a put-only property read", 5, DISPATCH_PROPERTYGET, {}, false, DISP_E_MEMBERNOTFOUND },
        { "too few", 1, DISPATCH_METHOD, { Var::Text("Width") }, false, DISP_E_BADPARAMCOUNT },
        { "too many", 2, DISPATCH_METHOD, { Var::Text("a"), Var::Long(1) }, false, DISP_E_BADPARAMCOUNT },
        { "a get with an argument", 4, DISPATCH_PROPERTYGET, { Var::Long(1) }, false, DISP_E_BADPARAMCOUNT },
        { "a word for a long", 5, DISPATCH_PROPERTYPUT, { Var::Text("three") }, false, DISP_E_TYPEMISMATCH },
        { "past 32 bits for a long", 5, DISPATCH_PROPERTYPUT, { Var::Double(1e10) }, false, DISP_E_OVERFLOW },
        { "a named argument to a method", 2, DISPATCH_METHOD, { Var::Text("BoardName") }, true,
            DISP_E_NONAMEDARGS },
    };
    for (Case& c : cases) {
        // DISPPARAMS takes its arguments last first. These are plain copies of the structures that
        // share their strings with c.arguments, so they are not cleared here.
        std::vector<VARIANT> reversed(c.arguments.rbegin(), c.arguments.rend());
        DISPID named = 0;
        DISPPARAMS params { reversed.data(), c.named ? &named : nullptr, static_cast<UINT>(reversed.size()),
            c.named ? 1u : 0u };
        VARIANT result;
        VariantInit(&result);
        // A value no row can produce, so a 0 afterwards proves that Invoke wrote the index.
        UINT argErr = 77;
        EXPECT_EQ(c.hr, board->Invoke(c.id, IID_NULL, 0, c.flags, &params, &result, nullptr, &argErr))
            << c.what;
        // The index is only defined for these two results. It counts in the reversed array, and
        // with a single argument it is 0.
        if (c.hr == DISP_E_TYPEMISMATCH || c.hr == DISP_E_OVERFLOW) {
            EXPECT_EQ(0u, argErr) << c.what;
        }
        VariantClear(&result);
    }
    // A put without its named value is taken; one naming something else is not.
    DISPID other = 0;
    // DISPID 0 is not DISPID_PROPERTYPUT, the one name a put may give to its value.
    Var value = Var::Long(2);
    DISPPARAMS params { &value, &other, 1, 1 };
    EXPECT_EQ(DISP_E_NONAMEDARGS,
        board->Invoke(5, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr));
    // The same structure is used again. With a count of zero the array of names is ignored, and
    // the value 2 is taken as the property's.
    params.cNamedArgs = 0;
    EXPECT_EQ(S_OK, board->Invoke(5, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr));
    // Shows that the accepted put really stored 2, and that the refused one before it did no
    // lasting harm.
    EXPECT_EQ(static_cast<LONG>(0xE0000002), HandleOf(board));
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
        board->Invoke(5, IID_IDispatch, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr));
}

// The test walks one camera through its states, and the handle, the name and the driver's create
// and delete counts are checked along the way. Each step starts from what the one before it left,
// so the order matters.
TEST_F(AclHost, LpfMakesChannelsOnlyInRunMode)
{
    Object camera(u"Lumagrab.ZCamera");
    // Without a site, and in design mode: nothing happens.
    EXPECT_EQ(S_OK, Put(camera, u"Lpf", Var::Text("Channel:2")).hr);
    EXPECT_EQ("", Get(camera, u"Lpf").result.Shown());
    // False makes a design-mode site and true, further down, a run-mode one.
    acltest::TestSite design(false);
    camera.Site(design);
    EXPECT_EQ(S_OK, Put(camera, u"Lpf", Var::Text("Channel:2")).hr);
    // Counts both puts so far: each reported success, yet neither reached the driver.
    EXPECT_EQ(0u, LuTestCallCount("LuCreateNm"));
    EXPECT_EQ(0, HandleOf(camera));

    acltest::TestSite run(true);
    // The same camera is moved to the run-mode site. The name put earlier was not kept, so it has
    // to be put again to make a channel.
    camera.Site(run);
    ASSERT_EQ(S_OK, Put(camera, u"Lpf", Var::Text("Channel:2")).hr);
    const LONG channel = HandleOf(camera);
    // Only the top digit is checked: 8 marks a channel, while the rest of the handle is not pinned
    // here.
    EXPECT_EQ(0x80000000u, static_cast<uint32_t>(channel) & 0xF0000000u);
    EXPECT_EQ("Channel:2", Get(camera, u"Lpf").result.Shown());
    EXPECT_EQ(S_OK, Call(camera, u"SetParamNm", { Var::Text("Width"), Var::Long(64) }).hr);

    // A name that does not fit is refused and changes nothing.
    const std::string tooLong = "Channel:" + std::string(252, 'x');
    // Guards the arithmetic of the line above: 8 characters of prefix and 252 of filler make 260,
    // before any terminator.
    ASSERT_EQ(260u, tooLong.size());
    Answer answer = Put(camera, u"Lpf", Var::Text(tooLong.c_str()));
    EXPECT_EQ(DISP_E_EXCEPTION, answer.hr);
    EXPECT_EQ("Lpf: Cannot create channel", answer.description);
    // The length is checked before the old channel is touched, so the handle and the name both
    // survive. The refusal by the driver further down comes later and loses the channel.
    EXPECT_EQ(channel, HandleOf(camera));
    EXPECT_EQ("Channel:2", Get(camera, u"Lpf").result.Shown());

    // A channel the driver refuses leaves no channel and the new name.
    answer = Put(camera, u"Lpf", Var::Text("Nothing"));
    EXPECT_EQ("Lpf: Cannot create channel", answer.description);
    EXPECT_EQ(0, HandleOf(camera));
    EXPECT_EQ("Nothing", Get(camera, u"Lpf").result.Shown());
    // The one deletion is that of Channel:2. It had to happen before the create was tried, since
    // the failed create left nothing to delete.
    EXPECT_EQ(1u, LuTestCallCount("LuDelete")) << "the old channel went first";

    // A failed name does not leave the camera stuck: the next valid one makes a channel, and there
    // is no old one to delete first.
    ASSERT_EQ(S_OK, Put(camera, u"Lpf", Var::Text("Channel")).hr);
    EXPECT_NE(0, HandleOf(camera));
    EXPECT_EQ(S_OK, Put(camera, u"Lpf", Var::Text("")).hr) << "empty deletes";
    EXPECT_EQ(0, HandleOf(camera));
    EXPECT_EQ("", Get(camera, u"Lpf").result.Shown());
    // The second deletion is that of the channel made just above. The put after the failure added
    // none.
    EXPECT_EQ(2u, LuTestCallCount("LuDelete"));
    camera.Unsite();
    // The remaining reference is the test's own, since the site is a local object.
    EXPECT_EQ(1u, run.references) << "the camera let go of its site";
}

TEST_F(AclHost, TheCameraDeletesItsChannelWhenReleased)
{
    // Declared outside the block so that the site outlives the camera, which still refers to it
    // while being released.
    acltest::TestSite run(true);
    {
        // The block ends the camera before the counts are read. It is neither unsited nor given an
        // empty Lpf first, so its release alone must delete the channel and drop the site.
        Object camera(u"Lumagrab.ZCamera");
        camera.Site(run);
        ASSERT_EQ(S_OK, Put(camera, u"Lpf", Var::Text("Channel:2")).hr);
    }
    EXPECT_EQ(1u, LuTestCallCount("LuDelete"));
    EXPECT_EQ(1u, run.references);
}
