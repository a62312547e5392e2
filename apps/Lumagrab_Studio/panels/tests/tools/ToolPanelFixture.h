// The correction tools' panels over sources of the virtual boards, in a real window, on
// the source tests' virtual clock.
#pragma once

#include "SourceFixture.h"
#include "XmlFixtures.h"

#include "model/CameraSources.h"
#include "model/ProjectSource.h"

#include "widgets_testing/Toolkit.h"

#include <win32/MessageBox.h>

#include <wx/frame.h>

#include <memory>
#include <string>
#include <vector>

namespace PanelsTests {

class ToolPanelTest : public ModelTests::SourceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // An opened camera source on the Ferrox board "CAM" in that colour format.
    IndustrialCameraSource* Camera(const std::string& colorFormat);
    // The writes of id since the last reset, in order.
    // The writes of id since the last ClearWrites, in order (refused ones too).
    std::vector<LuTestWrite> Writes(uint32_t id) const;
    // The values of the accepted ones.
    std::vector<std::string> WrittenValues(uint32_t id) const;
    void ClearWrites();
    // The value of the persistence's stored element of id, empty when none.
    std::string Stored(uint32_t id);

    win32::ScopedMessageBoxRecorder boxes;
    wxFrame* frame = nullptr;
    ModelTests::DocumentPtr document;
    std::unique_ptr<ProjectSource> persistence;
    size_t writesSeen = 0;
};

} // namespace PanelsTests
