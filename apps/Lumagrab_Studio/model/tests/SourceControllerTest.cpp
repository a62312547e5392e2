// Controllers over sources of the virtual boards: sections, frames through the image
// map in every format of the camera board, format changes, saving and destruction.
#include "SourceFixture.h"
#include "XmlFixtures.h"

#include "model/CriticalSectionGuard.h"
#include "model/SourceController.h"

#include "widgets/AppMessages.h"

#include <algorithm>

namespace {

using namespace ModelTests;

// Runs SourceController over sources of the virtual boards, from creation to destruction. A
// controller is activated, the test driver produces frames, and Idle() comes before the results
// are checked in the image map, the cursor name or the saved files. Changes to the source or the
// project reach the views as integer values through the controller's listeners. The controller
// also marks its project entry as opened and stops the source when it goes away.
class SourceControllerTest : public SourceTest { };

// Records the integers in order of arrival and ignores plain change notifications, so a test can
// compare the whole sequence.
class ValueListener : public Listener {
public:
    void OnChanged(Broadcaster*) override { }
    void OnValue(Broadcaster*, int value) override { values.push_back(value); }
    std::vector<int> values;
};

TEST_F(SourceControllerTest, SectionsFollowWhatTheChannelHas)
{
    auto camera = Control(Describe("CAM", "A"));
    ASSERT_NE(camera, nullptr);
    std::vector<std::string> names;
    for (const SourceSection& section : camera->GetSections()) {
        names.push_back(section.displayName);
        EXPECT_EQ(section.source, camera->GetSource());
    }
    EXPECT_EQ(names.front(), "Source");
    IFGSource& source = *camera->GetSource();
    // Built from the same parameters the channel reports, so the test holds whichever optional
    // sections the board has; the order is fixed.
    std::vector<std::string> expected { "Source" };
    if (source.HasParam(LU_PARAM_SHC_LIGHT_SURFACE))
        expected.push_back("Shading Correction");
    if (source.HasParam(LU_PARAM_WB_MODE))
        expected.push_back("White Balance");
    if (source.HasParam(LU_PARAM_LUT_CONTRAST))
        expected.push_back("Lookup Table");
    EXPECT_EQ(names, expected);

    auto shading = Control(Describe("CAL", "A"));
    ASSERT_NE(shading, nullptr);
    EXPECT_EQ(shading->GetSections().at(1).displayName, "Shading Correction");
    // The position in the list depends on the sections present, while the kind identifies the
    // section itself.
    EXPECT_EQ(shading->GetSections().at(1).kind, 3);

    // A controller without a source must answer every call quietly: closing succeeds, activating
    // fails, and texts and sections are empty.
    SourceController empty(nullptr);
    EXPECT_TRUE(empty.GetSections().empty());
    EXPECT_TRUE(empty.Close());
    EXPECT_FALSE(empty.SetActive());
    EXPECT_EQ(empty.GetPixelInfo(0, 0), "");
    EXPECT_EQ(empty.GetSourceName(), "");
    EXPECT_FALSE(empty.CanSaveImage());
}

// Compares each pixel of a small frame with the sample the test driver says it generated, once per
// colour format.
TEST_F(SourceControllerTest, EveryFormatOfTheCameraBoardConvertsAFrame)
{
    struct Case {
        const char* format;
        int32_t code;
    };
    const Case cases[] = { { "Y8", LU_FORMAT_Y8 }, { "Y10", LU_FORMAT_Y10 }, { "Y12", LU_FORMAT_Y12 },
        { "BAYER8", LU_FORMAT_BAYER8 }, { "RGB24", LU_FORMAT_RGB24 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string cam = folder.Path() + "/" + c.format + ".cam";
        // The 16 x 6 size is what the pixel loops below run over.
        WriteFile(cam, std::string("Width = 16\nHeight = 6\nRate = 0.001\nColorFormat = ") + c.format + "\n");
        SourceDescription description = Describe("CAM", "A");
        description.SetCamFile(cam);
        auto controller = Control(description);
        ASSERT_NE(controller, nullptr);
        ImageMap& map = *controller->GetImageMap();
        EXPECT_EQ(map.GetFormat().colorFormat, c.format);
        // Taken from the map, so the expected Bayer samples start at the same phase as the image.
        const int phase = map.GetFormat().bayerPhase;
        ASSERT_TRUE(controller->SetActive());
        // Active but without a frame yet; the same position gives an empty name once one has
        // arrived.
        EXPECT_EQ(controller->GetCursorName(0, 0), "Busy");
        ASSERT_EQ(LuTestProduceFrames(Handle(*controller->GetSource()), 2), LU_OK);
        Idle();
        // Holds the controller's lock while the surface is read. Declared after the controller, so
        // it is released before the controller is destroyed at the end of the pass.
        CriticalSectionGuard guard(controller->GetLock());
        ASSERT_TRUE(map.HasSurface());
        int32_t frame = 0;
        // The expected samples depend on the frame number, so it is read from the surface shown
        // instead of assuming which of the two frames that is.
        controller->GetSource()->GetSurfaceRef().GetParamInt(LU_PARAM_SURFACE_FRAME, frame);
        auto expected = [&](int x, int y, int sample) {
            return static_cast<int32_t>(LuTestExpectedSample(c.code, phase, static_cast<uint32_t>(x),
                static_cast<uint32_t>(y), static_cast<uint32_t>(frame), static_cast<uint32_t>(sample)));
        };
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 16; ++x) {
                // Colour pixels are compared per channel, with samples 0, 1 and 2 standing for
                // blue, green and red; the other formats have a single value per pixel.
                if (c.code == LU_FORMAT_RGB24) {
                    const ZC24 pixel = dynamic_cast<ZImage<ZC24>*>(map.GetImage(1))->GetPixel(x, y);
                    EXPECT_EQ(pixel.un8Blue, expected(x, y, 0));
                    EXPECT_EQ(pixel.un8Green, expected(x, y, 1));
                    EXPECT_EQ(pixel.un8Red, expected(x, y, 2));
                } else {
                    EXPECT_EQ(map.GetPixelValue(2, x, y), expected(x, y, 0)) << x << "," << y;
                }
            }
        EXPECT_NE(controller->GetPixelInfo(3, 2), "");
        EXPECT_NO_THROW(map.GetPlaneDisplay(map.GetDefaultDisplayType() == 1 ? 1 : 2));
        EXPECT_EQ(controller->GetCursorName(0, 0), "");
    }
}

// Listeners get 0 when the colour format differs from the last known one and 1 otherwise.
TEST_F(SourceControllerTest, AColourFormatChangeBroadcastsZeroAnythingElseOne)
{
    auto controller = Control(Describe("CAM", "A"));
    ASSERT_NE(controller, nullptr);
    ValueListener listener;
    controller->GetListeners().AddListener(&listener);
    // Nothing has changed yet, which still gives 1; the switch to Y10 then gives 0 and the new
    // width 1 again.
    controller->OnSourceChanged(nullptr);
    LumagrabObjectRef& channel = controller->GetSource()->GetChannelRef();
    channel.SetParamString(LU_PARAM_COLOR_FORMAT, "Y10");
    controller->OnSourceChanged(nullptr);
    channel.SetParamInt(LU_PARAM_WIDTH, 32);
    controller->OnSourceChanged(nullptr);
    EXPECT_EQ(listener.values, (std::vector<int> { 1, 0, 1 }));
    // The map takes over the new width as part of the notification, before any frame arrives.
    EXPECT_EQ(controller->GetImageMap()->GetFormat().width, 32);
}

// Saving needs both a surface and an inactive source, so it is refused before the first frame and
// again during acquisition.
TEST_F(SourceControllerTest, SavingOnlyWhileNotActive)
{
    auto controller = Control(Describe("CAM", "A"));
    ASSERT_NE(controller, nullptr);
    EXPECT_FALSE(controller->CanSaveImage()) << "no surface yet";
    ASSERT_TRUE(controller->SetActive());
    ASSERT_EQ(LuTestProduceFrames(Handle(*controller->GetSource()), 1), LU_OK);
    Idle();
    EXPECT_FALSE(controller->CanSaveImage()) << "active";
    controller->SetIdle();
    Idle();
    // The last surface stays available after the source has stopped.
    EXPECT_TRUE(controller->CanSaveImage());
    EXPECT_TRUE(controller->SaveImage(folder.Path() + "/frame.bmp", 2));
    EXPECT_TRUE(controller->SaveLayoutImages(folder.Path() + "/frame.tif", 2));
    // The folder does not exist; the failure comes back as false, not as an exception.
    EXPECT_FALSE(controller->SaveImage(folder.Path() + "/missing/frame.bmp", 2));
}

TEST_F(SourceControllerTest, DestroyingTheControllerStopsTheSourceAndDeletesItsChannel)
{
    auto controller = Control(Describe("CAM", "A"));
    ASSERT_NE(controller, nullptr);
    // Copied while the source still exists, because the check at the end needs it after the
    // controller is gone.
    const LUHANDLE channel = Handle(*controller->GetSource());
    ASSERT_TRUE(controller->SetActive());
    ASSERT_EQ(LuTestProduceFrames(channel, 1), LU_OK);
    Idle();
    controller.reset();
    int32_t state = 0;
    // An invalid handle means the channel was really deleted; one that was only stopped would
    // still report a state.
    EXPECT_EQ(LuGetParamInt(channel, LU_PARAM_CHANNEL_STATE, &state), LU_ERR_INVALID_HANDLE);
}

TEST_F(SourceControllerTest, TheProjectEntryIsMarkedOpenedItsStoresReachTheViewsAndDetachClearsIt)
{
    DocumentPtr document
        = ParseXml(R"(<usersettings><source name="s"><config/><parameters/></source></usersettings>)");
    ASSERT_NE(document, nullptr);
    xercesc::DOMElement* element = FirstElement(document.get(), "source");
    SourceDescription description = Describe("CAM", "A");
    // Declared after the document, so it is destroyed first and never outlives the element it
    // writes to.
    SourceController controller(
        CreateSource(description), std::make_unique<ProjectSource>(document->getDocumentElement(), element));
    EXPECT_NE(WriteXml(element).find(R"(state="opened")"), std::string::npos) << WriteXml(element);
    ValueListener listener;
    controller.GetListeners().AddListener(&listener);
    // A store in the project reaches the views as the value 1, the same as any change other than
    // the colour format.
    controller.GetProjectSource()->listeners.NotifyAll();
    EXPECT_EQ(listener.values, (std::vector<int> { 1 }));
    // Clears the mark and closes the source while the controller itself lives on.
    controller.Detach();
    EXPECT_EQ(WriteXml(element).find("state="), std::string::npos) << WriteXml(element);
    EXPECT_EQ(controller.GetSource()->GetState(), kStateClosed);
}

// A composite video channel has no overlay, and the calls that would use one must then do nothing
// and return null or an empty name.
TEST_F(SourceControllerTest, OnlyAChannelWithAWhiteBalanceAreaHasAnOverlay)
{
    auto video = Control(Describe("VID", "COMPOSITE1", true));
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->GetOverlay(), nullptr);
    video->RefreshOverlay();
    EXPECT_EQ(video->BeginOverlayDrag(1, 1), nullptr);
    EXPECT_EQ(video->GetCursorName(1, 1), "");

    auto camera = Control(Describe("CAM", "A"));
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(camera->GetSource()->HasParam(LU_PARAM_WB_MODE));
    ASSERT_NE(camera->GetOverlay(), nullptr);
    // The keys are the short names of the region's four values, while each record carries the full
    // parameter name.
    const auto& bindings = camera->GetOverlay()->GetBindings();
    EXPECT_EQ(bindings.at("OrgX").record.GetName(), "WBO_OrgX");
    EXPECT_EQ(bindings.at("Height").record.GetName(), "WBO_Height");
}

} // namespace
