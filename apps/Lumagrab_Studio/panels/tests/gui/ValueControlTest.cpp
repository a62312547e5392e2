// A value control's write reaches the project entry, which tells the views listening to it.
#include "ControlProbe.h"
#include "VirtualBoards.h"

#include "model/BoardCatalog.h"
#include "model/ProjectSource.h"
#include "panels/ParameterGridPanel.h"

#include "driverapi/Board.h"
#include "driverapi/Channel.h"
#include "model/UserSettings.h"
#include "widgets_testing/Toolkit.h"

#include <gtest/gtest.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <wx/frame.h>

#include <memory>
#include <string>

namespace {

using Corvane::Lumagrab::BoardCollection;
using Corvane::Lumagrab::Channel;

TEST(ValueControl, AWriteIsStoredAndRefreshesTheOtherControlsOfAListeningView)
{
    // Xerces must be running before a DOM document is made and until the last one is gone, so the
    // inner block ends the channel and the settings before Terminate is called.
    xercesc::XMLPlatformUtils::Initialize();
    ModelTests::UseBoards(nullptr);
    BoardCatalog::Get().Enumerate();
    {
        Channel channel(*BoardCollection::GetInstance().GetBoard(0), "A");
        LumagrabObjectRef ref(&channel, false);
        UserSettings* settings = UserSettings::GetInstance();
        settings->New();
        xercesc::DOMDocument* document = settings->GetDocument();
        XmlDocument xml(document);
        // transcode hands over a buffer that the caller must release. That can follow
        // createElement at once, because the document keeps its own copy of the name.
        XMLCh* tag = xercesc::XMLString::transcode("source");
        xercesc::DOMElement* source = document->createElement(tag);
        xercesc::XMLString::release(&tag);
        document->getDocumentElement()->appendChild(source);
        // The order counts: "parameters" goes in last, so getLastChild below finds the element
        // holding the stored values.
        for (const char* name : { "config", "parameters" }) {
            XMLCh* child = xercesc::XMLString::transcode(name);
            source->appendChild(document->createElement(child));
            xercesc::XMLString::release(&child);
        }
        ProjectSource project(document->getDocumentElement(), source);

        auto* frame = new wxFrame(nullptr, wxID_ANY, "Lumagrab Studio");
        auto* grid = new ParameterGridPanel(frame, wxID_ANY);
        std::vector<Parameter> records = { Parameter(&ref, LU_PARAM_HEIGHT, true, "") };
        grid->Attach(&project, &records, false);
        project.listeners.AddListener(grid);
        ASSERT_EQ(grid->GetControls().size(), 1u);
        ValueControl* height = grid->GetControls().front();

        // A control alone: its write is the companion's, the stored value its own.
        ref.SetParamInt(LU_PARAM_WIDTH, 320);
        // This control is no part of the grid's records. It stands for an editor elsewhere whose
        // write the grid has to hear about.
        ValueControl width;
        width.Bind(&ref, "", LU_PARAM_WIDTH, false, false);
        // Write sends 240 to the height, while the value stored under the width's id is the 320
        // set on the channel above. The two numbers differ so that a mix-up would show.
        width.SetCompanion(LU_PARAM_HEIGHT, 240);
        grid->AddControl(&width);
        // AddControl is what makes the grid a listener of the control.
        EXPECT_EQ(width.listeners.GetCount(), 1);
        EXPECT_TRUE(width.Write());

        std::string stored;
        EXPECT_TRUE(xml.GetParamValueById(source->getLastChild(), LU_PARAM_WIDTH, stored));
        EXPECT_EQ(stored, "320");
        EXPECT_TRUE(settings->IsModified());
        EXPECT_EQ(PanelsTests::Shown(height), "240"); // refreshed through the entry's listeners
        EXPECT_FALSE(width.IsAllIndices());

        // The project entry outlives the grid, so the grid leaves its listeners first. Destroy
        // only queues a top-level window for deletion, and pumping events lets that happen while
        // the objects the grid refers to still exist.
        project.listeners.RemoveListener(grid);
        frame->Destroy();
        widgets_testing::Pump();
        UserSettings::DestroyInstance();
    }
    BoardCatalog::Destroy();
    LuTestReset();
    xercesc::XMLPlatformUtils::Terminate();
}

TEST(ValueControl, AWriteRereadsOnlyTheControlsItCanHaveChanged)
{
    xercesc::XMLPlatformUtils::Initialize();
    ModelTests::UseBoards(nullptr);
    BoardCatalog::Get().Enumerate();
    {
        Channel channel(*BoardCollection::GetInstance().GetBoard(0), "A");
        LumagrabObjectRef ref(&channel, false);
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Lumagrab Studio");
        auto* grid = new ParameterGridPanel(frame, wxID_ANY);
        // The width changes the pitch and the buffer size; nothing else shown here.
        const uint32_t shown[] = { LU_PARAM_WIDTH, LU_PARAM_LINE_PITCH, LU_PARAM_BUFFER_SIZE, LU_PARAM_HEIGHT,
            LU_PARAM_EXPOSURE, LU_PARAM_GAIN_CONTROL, LU_PARAM_TRIGGER_MODE };
        std::vector<Parameter> records;
        for (uint32_t id : shown)
            records.emplace_back(&ref, id, true, "");
        // The grid is its own listener here: a control's write reaches the view directly.
        grid->Attach(grid, &records, false);
        ASSERT_EQ(grid->GetControls().size(), std::size(shown));

        ValueControl width;
        width.Bind(&ref, "", LU_PARAM_WIDTH, false, false);
        // Here the companion is the width itself, so the write changes the bound parameter from
        // outside the grid's own controls.
        width.SetCompanion(LU_PARAM_WIDTH, 320);
        grid->AddControl(&width);
        {
            // The tally starts after Attach and AddControl, which keeps the reads made while
            // filling the grid out of the count.
            ModelTests::CallTally tally;
            EXPECT_TRUE(width.Write());
            EXPECT_EQ(tally.refused, 0u);
            EXPECT_GE(tally.reads[LU_PARAM_WIDTH], 1u);
            EXPECT_GE(tally.reads[LU_PARAM_LINE_PITCH], 1u);
            EXPECT_GE(tally.reads[LU_PARAM_BUFFER_SIZE], 1u);
            // These are looked up with count, since indexing would create an entry for an id that
            // was not read.
            for (uint32_t id :
                { LU_PARAM_HEIGHT, LU_PARAM_EXPOSURE, LU_PARAM_GAIN_CONTROL, LU_PARAM_TRIGGER_MODE })
                EXPECT_EQ(tally.reads.count(id), 0u) << id;
        }
        EXPECT_EQ(PanelsTests::Shown(grid->GetControls().front()), "320");

        // A change that is no control's write may have changed anything: all are read.
        {
            // A fresh tally is needed, or the reads caused by the write above would satisfy the
            // checks for three of the ids.
            ModelTests::CallTally tally;
            grid->OnChanged(nullptr);
            for (uint32_t id : shown)
                EXPECT_GE(tally.reads[id], 1u) << id;
        }

        frame->Destroy();
        widgets_testing::Pump();
    }
    BoardCatalog::Destroy();
    LuTestReset();
    xercesc::XMLPlatformUtils::Terminate();
}

} // namespace
