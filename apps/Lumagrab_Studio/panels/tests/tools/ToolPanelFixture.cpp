// The tool panels' fixture: a frame, a project entry and camera sources.
#include "ToolPanelFixture.h"

#include <xercesc/dom/DOM.hpp>

namespace PanelsTests {

// Prepares what the tool panel tests share: a project entry parsed from a small XML text, a
// visible frame to hold the panels, and camera sources made from generated camera files. It also
// reads back results, from the board's write log, counted from a movable starting mark, and from
// the entry's XML.
void ToolPanelTest::SetUp()
{
    SourceTest::SetUp();
    document = ModelTests::ParseXml(
        R"(<usersettings><source name="s"><config/><parameters/></source></usersettings>)");
    ASSERT_NE(document, nullptr);
    persistence = std::make_unique<ProjectSource>(
        document->getDocumentElement(), ModelTests::FirstElement(document.get(), "source"));
    frame = new wxFrame(nullptr, wxID_ANY, "Lumagrab Studio", wxPoint(0, 0), wxSize(800, 600));
    frame->Show();
    widgets_testing::Pump();
}

void ToolPanelTest::TearDown()
{
    // Taken down in reverse: first the frame with its panels, which use the entry and the sources.
    // Pump completes the frame's deferred deletion. The entry goes before the document whose
    // elements it refers to.
    frame->Destroy();
    widgets_testing::Pump();
    persistence.reset();
    document.reset();
    SourceTest::TearDown();
}

IndustrialCameraSource* ToolPanelTest::Camera(const std::string& colorFormat)
{
    const std::string path = folder.Path() + "/" + colorFormat + ".cam";
    // A small image of 32 by 4 keeps frames cheap; only the colour format varies, and it also
    // names the file.
    WriteFile(path, "Width = 32\nHeight = 4\nColorFormat = " + colorFormat + "\nRate = 0.001\n");
    SourceDescription description = Describe("CAM", "A");
    description.SetCamFile(path);
    return Make<IndustrialCameraSource>(description);
}

std::vector<LuTestWrite> ToolPanelTest::Writes(uint32_t id) const
{
    const std::vector<LuTestWrite> all = SourceTest::Writes();
    std::vector<LuTestWrite> mine;
    // Starts at the mark set by ClearWrites; the log itself is never shortened.
    for (size_t i = writesSeen; i < all.size(); ++i)
        if (all[i].id == id)
            mine.push_back(all[i]);
    return mine;
}

std::vector<std::string> ToolPanelTest::WrittenValues(uint32_t id) const
{
    std::vector<std::string> values;
    for (const LuTestWrite& write : Writes(id))
        if (write.status == LU_OK)
            values.push_back(write.value);
    return values;
}

void ToolPanelTest::ClearWrites()
{
    writesSeen = SourceTest::Writes().size();
}

std::string ToolPanelTest::Stored(uint32_t id)
{
    // <param name="..." paramid="ID">VALUE</param>, the last one of id.
    const std::string text = ModelTests::WriteXml(persistence->GetSourceElement());
    const std::string key = "paramid=\"" + std::to_string(id) + "\">";
    // Searches from the end, so with several elements of one id the last wins. An id that was
    // never stored gives an empty string, the same as an empty element.
    const size_t at = text.rfind(key);
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    return text.substr(start, text.find('<', start) - start);
}

} // namespace PanelsTests
