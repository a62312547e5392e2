// Opening sources into windows bound to their user-settings entries, on virtual boards in
// a real main frame: new sources, recent ones after a restart, mosaics whose connectors
// fail, adds that fail, and the rebuild of a source from its entry.
#include "DocumentFixture.h"
#include "XmlFixtures.h"

#include <xercesc/util/PlatformUtils.hpp>

#include "Lumagrab/Lumagrab.h"
#include "model/BoardCatalog.h"
#include "model/ProjectSource.h"
#include "model/SourceController.h"
#include "model/UserSettings.h"
#include "model/XmlDocument.h"
#include "shell/SourceOpening.h"
#include "shell_services/SettingsStore.h"
#include "tools/ToolsException.h"

#include <testsupport/RegistryRoot.h>

#include <algorithm>
#include <functional>

namespace {

using namespace ShellTests;
using ModelTests::WriteXml;

// Gives each test its own settings state: SetUp loads the UserSettings singleton from a file under
// dataFolder, and TearDown destroys it, clears the store and drops the board catalog, so entries
// made by one test don't reach the next. The tests open windows through NewSources or
// OpenRecentSource, then compare each window's bound element with the settings document.
class SourceOpeningTest : public DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        BoardCatalog::Get().Enumerate();
        // The file path has to be stored before Load, so that the settings work on a file of this
        // test, which the restart test writes and reads again.
        SettingsStore::WriteString("", "UserSettingsFile", dataFolder.Path() + "/LumagrabStudio.settings", 0);
        UserSettings::GetInstance()->Load();
    }
    void TearDown() override
    {
        // The base teardown goes first, while the settings document still exists: the project
        // source of a window still open points at an element inside it.
        DocumentTest::TearDown();
        UserSettings::DestroyInstance();
        SettingsStore::Clear();
        BoardCatalog::Destroy();
    }

    std::vector<AnalysisDoc*> Documents() const
    {
        std::vector<AnalysisDoc*> documents;
        for (wxDocument* document : manager->GetDocumentsVector())
            if (auto* analysis = dynamic_cast<AnalysisDoc*>(document))
                documents.push_back(analysis);
        return documents;
    }

    // Null means the window is not bound to an entry. The element belongs to the settings
    // document, so tests compare it by address, and it is invalid once the settings instance is
    // destroyed.
    static xercesc::DOMElement* EntryOf(AnalysisDoc& document)
    {
        ProjectSource* project = document.GetController()->GetProjectSource();
        return project != nullptr ? project->GetSourceElement() : nullptr;
    }

    // Reads from the first config child of the element; without such a child the result is an
    // empty string.
    static std::string ConfigValue(xercesc::DOMElement* element, const char* name)
    {
        XmlDocument xml(element->getOwnerDocument());
        xercesc::DOMElement* config = nullptr;
        std::string value;
        if (xml.FindChildElementByTag(element, config, "config", 0))
            xml.GetParamValueByName(config, name, value);
        return value;
    }

    SourceDescription CameraDescription()
    {
        SourceDescription description;
        description.SetBoardIdentifier("CAM");
        description.SetConnector("A");
        description.SetCamFile(camFile);
        return description;
    }

    // A member, so it is constructed before SetUp runs and destroyed after TearDown: both work
    // under the temporary root.
    testsupport::TemporaryRegistryRoot registry;
};

TEST_F(SourceOpeningTest, AStoredParameterComesBackWhenTheSourceIsReopenedAfterARestart)
{
    SourceDescription description = CameraDescription();
    ASSERT_EQ(NewSources(*manager, frame, description, true), 1);
    widgets_testing::Pump();
    ASSERT_EQ(Documents().size(), 1u);
    // Index -1 asks for the top-level entry itself, a source or a group; 0 and up ask for its
    // members.
    xercesc::DOMElement* entry = UserSettings::GetInstance()->GetSourceElement(0, -1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(EntryOf(*Documents()[0]), entry) << "the window is bound to the entry made";

    ParameterValue width;
    width.name = "Width";
    width.id = LU_PARAM_WIDTH;
    width.type = 1;
    width.intValue = 96;
    // The width goes straight to the project source and is not set on the channel, so the 96 read
    // after the reopening can only have come through the stored entry.
    Documents()[0]->GetController()->GetProjectSource()->OnValueChanged(width);

    // The run ends: windows closed, the file written; the next run reads it.
    manager->CloseDocuments(true);
    // Lets the pending deletion of the closed windows run before the settings they are bound to go
    // away.
    widgets_testing::Pump();
    // Stands in for the restart: the old instance is closed and destroyed, then GetInstance makes
    // a new one that reads the file. The pointer in entry is dangling from here on.
    UserSettings::GetInstance()->Close();
    UserSettings::DestroyInstance();
    UserSettings::GetInstance()->Load();
    EXPECT_TRUE(UserSettings::GetInstance()->HasSources());

    EXPECT_EQ(OpenRecentSource(*manager, frame, 0), 1);
    widgets_testing::Pump();
    ASSERT_EQ(Documents().size(), 1u);
    int32_t value = 0;
    Documents()[0]->GetSource()->GetChannelRef().GetParamInt(LU_PARAM_WIDTH, value);
    EXPECT_EQ(value, 96);
    EXPECT_EQ(EntryOf(*Documents()[0]), UserSettings::GetInstance()->GetSourceElement(0, 0));
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(SourceOpeningTest, ARecentGroupOpensTheMembersItCanAndShowsOneBox)
{
    // A template for one member: make replaces %BOARD% (7 characters) and %CAM% (5) with real
    // values.
    const std::string member = R"x(<source name="m"><config>)x"
                               R"x(<param name="BoardIdentifier" paramid="49152">%BOARD%</param>)x"
                               R"x(<param name="CamFile" paramid="180224">%CAM%</param>)x"
                               R"x(<param name="Connector" paramid="11173888">A</param>)x"
                               R"x(</config><parameters/></source>)x";
    const auto make = [&](const std::string& board) {
        std::string text = member;
        text.replace(text.find("%BOARD%"), 7, board);
        text.replace(text.find("%CAM%"), 5, camFile);
        return text;
    };
    // Five members, indexes 0 to 4: CAM opens, ABSENT fails and causes the box, CAM opens, the one
    // without config ends the loop, and the last CAM is never reached although it could open. That
    // gives 2 windows.
    const std::string text = "<usersettings><sourcegroup name=\"g\">" + make("CAM") + make("ABSENT")
        + make("CAM") + "<source name=\"no config\"/>" + make("CAM") + "</sourcegroup></usersettings>";
    // The test gives up ownership with release; the settings own the document from here.
    UserSettings::GetInstance()->AdoptDocument(ModelTests::ParseXml(text).release());

    EXPECT_EQ(OpenRecentSource(*manager, frame, 0), 2);
    widgets_testing::Pump();
    ASSERT_EQ(boxes.texts.size(), 1u) << "one box for the entry";
    EXPECT_FALSE(boxes.texts[0].empty());
    std::vector<xercesc::DOMElement*> bound;
    for (AnalysisDoc* document : Documents())
        bound.push_back(EntryOf(*document));
    UserSettings* settings = UserSettings::GetInstance();
    // Both lists are sorted by address, so the check doesn't depend on the order of the windows.
    std::sort(bound.begin(), bound.end());
    std::vector<xercesc::DOMElement*> expected { settings->GetSourceElement(0, 0),
        settings->GetSourceElement(0, 2) };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(bound, expected) << "members 0 and 2; the loop ends at the member without config";
}

TEST_F(SourceOpeningTest, AMosaicWhoseSecondConnectorFailsBindsItsWindowsByConnector)
{
    SourceDescription description;
    description.SetBoardIdentifier("VID");
    description.SetComposite(true);
    description.SetColorFormat("RGB24");
    description.SetAllConnectors(true);
    description.SetCamFile(camFile);

    // The second channel's connector is refused: armed once the first one was set.
    struct Script {
        bool armed = false;
    } script;
    // The hook is a lambda without captures, as a plain function pointer needs, so its state
    // travels through the context pointer.
    LuTestSetCallHook(
        [](const char* entryPoint, LUHANDLE, uint32_t id, LUSTATUS status, void* context) {
            auto* s = static_cast<Script*>(context);
            // Only the first successful connector set arms the failure. Without the flag, the
            // third channel's success would arm another one.
            if (!s->armed && status == LU_OK && id == LU_PARAM_CONNECTOR
                && std::string(entryPoint) == "LuSetParamStr") {
                s->armed = true;
                LuTestFailCall("LuSetParamStr", LU_TEST_ANY, LU_PARAM_CONNECTOR, LU_ERR_REFUSED, 1);
            }
        },
        &script);
    const int opened = NewSources(*manager, frame, description, true);
    // The hook holds a pointer to the local script, so it is removed as soon as the opening is
    // over.
    LuTestSetCallHook(nullptr, nullptr);
    widgets_testing::Pump();

    ASSERT_EQ(opened, 2);
    EXPECT_EQ(boxes.texts.size(), 1u) << "the failed connector is reported";
    xercesc::DOMElement* group = UserSettings::GetInstance()->GetSourceElement(0, -1);
    ASSERT_NE(group, nullptr);
    ASSERT_NE(UserSettings::GetInstance()->GetSourceElement(0, 2), nullptr) << "every connector is listed";
    for (AnalysisDoc* document : Documents()) {
        xercesc::DOMElement* member = EntryOf(*document);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->getParentNode(), group);
        // With three members and two windows, binding by position would give the second window the
        // refused connector's member; comparing connectors catches that.
        EXPECT_EQ(ConfigValue(member, "Connector"),
            document->GetSource()->GetChannelRef().GetParamString(LU_PARAM_CONNECTOR));
    }
}

TEST_F(SourceOpeningTest, AFailedAddLeavesOlderEntriesAsTheyWereAndTheWindowUnbound)
{
    SourceDescription description = CameraDescription();
    ASSERT_EQ(NewSources(*manager, frame, description, true), 1);
    // The whole document as text, so that a change to any older entry, or a half-made new one,
    // shows up in the comparison.
    const std::string before = WriteXml(UserSettings::GetInstance()->GetDocument());

    // The entry's reads fail: no entry is made, and the window has none.
    LuTestFailCall("LuGetParamStr", LU_TEST_ANY, LU_PARAM_CAMERA_FILE, LU_ERR_REFUSED, LU_TEST_ALWAYS);
    SourceDescription again = CameraDescription();
    // The source itself still opens, hence 1: only the making of its entry fails.
    ASSERT_EQ(NewSources(*manager, frame, again, true), 1);
    // The failure was set to last, so it is lifted here before the event loop runs again.
    LuTestReset();
    widgets_testing::Pump();
    EXPECT_EQ(WriteXml(UserSettings::GetInstance()->GetDocument()), before);
    ASSERT_EQ(Documents().size(), 2u);
    int bound = 0;
    for (AnalysisDoc* document : Documents())
        bound += EntryOf(*document) != nullptr ? 1 : 0;
    EXPECT_EQ(bound, 1);
}

TEST_F(SourceOpeningTest, RebuildingFromTheEntryReportsEachFailureAndReopensTheSource)
{
    using Corvane::LumagrabStudio::Tools::Exception;
    // Turns each outcome into a string, with "no exception" for success, so that every case below
    // is a single comparison.
    const auto text = [](const std::function<void()>& rebuild) {
        try {
            rebuild();
        } catch (const Exception& error) {
            EXPECT_EQ(error.GetCode(), 0);
            return std::string(error.What());
        }
        return std::string("no exception");
    };
    SourceDescription description = CameraDescription();
    ASSERT_EQ(NewSources(*manager, frame, description, true), 1);
    AnalysisDoc* document = Documents()[0];
    xercesc::DOMElement* entry = EntryOf(*document);
    ASSERT_NE(entry, nullptr);

    // The config is there but holds no parameters, so no source can be described from it.
    const std::string unreadable = "<source name=\"x\"><config/></source>";
    ModelTests::DocumentPtr other = ModelTests::ParseXml(unreadable);
    EXPECT_EQ(text([&] { RecreateSourceFromSettings(document, other->getDocumentElement()); }),
        "Could not retrieve source information!");
    EXPECT_EQ(text([&] { RecreateSourceFromSettings(nullptr, entry); }), "Source does not exist!");
    document->GetController()->Close();
    // The refusal counts for one call: the first rebuild uses it up, and the same call repeated
    // then succeeds. A failed rebuild must therefore leave the document and its entry fit for
    // another try.
    LuTestFailCall("LuSetParamStr", LU_TEST_ANY, LU_PARAM_CONNECTOR, LU_ERR_REFUSED, 1);
    EXPECT_EQ(text([&] { RecreateSourceFromSettings(document, entry); }), "Source initialization failed!");
    EXPECT_EQ(text([&] { RecreateSourceFromSettings(document, entry); }), "no exception");
    EXPECT_TRUE(document->GetSource()->GetChannelRef().GetObject() != nullptr);
}

} // namespace
