// Storing parameter values in a source entry and applying them to a fresh channel.
#include "VirtualBoards.h"
#include "XmlFixtures.h"

#include "model/BoardCatalog.h"
#include "model/ControlBroadcaster.h"
#include "model/ProjectSource.h"
#include "model/StoredParameters.h"

#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "model/UserSettings.h"
#include "tools/ToolsException.h"

#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ModelTests;
using Corvane::Lumagrab::BoardCollection;
using Corvane::Lumagrab::Channel;
using xercesc::DOMElement;
// Follows parameter values from a control into the project's XML and back onto a channel. A
// BoundControl writes to the driver and then notifies the ProjectSource, which stores the value
// under the config or parameters child of its source element; snapshots handed straight to the
// project skip the driver. ApplyStoredParameters goes the other way and sets a channel from such
// an element. The fixture keeps the channel, the reference and the project, while the document
// belongs to the UserSettings singleton, so teardown has to follow a fixed order.
constexpr uint32_t WhiteBalanceIds[]
    = { LU_PARAM_WBO_ORG_X, LU_PARAM_WBO_ORG_Y, LU_PARAM_WBO_WIDTH, LU_PARAM_WBO_HEIGHT };

// The parameters child starts empty, so whatever a test finds there was stored by that test;
// config starts with two entries, the colour format being the second.
const char* const Settings = R"(<usersettings name="LumagrabStudio.settings" version="6.8.0.1925">)"
                             R"(<source name="s"><config>)"
                             R"(<param name="BoardIdentifier" paramid="49152">FX</param>)"
                             R"(<param name="ColorFormat" paramid="36438016">Y8</param>)"
                             R"(</config><parameters/></source></usersettings>)";

// A control bound to one parameter, as the panels' value controls are.
class BoundControl : public BoundParameter {
public:
    // Keeps only the pointer, so the reference must outlive the control; the tests pass the
    // fixture's own.
    BoundControl(LumagrabObjectRef* ref, uint32_t id, bool allIndices)
        : m_ref(ref)
        , m_id(id)
        , m_allIndices(allIndices)
    {
    }
    LumagrabObjectRef* GetObjectRef() const override { return m_ref; }
    uint32_t GetParameterId() const override { return m_id; }
    bool IsAllIndices() const override { return m_allIndices; }

    // Writes as a control does, then tells its listeners.
    void WriteInt(int32_t value)
    {
        Parameter record(m_ref, m_id, true, "");
        record.allIndices = m_allIndices;
        record.WriteInt(value);
        // Reached only if the write did not throw, so a value refused with an exception is never
        // announced and therefore never stored.
        listeners.NotifyAll();
    }
    void WriteFloat(double value)
    {
        Parameter record(m_ref, m_id, true, "");
        // With this flag one write covers every index: the round trip below finds the contrast at
        // its id plus 0 to plus 3.
        record.allIndices = m_allIndices;
        record.WriteFloat(value);
        listeners.NotifyAll();
    }
    void WriteString(const std::string& value)
    {
        Parameter(m_ref, m_id, true, "").WriteString(value);
        listeners.NotifyAll();
    }

    // Members are built in declaration order, so this one gets its reference to the control before
    // m_ref, m_id and m_allIndices are set; the getters give usable values only once the
    // constructor is done.
    ControlBroadcaster listeners { *this };

private:
    LumagrabObjectRef* m_ref;
    uint32_t m_id;
    bool m_allIndices;
};

// Counts its notifications and can be told to throw from them, to show what one failing listener
// does to the others.
class CountingListener : public Listener {
public:
    void OnChanged(Broadcaster*) override
    {
        // Counted before the throw, so a failing call still shows up in the total.
        ++calls;
        if (fail)
            throw Corvane::LumagrabStudio::Tools::Exception("listener failed", 0);
    }
    int calls = 0;
    bool fail = false;
};

// Gives each test a channel on board 0 and a ProjectSource over the source element of a freshly
// parsed settings document. The counter listens to the project from the start, so it sees each
// store that is announced.
class ProjectSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseBoards(nullptr);
        BoardCatalog::Get().Enumerate();
        channel = std::make_unique<Channel>(*BoardCollection::GetInstance().GetBoard(0), "A");
        ref.Reset(channel.get(), false);
        DocumentPtr document = ParseXml(Settings);
        // A fatal failure here makes the test body be skipped, but TearDown still runs.
        ASSERT_NE(document, nullptr);
        // The released document now belongs to UserSettings; source and project below point into
        // it and are valid only until DestroyInstance.
        UserSettings::GetInstance()->AdoptDocument(document.release());
        // Starts from a clear flag, so a later IsModified can be put down to the stores of the
        // test.
        UserSettings::GetInstance()->SetModified(false);
        source = FirstElement(UserSettings::GetInstance()->GetDocument(), "source");
        project = std::make_unique<ProjectSource>(source->getParentNode(), source);
        project->listeners.AddListener(&counter);
    }
    // Undoes SetUp from the user to the used: the project goes before the document whose nodes it
    // points to, and the reference lets go of the channel before the channel is deleted.
    void TearDown() override
    {
        project.reset();
        UserSettings::DestroyInstance();
        BoardCatalog::Destroy();
        ref.Release();
        channel.reset();
        LuTestReset();
    }

    // (paramid, text) of every param under the tag, in document order.
    std::vector<std::pair<std::string, std::string>> Params(const char* tag)
    {
        std::vector<std::pair<std::string, std::string>> result;
        XmlDocument xml(UserSettings::GetInstance()->GetDocument());
        DOMElement* parent = FirstElement(source, tag);
        DOMElement* element = nullptr;
        // Asks for the i-th match until there is none, which gives document order; some tests
        // depend on that order.
        for (int32_t i = 0; xml.FindChildElementByTag(parent, element, "param", i); ++i) {
            std::string id;
            std::string text;
            xml.GetAttribute(element, "paramid", id);
            xml.GetElementText(element, text);
            result.emplace_back(id, text);
        }
        return result;
    }

    int32_t ReadInt(LumagrabObjectRef& r, uint32_t id)
    {
        // Zero is what the caller sees if the read leaves the value alone.
        int32_t value = 0;
        r.GetParamInt(id, value);
        return value;
    }

    std::unique_ptr<Channel> channel;
    LumagrabObjectRef ref;
    DOMElement* source = nullptr;
    std::unique_ptr<ProjectSource> project;
    CountingListener counter;
    // The user-settings file goes to a folder of the test's own.
    testsupport::TempFolder dataFolder;
    // Declared after dataFolder because it needs the folder's path, and destroyed before it.
    // Members exist before SetUp runs, so the variable is set before UserSettings is first used.
    testsupport::ScopedEnv dataHome { "XDG_DATA_HOME", dataFolder.Path().c_str() };
};

// Stores values by each route, checks the texts, then sends the document through text and a new
// parse to a channel that was never written.
TEST_F(ProjectSourceTest, StoredValuesReadBackEqualOnAFreshChannel)
{
    testsupport::TempFolder folder;
    const std::string camFile = folder.Path() + "/small.cam";
    // The unnamed stream closes at the end of this statement, so the file is complete before it is
    // named to the driver.
    std::ofstream(camFile) << "Width = 320\nHeight = 200\n";

    BoundControl width(&ref, LU_PARAM_WIDTH, false);
    BoundControl rate(&ref, LU_PARAM_RATE, false);
    BoundControl contrast(&ref, LU_PARAM_LUT_CONTRAST, true);
    BoundControl file(&ref, LU_PARAM_CAMERA_FILE, false);
    BoundControl format(&ref, LU_PARAM_COLOR_FORMAT, false);
    for (BoundControl* control : { &file, &width, &rate, &contrast, &format })
        control->listeners.AddListener(project.get());

    // The camera file goes first because it carries Width = 320, which the next write replaces by
    // 512. No Height is stored, so the 200 read from the fresh channel can come only from this
    // file.
    file.WriteString(camFile);
    width.WriteInt(512);
    rate.WriteFloat(12.5);
    contrast.WriteFloat(0.5);
    format.WriteString("RGB24");
    // A snapshot goes to the project without a driver write. With 2 in the third field the integer
    // is stored, here as "2"; with 7, as for Brightness below, it is the floating-point value.
    project->OnValueChanged(ParameterValue { "GainControl", LU_PARAM_GAIN_CONTROL, 2, 2, 0.0, false, 0 });
    // Flagged for all indices with a count of 4, so the store must reach the last one, the id plus
    // 3.
    project->OnValueChanged(ParameterValue { "Negative", LU_PARAM_LUT_NEGATIVE, 2, 1, 0.0, true, 4 });
    project->OnValueChanged(ParameterValue { "Brightness", LU_PARAM_LUT_BRIGHTNESS, 7, 0, -0.25, false, 0 });
    std::vector<ParameterValue> region;
    const char* names[] = { "OrgX", "OrgY", "Width", "Height" };
    for (int i = 0; i < 4; ++i)
        region.push_back(ParameterValue { names[i], WhiteBalanceIds[i], 1, 16 * (i + 1), 0.0, false, 0 });
    project->WriteValues(region);
    EXPECT_TRUE(UserSettings::GetInstance()->IsModified());
    // Five control writes, three single snapshots and one WriteValues call: a group of four values
    // is announced once, not four times.
    EXPECT_EQ(counter.calls, 9);

    // The colour format went to config, in place; the rest to parameters.
    EXPECT_EQ(Params("config")[1], (std::pair<std::string, std::string>("36438016", "RGB24")));
    // Still two, so the new format replaced the old entry instead of joining it.
    EXPECT_EQ(Params("config").size(), 2u);
    const std::vector<std::pair<std::string, std::string>> stored = Params("parameters");
    auto text = [&](uint32_t id) {
        for (const auto& [key, value] : stored) {
            if (key == std::to_string(id))
                return value;
        }
        // A marker that cannot be mistaken for an element with empty text.
        return std::string("<none>");
    };
    EXPECT_EQ(text(LU_PARAM_WIDTH), "512");
    // A floating-point value written by a control is stored with six decimals, while one from a
    // snapshot keeps its short form, as -0.25 shows below.
    EXPECT_EQ(text(LU_PARAM_RATE), "12.500000");
    EXPECT_EQ(text(LU_PARAM_LUT_CONTRAST + 3), "0.500000");
    EXPECT_EQ(text(LU_PARAM_GAIN_CONTROL), "2");
    EXPECT_EQ(text(LU_PARAM_LUT_NEGATIVE + 3), "1");
    EXPECT_EQ(text(LU_PARAM_LUT_BRIGHTNESS), "-0.25");
    EXPECT_EQ(text(LU_PARAM_CAMERA_FILE), camFile);
    EXPECT_EQ(text(LU_PARAM_COLOR_FORMAT), "<none>");

    // Through text and a new parse onto another channel of the same board.
    DocumentPtr reread = ParseXml(WriteXml(UserSettings::GetInstance()->GetDocument()));
    ASSERT_NE(reread, nullptr);
    Channel fresh(*BoardCollection::GetInstance().GetBoard(0), "B");
    LumagrabObjectRef freshRef(&fresh, false);
    // The reparsed document is used, so only what survived as text can reach the channel.
    ASSERT_TRUE(ApplyStoredParameters(&freshRef, FirstElement(reread.get(), "source")));
    EXPECT_EQ(freshRef.GetParamString(LU_PARAM_CAMERA_FILE), camFile);
    // 512 and not 320: applying the camera file must not undo the stored width.
    EXPECT_EQ(ReadInt(freshRef, LU_PARAM_WIDTH), 512);
    EXPECT_EQ(ReadInt(freshRef, LU_PARAM_HEIGHT), 200);
    double value = 0;
    freshRef.GetParamFloat(LU_PARAM_RATE, value);
    // Exact comparison works because 12.5, 0.5 and -0.25 have exact binary forms and lose nothing
    // on the way through text.
    EXPECT_EQ(value, 12.5);
    for (uint32_t i = 0; i < 4; ++i) {
        freshRef.GetParamFloat(LU_PARAM_LUT_CONTRAST + i, value);
        EXPECT_EQ(value, 0.5);
        EXPECT_EQ(ReadInt(freshRef, LU_PARAM_LUT_NEGATIVE + i), 1);
        // The area values are 16, 32, 48 and 64, all different, so a mix-up between the four ids
        // would show.
        EXPECT_EQ(ReadInt(freshRef, WhiteBalanceIds[i]), 16 * static_cast<int32_t>(i + 1));
    }
    freshRef.GetParamFloat(LU_PARAM_LUT_BRIGHTNESS, value);
    EXPECT_EQ(value, -0.25);
    // Stored as the number 2 and read back by name, so enumerated values can be applied by number.
    EXPECT_EQ(freshRef.GetParamString(LU_PARAM_GAIN_CONTROL), "MANUAL");
}

// Repeats four kinds of store for fifty rounds; old elements must be replaced, or the list would
// grow with each round.
TEST_F(ProjectSourceTest, AlternatingEditsLeaveOneElementPerParameter)
{
    BoundControl width(&ref, LU_PARAM_WIDTH, false);
    BoundControl height(&ref, LU_PARAM_HEIGHT, false);
    width.listeners.AddListener(project.get());
    height.listeners.AddListener(project.get());
    for (int i = 0; i < 50; ++i) {
        // Even rounds write Width and odd ones Height, so the last values are 148 from round 48
        // and 149 from round 49.
        if (i % 2 == 0)
            width.WriteInt(100 + i);
        else
            height.WriteInt(100 + i);
        project->WriteValues({ ParameterValue { "WBO_OrgX", WhiteBalanceIds[0], 1, i, 0.0, false, 0 } });
        project->OnValueChanged(
            ParameterValue { "GainControl", LU_PARAM_GAIN_CONTROL, 2, 1 + i % 2, 0.0, false, 0 });
    }
    // The order is that of the latest store, not of the first. Round 49 stores Height, the area
    // value 49 and the gain 1 + 49 % 2 = 2; Width was last stored in round 48 and so stands in
    // front of them.
    const std::vector<std::pair<std::string, std::string>> expected = {
        { std::to_string(LU_PARAM_HEIGHT), "149" },
        { std::to_string(WhiteBalanceIds[0]), "49" },
        { std::to_string(LU_PARAM_GAIN_CONTROL), "2" },
    };
    const std::vector<std::pair<std::string, std::string>> stored = Params("parameters");
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0], (std::pair<std::string, std::string>(std::to_string(LU_PARAM_WIDTH), "148")));
    EXPECT_EQ(std::vector(stored.begin() + 1, stored.end()), expected);
}

// Repeating the same group reuses its elements as long as nothing else is stored in between, as
// during a drag; after another store the group moves behind it.
TEST_F(ProjectSourceTest, WriteValuesRewritesItsGroupUntilAnotherStore)
{
    std::vector<ParameterValue> values;
    for (uint32_t id : WhiteBalanceIds)
        values.push_back(ParameterValue { "v", id, 1, 1, 0.0, false, 0 });
    project->WriteValues(values);
    // Kept as a pointer, so the comparison below tells a reused element from a new one with the
    // same content.
    DOMElement* first = FirstElement(FirstElement(source, "parameters"), "param");
    values[0].intValue = 7;
    project->WriteValues(values);
    EXPECT_EQ(FirstElement(FirstElement(source, "parameters"), "param"), first); // rewritten in place
    EXPECT_EQ(Params("parameters").size(), 4u);
    EXPECT_EQ(Params("parameters")[0].second, "7");
    project->OnValueChanged(ParameterValue { "Width", LU_PARAM_WIDTH, 1, 9, 0.0, false, 0 });
    // The Width store has ended the run of rewrites. The four elements are now replaced behind
    // Width, which leaves five in all with Width first.
    project->WriteValues(values);
    EXPECT_EQ(Params("parameters").size(), 5u);
    EXPECT_EQ(Params("parameters")[0].first, std::to_string(LU_PARAM_WIDTH));

    const int before = counter.calls;
    project->OnValueChanged(ParameterValue { "Text", LU_PARAM_CAMERA_FILE, 5, 0, 0.0, false, 0 });
    EXPECT_EQ(counter.calls, before); // a text snapshot is not stored and tells no one
}

// Without a parameters child nothing can be stored, and neither the single store nor the group may
// announce a change.
TEST_F(ProjectSourceTest, AnEntryWithoutItsChildrenStoresNothingAndTellsNoOne)
{
    // removeChild only detaches the node and hands it back; release frees it.
    source->removeChild(FirstElement(source, "parameters"))->release();
    BoundControl width(&ref, LU_PARAM_WIDTH, false);
    width.listeners.AddListener(project.get());
    width.WriteInt(256);
    project->OnValueChanged(ParameterValue { "Width", LU_PARAM_WIDTH, 1, 9, 0.0, false, 0 });
    project->WriteValues({ ParameterValue { "Width", LU_PARAM_WIDTH, 1, 9, 0.0, false, 0 } });
    EXPECT_EQ(counter.calls, 0);
    EXPECT_TRUE(project->pending); // kept for a later store that finds both children
    // False means there was no parameters child to apply, unlike entries that are merely skipped,
    // which still give true.
    EXPECT_FALSE(ApplyStoredParameters(&ref, source));
    EXPECT_EQ(Params("config").size(), 2u);
}

// Listeners are called in the order they were added: counter, failing, later. The first write
// stops at the failing one, so later misses it; the second no longer calls failing and reaches
// later.
TEST_F(ProjectSourceTest, AListenerThatThrowsIsRemoved)
{
    CountingListener failing;
    failing.fail = true;
    CountingListener later;
    project->listeners.AddListener(&failing);
    project->listeners.AddListener(&later);
    BoundControl width(&ref, LU_PARAM_WIDTH, false);
    width.listeners.AddListener(project.get());
    // The listener's exception does not come out of this call, or the test would end here.
    width.WriteInt(300);
    EXPECT_EQ(failing.calls, 1);
    EXPECT_EQ(later.calls, 0);
    width.WriteInt(301);
    EXPECT_EQ(failing.calls, 1);
    EXPECT_EQ(later.calls, 1);
    EXPECT_EQ(counter.calls, 2);
    project->MarkOpened();
    std::string state;
    XmlDocument(UserSettings::GetInstance()->GetDocument()).GetAttribute(source, "state", state);
    EXPECT_EQ(state, "opened");
    project->ClearState();
    // The string still holds "opened" from the first read, so the empty result shows that the call
    // overwrites it.
    XmlDocument(UserSettings::GetInstance()->GetDocument()).GetAttribute(source, "state", state);
    EXPECT_EQ(state, "");
}

// One bad entry must not stop the rest: each kind of unusable id or text stands among entries that
// do apply.
TEST_F(ProjectSourceTest, ApplyingSkipsWhatDoesNotParseAndTakesEnumeratedValuesInBothForms)
{
    // Ids are read as decimal only. 0x82C000 is 8568832, the id of Width, so if it were accepted
    // Width would become 10 instead of keeping 64.
    const std::string entry = std::string(R"(<source><parameters>)")
        + R"(<param name="a" paramid="0x82C000">10</param>)" // hexadecimal id
        + R"(<param name="b" paramid="abc">10</param>)" + R"(<param name="c" paramid="-1">10</param>)"
        + R"(<param name="d" paramid="8568832">wide</param>)" // Width: not a number
        + R"(<param name="e" paramid="8568832"/>)" // no text
        + R"(<param name="f" paramid="8585216">123</param>)" // Height
        + R"(<param name="g" paramid="55296000">slow</param>)" // FrameRate: not a number
        + R"(<param name="h" paramid="212992">2</param>)" // LU_PARAM_GAIN_CONTROL by value
        + R"(<param name="i" paramid="48676864">DISABLE</param>)" // LU_PARAM_LUT_NEGATIVE:0 by name
        + R"(<param name="j" paramid="8568832">999999</param>)" // refused: out of range
        + R"(<param name="k" paramid="268419072">1</param>)" // unknown to the driver
        + R"(</parameters></source>)";
    DocumentPtr document = ParseXml(entry);
    ASSERT_NE(document, nullptr);
    // Gives Width a known value to keep; the reset after it removes this write from the counts but
    // leaves the value in place.
    ref.SetParamInt(LU_PARAM_WIDTH, 64);
    LuTestReset();
    // True although most entries are skipped or refused.
    EXPECT_TRUE(ApplyStoredParameters(&ref, document->getDocumentElement()));
    EXPECT_EQ(ReadInt(ref, LU_PARAM_WIDTH), 64);
    EXPECT_EQ(ReadInt(ref, LU_PARAM_HEIGHT), 123);
    EXPECT_EQ(ref.GetParamString(LU_PARAM_GAIN_CONTROL), "MANUAL");
    EXPECT_EQ(ref.GetParamString(LU_PARAM_LUT_NEGATIVE), "DISABLE");
    // The text "slow" is dropped before the driver is called, not sent as zero.
    EXPECT_EQ(LuTestCallCount("LuSetParamFloat"), 0u);
    // The out-of-range Width is refused by the driver itself, so it counts as a call. The gain
    // given as 2 takes effect without adding to this count, and the unknown id adds nothing
    // either.
    EXPECT_EQ(LuTestCallCount("LuSetParamInt"), 2u); // Height and the refused Width
}

} // namespace
