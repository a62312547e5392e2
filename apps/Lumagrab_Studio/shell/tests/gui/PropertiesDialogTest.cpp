// The properties dialog as a user reaches it: from a source window's command, over the
// virtual boards, in a real main frame.
#include "DocumentFixture.h"

#include "Lumagrab/LumagrabParams.h"
#include "XmlFixtures.h"
#include "model/BoardCatalog.h"
#include "model/ProjectSource.h"
#include "model/ShadingCalibrationSource.h"
#include "model/SourceController.h"
#include "model/UserSettings.h"
#include "panels/BroadcastingFoldPanelBar.h"
#include "panels/CategoryTreePanel.h"
#include "panels/ControlPanelDialog.h"
#include "panels/LUTPanel.h"
#include "panels/ParameterCheckBox.h"
#include "panels/ParameterGridPanel.h"
#include "panels/ParameterListPanel.h"
#include "panels/ParameterSliderAndSpin.h"
#include "panels/ParameterSpinCtrl.h"
#include "panels/PropertiesSidebar.h"
#include "panels/SHCCalibrationPanel.h"
#include "panels/SHCCalibrationWizard.h"
#include "panels/SHCPanel.h"
#include "panels/WBOPanel.h"
#include "shell/CommandIds.h"
#include "shell_services/AppFlags.h"
#include "widgets/Ticker.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <fstream>
#include <sstream>
#include <wx/radiobut.h>
#include <wx/treectrl.h>

namespace {

using namespace ShellTests;
using widgets_testing::Pump;

// Keeps the values in order of arrival, so one comparison checks both how often a broadcaster
// spoke and what it said: two notes of 1 give { 1, 1 }. Plain change notes are ignored.
struct ValueCounter : Listener {
    void OnChanged(Broadcaster*) override { }
    void OnValue(Broadcaster*, int value) override { values.push_back(value); }
    std::vector<int> values;
};

// A spin control that counts how often it re-shows its value and re-reads its parameter.
class CountingSpin : public ParameterSpinCtrl {
public:
    explicit CountingSpin(wxWindow* parent)
        : ParameterSpinCtrl(parent, wxID_ANY, "0")
    {
    }
    using ParameterSpinCtrl::Refresh;
    bool ShowValue() override
    {
        ++shown;
        return ParameterSpinCtrl::ShowValue();
    }
    // This overload without arguments is the parameter's re-read. Declaring it here would hide the
    // other Refresh overloads of the base, which the using declaration above keeps visible.
    bool Refresh() override
    {
        ++refreshed;
        return ParameterSpinCtrl::Refresh();
    }
    int shown = 0;
    int refreshed = 0;
};

class PropertiesDialogTest : public DocumentTest {
protected:
    // The dialog instance and the two category settings are static and outlive a test. They are
    // reset here so that the next test starts in the form view with no remembered category; a test
    // that ended in the expert view would otherwise leave GetFormPage returning null for the next
    // one. The dialog goes first, while the base fixture still stands.
    void TearDown() override
    {
        ControlPanelDialog::DestroyInstance();
        CategoryTreePanel::expertView = false;
        CategoryTreePanel::rememberedCategory = 0;
        DocumentTest::TearDown();
    }
    // Hands the command straight to the document, without a menu or the frame in between, then
    // pumps so that what it set off is done before the test looks.
    static void Command(AnalysisDoc& document, int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        document.ProcessEvent(event);
        Pump();
    }
    // Builds the expected title from the controller's source name. The const_cast only serves to
    // reach GetController from a const document.
    static std::string Title(const AnalysisDoc& document)
    {
        return "Properties - [" + const_cast<AnalysisDoc&>(document).GetController()->GetSourceName() + "]";
    }
    // Selects the tree's category of that name; false when there is none.
    static bool PickCategory(CategoryTreePanel& tree, const std::string& name)
    {
        wxTreeCtrl* control = tree.GetTree();
        // One cookie has to serve the whole walk, as GetNextChild continues from it. Only direct
        // children of the root are visited, so a nested item of that name would not be found.
        wxTreeItemIdValue cookie;
        for (wxTreeItemId item = control->GetFirstChild(control->GetRootItem(), cookie); item.IsOk();
             item = control->GetNextChild(control->GetRootItem(), cookie)) {
            if (control->GetItemText(item) == name) {
                // SelectItem sends the selection events a click would send, so the page changes as
                // it does for a user.
                control->SelectItem(item);
                Pump();
                return true;
            }
        }
        return false;
    }
    // The properties dialog opened from the document's command, showing the category of
    // that name as a form; null (with a failure) when any step fails.
    static ParameterFormPanel* ShowCategory(AnalysisDoc& document, const std::string& name)
    {
        Command(document, Cmd::PropertiesDialog);
        ControlPanelDialog* dialog = ControlPanelDialog::GetExisting();
        CategoryTreePanel* tree = dialog != nullptr ? dialog->GetCategoryPage() : nullptr;
        // The ASSERT macros return without a value and cannot be used in a function with a result,
        // so the failure is recorded with EXPECT and the null is returned by hand.
        EXPECT_NE(tree, nullptr) << "the dialog shows no category page";
        if (tree == nullptr)
            return nullptr;
        EXPECT_TRUE(PickCategory(*tree, name)) << name;
        return tree->GetFormPage();
    }
    // Keys typed into a window, as characters reach it.
    static void Type(wxWindow* window, std::initializer_list<int> codes)
    {
        // These events go to the handlers only and insert no text in the native control. Callers
        // therefore set the finished number first and then type its last digit: SetValue(100)
        // followed by '0' leaves 100, not 1000, but counts as an edit.
        for (int code : codes) {
            wxKeyEvent key(wxEVT_CHAR);
            key.m_keyCode = code;
            key.SetEventObject(window);
            key.SetId(window->GetId());
            window->GetEventHandler()->ProcessEvent(key);
        }
    }
    // Selects the section of that name; false when the dialog has none.
    static bool PickSection(ControlPanelDialog& dialog, const std::string& name)
    {
        // Works like PickCategory, but on the dialog's flat list of sections; selecting one
        // replaces the page shown, so page pointers fetched earlier must be fetched again.
        wxListView* list = dialog.GetPageList();
        for (long item = 0; item < list->GetItemCount(); ++item) {
            if (list->GetItemText(item) == name) {
                list->Select(item);
                Pump();
                return true;
            }
        }
        return false;
    }
    // Counts exact matches of 255, 0, 255 by adding each comparison as 0 or 1. A grey pixel has
    // three equal channels and can never match, so on a mono image only the overlay contributes.
    static int MagentaPixels(const wxBitmap& bitmap)
    {
        wxImage image = bitmap.ConvertToImage();
        int count = 0;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x)
                count += image.GetRed(x, y) == 255 && image.GetGreen(x, y) == 0 && image.GetBlue(x, y) == 255;
        return count;
    }
    // Returns the logged writes of one parameter in log order. Reading does not consume the log:
    // tests call this twice in a row and find the same entry. So a size of 1 means one write since
    // the log began, not since the last call.
    static std::vector<LuTestWrite> Writes(uint32_t id)
    {
        std::vector<LuTestWrite> all(4096);
        const uint32_t count = LuTestWriteLog(0, all.data(), static_cast<uint32_t>(all.size()));
        // Cuts the buffer to the entries reported, and the min keeps it at 4096 should the count
        // be larger than the buffer.
        all.resize(std::min<size_t>(count, all.size()));
        std::vector<LuTestWrite> mine;
        for (const LuTestWrite& write : all)
            if (write.id == id)
                mine.push_back(write);
        return mine;
    }
};

// Follows one session from start to end: open, type a height, switch to the list, activate another
// window, close. The steps build on each other, so their order matters.
TEST_F(PropertiesDialogTest, AUserOpensItTypesAValueSwitchesViewsAndClosesIt)
{
    AnalysisDoc* first = Open();
    AnalysisDoc* second = Open();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first->GetSource()->SetIdle();
    first->GetAnalysisView()->Activate(true);
    Pump();

    EXPECT_EQ(ControlPanelDialog::GetExisting(), nullptr);
    Command(*first, Cmd::PropertiesDialog);
    ControlPanelDialog* dialog = ControlPanelDialog::GetExisting();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(ControlPanelDialog::IsInstanceShown());
    EXPECT_TRUE(frame->GatherContext().propertiesShown);
    EXPECT_EQ(dialog->GetTitle(), Title(*first));
    ASSERT_GE(dialog->GetPageList()->GetItemCount(), 1);
    EXPECT_EQ(dialog->GetPageList()->GetItemText(0), "Source");
    EXPECT_EQ(dialog->listeners.GetCount(), 1) << "the main frame listens";
    // Added after the listener count was checked, because it would make that count 2.
    ValueCounter counter;
    dialog->listeners.AddListener(&counter);

    CategoryTreePanel* tree = dialog->GetCategoryPage();
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(PickCategory(*tree, "Image Format"));
    ParameterFormPanel* form = tree->GetFormPage();
    ASSERT_NE(form, nullptr);
    // The form builds its own controls, so the height is looked up by parameter id. The cast gives
    // null for a control of another kind, which the assertion after the loop catches.
    ParameterSliderAndSpin* height = nullptr;
    for (ValueControl* control : form->GetControls())
        if (control->GetParameterId() == LU_PARAM_HEIGHT)
            height = dynamic_cast<ParameterSliderAndSpin*>(control);
    ASSERT_NE(height, nullptr);
    wxSpinCtrl* spin = height->GetSpinCtrl();
    // SetValue alone is no user edit. The typed '0' stands for the last digit of 100 and Return
    // confirms it; both keys together must lead to a single write of "100".
    spin->SetValue(100);
    Type(spin, { '0', WXK_RETURN });
    const std::vector<LuTestWrite> writes = Writes(LU_PARAM_HEIGHT);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].status, LU_OK);
    EXPECT_STREQ(writes[0].value, "100");
    // The streamed front() is evaluated only when the check fails, that is when there is a text to
    // show, so an empty list is not read.
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();

    // The "table" button: the same category in the list.
    const int32_t category = CategoryTreePanel::rememberedCategory;
    widgets_testing::Click(*dialog, ControlPanelDialogBase::kSwitchViewId);
    Pump();
    EXPECT_TRUE(CategoryTreePanel::expertView);
    EXPECT_EQ(tree->GetFormPage(), nullptr);
    ASSERT_NE(tree->GetListPage(), nullptr);
    // The list page carries the category id saved before the switch, which shows that the new view
    // took over the category instead of starting at the first one.
    EXPECT_EQ(tree->GetListPage()->GetId(), category);
    EXPECT_EQ(tree->GetTree()->GetItemText(tree->GetTree()->GetSelection()), "Image Format");

    // Another source window becomes active: the dialog follows it.
    second->GetAnalysisView()->Activate(true);
    Pump();
    EXPECT_EQ(dialog->GetTitle(), Title(*second));
    EXPECT_EQ(dialog->GetSource(), second->GetController());

    // Closing hides it; the instance stays and the listeners hear of it.
    counter.values.clear();
    dialog->Close();
    Pump();
    EXPECT_FALSE(ControlPanelDialog::IsInstanceShown());
    EXPECT_EQ(ControlPanelDialog::GetExisting(), dialog);
    // The earlier notes were cleared just before Close, so this single 1 belongs to the closing
    // alone.
    EXPECT_EQ(counter.values, (std::vector<int> { 1 }));
    EXPECT_FALSE(frame->GatherContext().propertiesShown);
    // The counter lives on this function's stack while the dialog stays until TearDown, so it has
    // to leave the list before the function returns.
    dialog->listeners.RemoveListener(&counter);
}

TEST_F(PropertiesDialogTest, TheRememberedCategoryIsKeptAcrossSourcesAndAnEmptySourceEmptiesIt)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    Command(*document, Cmd::PropertiesDialog);
    ControlPanelDialog* dialog = ControlPanelDialog::GetExisting();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->GetCategoryPage(), nullptr);
    wxTreeCtrl* tree = dialog->GetCategoryPage()->GetTree();
    // With a single category, keeping the remembered one and falling back to the first would look
    // the same.
    ASSERT_GT(tree->GetChildrenCount(tree->GetRootItem(), false), 1u);
    ASSERT_TRUE(PickCategory(*dialog->GetCategoryPage(), "Camera"));

    ValueCounter counter;
    dialog->listeners.AddListener(&counter);
    // Setting the same controller again goes through the whole change of source and reports it
    // once. The tree is fetched anew afterwards, since the page that held the old pointer may have
    // been replaced.
    dialog->SetSource(document->GetController());
    EXPECT_EQ(counter.values, (std::vector<int> { 1 })) << "one section change";
    tree = dialog->GetCategoryPage()->GetTree();
    EXPECT_EQ(tree->GetItemText(tree->GetSelection()), "Camera");

    // A category this source lacks: the first one is selected.
    CategoryTreePanel::rememberedCategory = 9999;
    dialog->SetSource(document->GetController());
    tree = dialog->GetCategoryPage()->GetTree();
    // GetFirstChild demands a cookie even though no further child is asked for.
    wxTreeItemIdValue cookie;
    EXPECT_EQ(tree->GetSelection(), tree->GetFirstChild(tree->GetRootItem(), cookie));

    // A null source is a valid state of the dialog: it drops the name from the title, lists no
    // sections and has no category page.
    dialog->SetSource(nullptr);
    EXPECT_EQ(dialog->GetTitle(), "Properties");
    EXPECT_EQ(dialog->GetPageList()->GetItemCount(), 0);
    EXPECT_EQ(dialog->GetCategoryPage(), nullptr);
    dialog->listeners.RemoveListener(&counter);
}

// Calls DetachPages twice on the same page, first with the closing flag set and then without. Only
// the second call may take the page off the persistence's listeners.
TEST_F(PropertiesDialogTest, WhileTheStudioClosesPagesLeaveThePersistenceAlone)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    Command(*document, Cmd::PropertiesDialog);
    ControlPanelDialog* dialog = ControlPanelDialog::GetExisting();
    ASSERT_NE(dialog, nullptr);
    CategoryTreePanel* tree = dialog->GetCategoryPage();
    ASSERT_NE(tree, nullptr);

    // Xerces must be initialised before the first DOM call and terminated after the last one. The
    // inner block exists for that: the persistence and the settings document are gone before
    // Terminate runs.
    xercesc::XMLPlatformUtils::Initialize();
    {
        UserSettings* settings = UserSettings::GetInstance();
        settings->New();
        xercesc::DOMDocument* xml = settings->GetDocument();
        // transcode allocates the string for the caller, who has to release it; createElement has
        // taken what it needs by then.
        XMLCh* tag = xercesc::XMLString::transcode("source");
        xercesc::DOMElement* source = xml->createElement(tag);
        xercesc::XMLString::release(&tag);
        xml->getDocumentElement()->appendChild(source);
        ProjectSource persistence(xml->getDocumentElement(), source);

        tree->SetSource(document->GetSource(), &persistence);
        ASSERT_EQ(persistence.listeners.GetCount(), 1) << "the page listens";
        gAppClosing = true;
        tree->DetachPages();
        EXPECT_EQ(persistence.listeners.GetCount(), 1);
        // The flag is global to the program, so it is cleared before the second detach, and later
        // tests find it cleared as well.
        gAppClosing = false;
        tree->DetachPages();
        EXPECT_EQ(persistence.listeners.GetCount(), 0);
        // Takes the local persistence away from the page before the block ends, because the tree
        // outlives it.
        tree->SetSource(nullptr, nullptr);
        UserSettings::DestroyInstance();
    }
    xercesc::XMLPlatformUtils::Terminate();
}

// The edit is left pending on purpose: the single digit marks the spin control as edited, no
// Return follows, and the log must stay empty until the category changes.
TEST_F(PropertiesDialogTest, AValueTypedButNotConfirmedIsWrittenWhenAnotherCategoryIsPicked)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    document->GetSource()->SetIdle();
    ParameterFormPanel* form = ShowCategory(*document, "Image Format");
    ASSERT_NE(form, nullptr);
    CategoryTreePanel* tree = ControlPanelDialog::GetExisting()->GetCategoryPage();
    ParameterSliderAndSpin* height = nullptr;
    for (ValueControl* control : form->GetControls())
        if (control->GetParameterId() == LU_PARAM_HEIGHT)
            height = dynamic_cast<ParameterSliderAndSpin*>(control);
    ASSERT_NE(height, nullptr);
    wxSpinCtrl* spin = height->GetSpinCtrl();
    spin->SetValue(64);
    Type(spin, { '4' });
    EXPECT_TRUE(Writes(LU_PARAM_HEIGHT).empty());
    // Leaving the category takes the form away, so this is the last moment at which the pending 64
    // can be written. Exactly one write must come of it.
    ASSERT_TRUE(PickCategory(*tree, "Camera"));
    const std::vector<LuTestWrite> writes = Writes(LU_PARAM_HEIGHT);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_STREQ(writes[0].value, "64");
}

TEST_F(PropertiesDialogTest, ClosingTheLastDocumentHidesTheDialog)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    Command(*document, Cmd::PropertiesDialog);
    ASSERT_TRUE(ControlPanelDialog::IsInstanceShown());
    // With true the manager closes the documents even if one of them objects, so no question to
    // the user can hold up the test.
    manager->CloseDocuments(true);
    Pump();
    EXPECT_FALSE(ControlPanelDialog::IsInstanceShown());
    // Hidden does not mean destroyed: the instance remains, but in the state it has with a null
    // source, without sections and with the bare title.
    ControlPanelDialog* dialog = ControlPanelDialog::GetExisting();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetPageList()->GetItemCount(), 0);
    EXPECT_EQ(dialog->GetTitle(), "Properties");
}

// Relies on no instance being left over, which the TearDown of this fixture ensures after each
// test. With an instance present, this path would not be reached.
TEST_F(PropertiesDialogTest, WithoutAnInstanceANullParentIsRefused)
{
    try {
        ControlPanelDialog::GetInstance(nullptr);
        // FAIL records the failure and leaves the function. An exception of another type passes
        // the catch below and is reported by the test framework.
        FAIL() << "no exception";
    } catch (const Corvane::Exception& error) {
        EXPECT_STREQ(error.What(), "NullParentWindow exception in ControlPanelDialog::GetInstance()");
    }
    // The static query has to answer without an instance too, and must not create one.
    EXPECT_FALSE(ControlPanelDialog::IsShownWithOverlay());
}

// One parameter on two pages of one source: the dialog's, and a second page listening to
// the same persistence (as the source window's sidebar does). A write on one page is stored
// once and reaches the other page; each control there re-reads once, and the writing
// control shows the driver's value once.
TEST_F(PropertiesDialogTest, AWriteOnOnePageIsStoredAndReachesTheOtherPageOnce)
{
    // The settings need a source entry with config and parameters elements, as the persistence
    // works on an entry of an existing document.
    ModelTests::DocumentPtr settings
        = ModelTests::ParseXml(R"(<usersettings name="LumagrabStudio.settings" version="6.8.0.1925">)"
                               R"(<source name="s"><config/><parameters/></source></usersettings>)");
    ASSERT_NE(settings, nullptr);
    // release hands the document over to the settings, which own it from here on. The entry is
    // therefore looked up through them and stays valid until DestroyInstance at the end.
    UserSettings::GetInstance()->AdoptDocument(settings.release());
    xercesc::DOMElement* entry
        = ModelTests::FirstElement(UserSettings::GetInstance()->GetDocument(), "source");
    AnalysisDoc* document = OpenSourceWindow(
        *manager, frame, MakeSource(), std::make_unique<ProjectSource>(entry->getParentNode(), entry));
    ASSERT_NE(document, nullptr);
    Pump();
    document->GetSource()->SetIdle();
    ProjectSource* persistence = document->GetController()->GetProjectSource();
    ASSERT_NE(persistence, nullptr);
    LumagrabObjectRef* channel = &document->GetSource()->GetChannelRef();

    ParameterFormPanel* dialogPage = ShowCategory(*document, "Image Format");
    ASSERT_NE(dialogPage, nullptr);

    // A single record makes the second page build a single control, so its first control is known
    // to be the height.
    std::vector<Parameter> records;
    records.emplace_back(channel, LU_PARAM_HEIGHT, true, "");
    auto* otherPage = new ParameterFormPanel(document->GetWindow(), wxID_ANY);
    otherPage->Attach(persistence, &records, false);
    // Subscribed by hand, which is what makes this page hear of writes made on the dialog's page;
    // it is taken off again before the page is destroyed.
    persistence->listeners.AddListener(otherPage);
    ASSERT_EQ(otherPage->GetControls().size(), 1u);
    ValueControl* otherHeight = otherPage->GetControls()[0];

    // A control of each page the test can count, beside the pages' own.
    auto* writer = new CountingSpin(dialogPage);
    auto* watcher = new CountingSpin(otherPage);
    // The cast selects the Bind of ValueControl; wxWidgets event handlers have a Bind of their own
    // under the same name.
    for (CountingSpin* spin : { writer, watcher })
        static_cast<ValueControl*>(spin)->Bind(channel, "Height", LU_PARAM_HEIGHT, true, false);
    dialogPage->AddControl(writer);
    otherPage->AddControl(watcher);
    // The dialog's page now holds two height controls, its own and the added writer. The
    // comparison leaves the writer out so that the page's own one is found.
    ValueControl* dialogHeight = nullptr;
    for (ValueControl* control : dialogPage->GetControls())
        if (control->GetParameterId() == LU_PARAM_HEIGHT && control != writer)
            dialogHeight = control;
    ASSERT_NE(dialogHeight, nullptr);
    // Binding and adding the controls may already have shown or read values. Starting again at
    // zero makes the counts below belong to the write alone.
    for (CountingSpin* spin : { writer, watcher })
        spin->shown = spin->refreshed = 0;

    int changes = 0;
    struct Telling : Listener {
        // A local class cannot use the variables of the enclosing function, so the counter is
        // reached through a pointer that is set before the listener is added.
        void OnChanged(Broadcaster*) override { ++*count; }
        int* count;
    } counting;
    counting.count = &changes;
    persistence->listeners.AddListener(&counting);

    // Same pattern as for the height spin: the final number is set, its last digit typed and
    // Return pressed, which must give one write of 96.
    writer->SetValue(96);
    Type(writer, { '6', WXK_RETURN });
    Pump();

    ASSERT_EQ(Writes(LU_PARAM_HEIGHT).size(), 1u);
    EXPECT_STREQ(Writes(LU_PARAM_HEIGHT)[0].value, "96");
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_EQ(changes, 1) << "the persistence tells its pages once";
    // The two controls take different paths. The writer shows the driver's value once and skips
    // the broadcast caused by its own write, hence 1 and 0. The watcher only hears the broadcast
    // and re-reads once, without going through ShowValue, hence 0 and 1.
    EXPECT_EQ(writer->shown, 1);
    EXPECT_EQ(writer->refreshed, 0);
    EXPECT_EQ(watcher->shown, 0);
    EXPECT_EQ(watcher->refreshed, 1);
    // The slider controls the two pages built themselves must follow as well, including the one
    // beside the writer on the same page.
    EXPECT_EQ(dynamic_cast<ParameterSliderAndSpin*>(dialogHeight)->GetSpinCtrl()->GetValue(), 96);
    EXPECT_EQ(dynamic_cast<ParameterSliderAndSpin*>(otherHeight)->GetSpinCtrl()->GetValue(), 96);
    // The search text spans the end of the paramid attribute and the start of the content, so 96
    // must be the complete beginning of the value and belong to this parameter.
    const std::string stored = ModelTests::WriteXml(entry);
    EXPECT_NE(stored.find("paramid=\"" + std::to_string(LU_PARAM_HEIGHT) + "\">96<"), std::string::npos)
        << stored;

    // The order of this clean-up matters. Listeners leave while the persistence still exists, then
    // the page and the dialog go, then the document with its persistence. The settings come last
    // because they own the XML entry the persistence refers to.
    persistence->listeners.RemoveListener(&counting);
    persistence->listeners.RemoveListener(otherPage);
    otherPage->Destroy();
    ControlPanelDialog::DestroyInstance();
    manager->CloseDocuments(true);
    Pump();
    UserSettings::DestroyInstance();
}

} // namespace

namespace {

// Goes through the section in three stages: the default area and the mode reach the board, the
// area appears over the live image, and choosing another section removes it again.
TEST_F(PropertiesDialogTest, TheWhiteBalanceSectionSetsTheAreaAndTheViewDrawsItWhileItIsShown)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    document->GetSource()->SetIdle();
    document->GetAnalysisView()->Activate(true);
    Pump();
    Command(*document, Cmd::PropertiesDialog);
    ControlPanelDialog* dialog = ControlPanelDialog::GetExisting();
    ASSERT_NE(dialog, nullptr);
    std::vector<std::string> sections;
    for (long item = 0; item < dialog->GetPageList()->GetItemCount(); ++item)
        sections.push_back(dialog->GetPageList()->GetItemText(item).ToStdString());
    EXPECT_EQ(sections, (std::vector<std::string> { "Source", "White Balance", "Lookup Table" }));

    ASSERT_TRUE(PickSection(*dialog, "White Balance"));
    WBOPanel* page = dialog->GetWhiteBalancePage();
    ASSERT_NE(page, nullptr);
    // Only the page of the chosen section exists, so the category page is gone once the white
    // balance page is up.
    EXPECT_EQ(dialog->GetCategoryPage(), nullptr);
    EXPECT_TRUE(ControlPanelDialog::IsShownWithOverlay());

    // One click on the default button must write all four values of the area, each exactly once:
    // origin 0, 0 and size 160 by 120.
    widgets_testing::Click(*page, WBOPanel::kDefaultId);
    Pump();
    const std::pair<uint32_t, const char*> area[] = {
        { LU_PARAM_WBO_ORG_X, "0" },
        { LU_PARAM_WBO_ORG_Y, "0" },
        { LU_PARAM_WBO_WIDTH, "160" },
        { LU_PARAM_WBO_HEIGHT, "120" },
    };
    for (const auto& [id, value] : area) {
        const std::vector<LuTestWrite> writes = Writes(id);
        ASSERT_EQ(writes.size(), 1u) << id;
        EXPECT_STREQ(writes[0].value, value);
    }

    wxRadioButton* once = page->GetModeRadio(4);
    // SetValue on a radio button changes its state without an event. The event is therefore built
    // and sent by hand, and the page writes the mode in answer to it.
    once->SetValue(true);
    wxCommandEvent chosen(wxEVT_RADIOBUTTON, once->GetId());
    chosen.SetEventObject(once);
    once->GetEventHandler()->ProcessEvent(chosen);
    Pump();
    ASSERT_EQ(Writes(LU_PARAM_WB_MODE).size(), 1u);
    EXPECT_STREQ(Writes(LU_PARAM_WB_MODE)[0].value, "4");

    // The source was set idle at the start, so it has to become active again before a frame is
    // produced for the area to be drawn over.
    ASSERT_TRUE(document->GetSource()->SetActive());
    ASSERT_EQ(LuTestProduceFrames(Channel(*document), 1), LU_OK);
    // The frame and the drawing arrive through the event loop at no fixed moment, so the window is
    // grabbed repeatedly until magenta shows up or the limit runs out.
    EXPECT_TRUE(widgets_testing::PumpUntil([&] { return MagentaPixels(Grab(*document)) > 0; }, 2000))
        << "the search area is drawn over the live image";

    ValueCounter counter;
    dialog->listeners.AddListener(&counter);
    ASSERT_TRUE(PickSection(*dialog, "Source"));
    EXPECT_FALSE(ControlPanelDialog::IsShownWithOverlay());
    EXPECT_EQ(dialog->GetWhiteBalancePage(), nullptr);
    EXPECT_EQ(counter.values, (std::vector<int> { 1 }));
    // Waits for the count to fall to exactly zero, because one leftover pixel would mean that part
    // of the area is still drawn.
    EXPECT_TRUE(widgets_testing::PumpUntil([&] { return MagentaPixels(Grab(*document)) == 0; }, 2000))
        << "leaving the section hides the area";
    dialog->listeners.RemoveListener(&counter);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

} // namespace

namespace {

// The lookup table section is bound to the board but, unlike white balance, asks for no overlay.
// Choosing method 2 must write "2" once.
TEST_F(PropertiesDialogTest, TheLookupTableSectionWritesTheMethodAndKeepsTheTableButtonOffForMono)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    document->GetAnalysisView()->Activate(true);
    Pump();
    Command(*document, Cmd::PropertiesDialog);
    ControlPanelDialog* dialog = ControlPanelDialog::GetExisting();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(PickSection(*dialog, "Lookup Table"));
    LUTPanel* page = dialog->GetLookupTablePage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->IsBound());
    EXPECT_FALSE(ControlPanelDialog::IsShownWithOverlay());
    wxRadioButton* emphasis = page->GetMethodRadio(2);
    emphasis->SetValue(true);
    wxCommandEvent chosen(wxEVT_RADIOBUTTON, emphasis->GetId());
    chosen.SetEventObject(emphasis);
    emphasis->GetEventHandler()->ProcessEvent(chosen);
    Pump();
    ASSERT_EQ(Writes(LU_PARAM_LUT_METHOD).size(), 1u);
    EXPECT_STREQ(Writes(LU_PARAM_LUT_METHOD)[0].value, "2");
    // Choosing a method also writes the table itself. How many such writes there are is left open;
    // only their absence would be an error.
    EXPECT_FALSE(Writes(LU_PARAM_LUT_STORE_INDEX).empty());
    // A Y8 camera: one curve, no expert view.
    dialog->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    // The button gets its state from the update handlers, so it is meaningful only after the
    // UpdateWindowUI call above.
    EXPECT_FALSE(dialog->FindWindow(ControlPanelDialogBase::kSwitchViewId)->IsEnabled());
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

} // namespace

namespace {

// Replaces the virtual boards with those described in a file, finds the shading board through the
// catalog, opens a source on it and runs the calibration wizard from the dialog's section.
TEST_F(PropertiesDialogTest, WithTheShippedShadingBoardsAShadingSourceIsCalibratedFromItsSection)
{
    std::ifstream file(LUMAGRAB_SHADING_BOARDS);
    std::stringstream text;
    text << file.rdbuf();
    ModelTests::UseBoards(text.str().c_str());
    // The boards have to be set before this call, and the filter has to be applied before boards
    // are fetched by index.
    BoardCatalog::Get().Enumerate();
    std::string identifier;
    BoardCatalog::Get().FilterBoards(BoardFamily::Ferrox);
    // The loop has no count: GetFilteredBoard returns null past the last board and that ends it.
    // The identifier is copied out because the catalog is destroyed right after the loop.
    for (int32_t i = 0; const BoardInfo* board = BoardCatalog::Get().GetFilteredBoard(i); ++i)
        if (board->modelName == "Ferrox Shadra Calibration")
            identifier = board->boardIdentifier;
    BoardCatalog::Destroy();
    ASSERT_FALSE(identifier.empty()) << "the wizard lists the shading board with the Ferrox boards";

    SourceDescription description;
    description.SetBoardIdentifier(identifier);
    description.SetConnector("A");
    description.SetCamFile(std::string(LUMAGRAB_SHIPPED_CAMERAS) + "/Corvane/Corvane_Tint_640x480_RGB24.cam");
    std::unique_ptr<IFGSource> made = CreateSource(description);
    ASSERT_NE(made, nullptr) << description.GetLastError();
    // The plain pointer is taken before the unique_ptr is moved into the document. It stays usable
    // because the object itself does not move, but only as long as the document keeps its source.
    auto* source = dynamic_cast<ShadingCalibrationSource*>(made.get());
    ASSERT_NE(source, nullptr);
    AnalysisDoc* document = OpenSourceWindow(*manager, frame, std::move(made));
    ASSERT_NE(document, nullptr);
    Pump();
    document->GetAnalysisView()->Activate(true);
    Pump();
    Command(*document, Cmd::PropertiesDialog);
    ControlPanelDialog* dialog = ControlPanelDialog::GetExisting();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(PickSection(*dialog, "Shading Correction"));
    SHCPanel* page = dialog->GetShadingPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->IsBound());
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();

    // The last argument selects the set of profiles: false gives the dark ones, true the light
    // ones. Each call fills in one pointer for each of the three channels.
    float* dark[3] = {};
    source->GetProfiles(&dark[0], &dark[1], &dark[2], false);
    ASSERT_NE(dark[0], nullptr);
    // Marks one dark value through the pointer, which leads into the source's own profile. If it
    // is still 0.5 after the wizard, resetting the light profiles has left the dark ones alone.
    dark[2][7] = 0.5f;
    // Has to be set up before the click below: that click opens the modal wizard and returns only
    // when the wizard has closed, so the steps inside it must already be waiting.
    widgets_testing::WhenModal([](wxDialog& shown) {
        auto& wizard = dynamic_cast<SHCCalibrationWizard&>(shown);
        widgets_testing::Click(*wizard.GetLightPage(), SHCCalibrationPanel::kResetId);
        widgets_testing::Click(shown, wxID_FORWARD);
        widgets_testing::Click(shown, wxID_FORWARD);
    });
    widgets_testing::Click(*page, SHCPanel::kCalibrateId);
    Pump();
    float* light[3] = {};
    source->GetProfiles(&light[0], &light[1], &light[2], true);
    // The reset sets the light profiles to 1 throughout. Exact comparison works, as 1.0 has an
    // exact float value and no arithmetic follows.
    for (int k = 0; k < 3; ++k)
        for (int x = 0; x < source->GetProfileWidth(); ++x)
            ASSERT_EQ(light[k][x], 1.0f) << k << " " << x;
    EXPECT_EQ(dark[2][7], 0.5f);
    EXPECT_EQ(dark[0][0], 0.0f);
    // Finishing the wizard also turns the correction on in the page that started it.
    EXPECT_TRUE(page->GetEnable()->GetValue());
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

} // namespace

namespace {

// The sidebar of a source window, the window's own, over the virtual boards.
class SidebarTest : public PropertiesDialogTest {
protected:
    // Assumes an open window with a sidebar, as the pointer is not checked. The sidebar belongs to
    // the window, so the reference ends with the document.
    static PropertiesSidebar& Sidebar(AnalysisDoc& document) { return *document.GetWindow()->GetSidebar(); }
    // The sidebar's control of id; null when it shows none.
    static ValueControl* ControlOf(PropertiesSidebar& sidebar, uint32_t id)
    {
        // Searches the sections in their order and returns the first match, so a parameter shown
        // in two sections is found in the upper one.
        for (GroupBoxParameterPanel* view : sidebar.GetViews())
            for (ValueControl* control : view->GetControls())
                if (control->GetParameterId() == id)
                    return control;
        return nullptr;
    }
    // A source window bound to a settings entry of its own: its persistence stores.
    AnalysisDoc* OpenStored()
    {
        // Fills the settings first and then gives the window a persistence on the entry inside
        // them. A window from Open has none, so nothing it writes is stored.
        ModelTests::DocumentPtr settings
            = ModelTests::ParseXml(R"(<usersettings name="LumagrabStudio.settings" version="6.8.0.1925">)"
                                   R"(<source name="s"><config/><parameters/></source></usersettings>)");
        UserSettings::GetInstance()->AdoptDocument(settings.release());
        entry = ModelTests::FirstElement(UserSettings::GetInstance()->GetDocument(), "source");
        AnalysisDoc* document = OpenSourceWindow(
            *manager, frame, MakeSource(), std::make_unique<ProjectSource>(entry->getParentNode(), entry));
        Pump();
        if (document != nullptr)
            document->GetSource()->SetIdle();
        return document;
    }
    // Documents close first because their persistence refers to elements owned by the settings.
    // Only then may the settings go, followed by the dialog and the rest in the base class.
    void TearDown() override
    {
        manager->CloseDocuments(true);
        Pump();
        UserSettings::DestroyInstance();
        PropertiesDialogTest::TearDown();
    }
    // A call hook that collects the ids of parameter reads. rfind with position 0 tests for a
    // prefix, so every entry point whose name begins with LuGetParam counts and writes do not. The
    // context is the vector passed when the hook was set.
    static void Reads(const char* entryPoint, LUHANDLE, uint32_t id, LUSTATUS, void* context)
    {
        if (std::string(entryPoint).rfind("LuGetParam", 0) == 0)
            static_cast<std::vector<uint32_t>*>(context)->push_back(id);
    }

    // Owned by the settings document, so it must not be used after DestroyInstance. It stays null
    // in tests that do not call OpenStored.
    xercesc::DOMElement* entry = nullptr;
};

// Runs the same checks on both kinds of source: the number of captions decides how many sections
// and views there must be.
TEST_F(SidebarTest, ACameraWithWhiteBalanceHasTwoSectionsAndACompositeSourceOne)
{
    const struct {
        bool composite;
        std::vector<std::string> captions;
    } cases[] = { { false, { "Source", "White Balance" } }, { true, { "Source" } } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.composite ? "composite" : "camera");
        AnalysisDoc* document = Open(c.composite);
        ASSERT_NE(document, nullptr);
        PropertiesSidebar& sidebar = Sidebar(*document);
        BroadcastingFoldPanelBar* bar = sidebar.GetFoldBar();
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->GetCount(), c.captions.size());
        ASSERT_EQ(sidebar.GetViews().size(), c.captions.size());
        EXPECT_TRUE(bar->GetFoldPanel(0)->IsExpanded());
        EXPECT_FALSE(sidebar.GetViews()[0]->GetControls().empty());
        // The view sits in its section 8 pixels down, 5 in from the left and 10 from the right.
        wxWindow* view = sidebar.GetViews()[0];
        wxPanel* section = bar->GetFoldPanel(0)->GetPanel();
        EXPECT_EQ(view->GetPosition(), wxPoint(5, 8));
        // The margins add up to 15, so a section 200 pixels wide inside holds a view 185 wide.
        EXPECT_EQ(view->GetSize().x, section->GetClientSize().x - 15);
        EXPECT_FALSE(sidebar.IsWhiteBalanceExpanded());
        // One line covers both cases: the fold must exist for the camera and must be null for the
        // composite source.
        EXPECT_EQ(sidebar.GetWhiteBalanceFold() != nullptr, !c.composite);
        if (!c.composite) {
            EXPECT_FALSE(bar->GetFoldPanel(1)->IsExpanded()) << "white balance starts collapsed";
            EXPECT_EQ(ControlOf(sidebar, LU_PARAM_WB_MODE) != nullptr, true);
        }
        // Closes this case's window before the next one opens, so the cases do not influence each
        // other.
        manager->CloseDocuments(true);
        Pump();
    }
}

TEST_F(SidebarTest, ACaptionClickFoldsTheWhiteBalanceSectionAndTellsTheListeners)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    PropertiesSidebar& sidebar = Sidebar(*document);
    BroadcastingFoldPanelBar* bar = sidebar.GetFoldBar();
    ValueCounter values;
    sidebar.Subscribe(&values);
    FoldPanel* whiteBalance = sidebar.GetWhiteBalanceFold();
    ASSERT_NE(whiteBalance, nullptr);

    // OnCaption is what a click on the caption leads to, and each call toggles the section.
    // Sidebar and window must agree after every step.
    bar->OnCaption(*whiteBalance);
    EXPECT_TRUE(sidebar.IsWhiteBalanceExpanded());
    EXPECT_TRUE(document->GetWindow()->IsWhiteBalanceSectionShown());
    bar->OnCaption(*whiteBalance);
    EXPECT_FALSE(sidebar.IsWhiteBalanceExpanded());
    EXPECT_FALSE(document->GetWindow()->IsWhiteBalanceSectionShown());
    bar->OnCaption(*bar->GetFoldPanel(0));
    EXPECT_FALSE(bar->GetFoldPanel(0)->IsExpanded());
    EXPECT_FALSE(sidebar.IsWhiteBalanceExpanded()) << "the source section is not the white balance";
    // Three clicks give three notes of 1, whether a section opens or closes and whichever it is. A
    // listener has to ask the sidebar for the new state.
    EXPECT_EQ(values.values, (std::vector<int> { 1, 1, 1 }));
    // Subscribe put the counter among the fold bar's listeners, so it is removed there, before the
    // local object ends.
    bar->GetListeners().RemoveListener(&values);
}

TEST_F(SidebarTest, TheCloseCrossHidesTheSidebarAndItsSectionsKeepTheirState)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    PropertiesSidebar& sidebar = Sidebar(*document);
    ASSERT_NE(sidebar.GetCaptionPanel(), nullptr);
    sidebar.GetFoldBar()->OnCaption(*sidebar.GetWhiteBalanceFold());
    ASSERT_TRUE(document->GetWindow()->IsSidebarShown());
    ASSERT_TRUE(document->GetWindow()->IsWhiteBalanceSectionShown());

    // The window reports the white balance section as shown only if the sidebar is visible and the
    // section expanded. Closing changes the first condition and leaves the second, so showing the
    // sidebar again restores the answer without another click.
    sidebar.GetCaptionPanel()->OnClose();
    Pump();
    EXPECT_FALSE(document->GetWindow()->IsSidebarShown());
    EXPECT_FALSE(document->GetWindow()->GetSashWindow()->IsShown());
    EXPECT_FALSE(document->GetWindow()->IsWhiteBalanceSectionShown()) << "a hidden sidebar shows no area";
    EXPECT_TRUE(sidebar.IsWhiteBalanceExpanded());
    EXPECT_EQ(document->GetWindow()->GetSidebar(), &sidebar) << "hidden, not destroyed";
    document->GetWindow()->ShowSidebar(true);
    EXPECT_TRUE(document->GetWindow()->IsWhiteBalanceSectionShown());
}

// The dialog's page and the sidebar hold separate controls for the same height. They stay equal
// through the persistence, which stores a write and tells its listeners. Both directions are
// tried, 88 from the sidebar and 64 from the dialog.
TEST_F(SidebarTest, ASidebarWriteReachesTheBoardIsStoredAndRefreshesTheDialogsPage)
{
    AnalysisDoc* document = OpenStored();
    ASSERT_NE(document, nullptr);
    PropertiesSidebar& sidebar = Sidebar(*document);
    ProjectSource* persistence = document->GetController()->GetProjectSource();
    ASSERT_NE(persistence, nullptr);
    ParameterFormPanel* page = ShowCategory(*document, "Image Format");
    ASSERT_NE(page, nullptr);
    ValueControl* pageHeight = nullptr;
    for (ValueControl* control : page->GetControls())
        if (control->GetParameterId() == LU_PARAM_HEIGHT)
            pageHeight = control;
    ASSERT_NE(pageHeight, nullptr);
    auto* sidebarHeight = dynamic_cast<ParameterSliderAndSpin*>(ControlOf(sidebar, LU_PARAM_HEIGHT));
    ASSERT_NE(sidebarHeight, nullptr) << "the sidebar shows the height";

    sidebarHeight->GetSpinCtrl()->SetValue(88);
    // Write is called directly instead of typing, and through ValueControl, the base that all
    // parameter controls share.
    ASSERT_TRUE(static_cast<ValueControl*>(sidebarHeight)->Write());
    Pump();

    ASSERT_EQ(Writes(LU_PARAM_HEIGHT).size(), 1u);
    EXPECT_STREQ(Writes(LU_PARAM_HEIGHT)[0].value, "88");
    const std::string stored = ModelTests::WriteXml(entry);
    EXPECT_NE(stored.find("paramid=\"" + std::to_string(LU_PARAM_HEIGHT) + "\">88<"), std::string::npos)
        << stored;
    // Nothing touched this control; it shows 88 only because the page re-read it after the
    // sidebar's write.
    EXPECT_EQ(dynamic_cast<ParameterSliderAndSpin*>(pageHeight)->GetSpinCtrl()->GetValue(), 88);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();

    // Back the other way: the dialog's write shows in the sidebar.
    dynamic_cast<ParameterSliderAndSpin*>(pageHeight)->GetSpinCtrl()->SetValue(64);
    ASSERT_TRUE(pageHeight->Write());
    Pump();
    EXPECT_EQ(sidebarHeight->GetSpinCtrl()->GetValue(), 64);
}

// The persistence is optional. Without one the control has no listeners, so the value goes to the
// board and nowhere else.
TEST_F(SidebarTest, WithoutAPersistenceTheSidebarWritesTheBoardAndStoresNothing)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    document->GetSource()->SetIdle();
    ASSERT_EQ(document->GetController()->GetProjectSource(), nullptr);
    auto* height = dynamic_cast<ParameterSliderAndSpin*>(ControlOf(Sidebar(*document), LU_PARAM_HEIGHT));
    ASSERT_NE(height, nullptr);
    height->GetSpinCtrl()->SetValue(72);
    ASSERT_TRUE(static_cast<ValueControl*>(height)->Write());
    ASSERT_EQ(Writes(LU_PARAM_HEIGHT).size(), 1u);
    EXPECT_STREQ(Writes(LU_PARAM_HEIGHT)[0].value, "72");
    EXPECT_EQ(static_cast<ValueControl*>(height)->listeners.GetCount(), 0);
}

TEST_F(SidebarTest, ABoardSideGainChangeShowsAfterOneTickWhichReadsOnlyTheGains)
{
    AnalysisDoc* document = Open();
    ASSERT_NE(document, nullptr);
    document->GetSource()->SetIdle();
    PropertiesSidebar& sidebar = Sidebar(*document);
    ValueControl* red = ControlOf(sidebar, LU_PARAM_WBO_GAIN_R);
    ASSERT_NE(red, nullptr);
    auto* spin = dynamic_cast<ParameterSliderAndSpin*>(red);
    ASSERT_NE(spin, nullptr);
    // The test ticks by hand: the one-second clock must not tick in between.
    Ticker::GetInstance()->Stop();
    // Restarts the shared clock in its destructor, so it runs again even when a failed assertion
    // leaves the test early.
    struct Restart {
        ~Restart() { Ticker::GetInstance()->Start(1000, wxTIMER_CONTINUOUS); }
    } restart;
    const int before = spin->GetSpinCtrl()->GetValue();
    // The board changes the value by itself, so no control is told. The pump must leave the old
    // number in place, which shows that only a tick brings the new one in.
    ASSERT_EQ(LuTestBoardSetsValue(Channel(*document), LU_PARAM_WBO_GAIN_R, "2000"), LU_OK);
    Pump();
    EXPECT_EQ(spin->GetSpinCtrl()->GetValue(), before) << "nothing reads before the tick";

    std::vector<uint32_t> reads;
    // The hook is set only around the ticks, so reads made elsewhere are not collected. It is
    // removed before the vector it writes to goes out of scope.
    LuTestSetCallHook(&SidebarTest::Reads, &reads);
    for (GroupBoxParameterPanel* view : sidebar.GetViews())
        view->OnTick();
    LuTestSetCallHook(nullptr, nullptr);
    EXPECT_EQ(spin->GetSpinCtrl()->GetValue(), 2000);
    ASSERT_FALSE(reads.empty());
    // Reading every parameter each second would load the board for nothing, so a tick may read
    // only the three white balance gains. The check before the loop makes sure that it read
    // something at all.
    for (uint32_t id : reads)
        EXPECT_TRUE(id == LU_PARAM_WBO_GAIN_R || id == LU_PARAM_WBO_GAIN_G || id == LU_PARAM_WBO_GAIN_B)
            << std::hex << id;
}

TEST_F(SidebarTest, AForeignUnsubscribeChangesNothingAndAfterUnbindAllNothingWrites)
{
    AnalysisDoc* document = OpenStored();
    ASSERT_NE(document, nullptr);
    PropertiesSidebar& sidebar = Sidebar(*document);
    ProjectSource* persistence = document->GetController()->GetProjectSource();
    // Other listeners may be registered as well, so the test compares with this starting count and
    // not with a fixed number.
    const int listening = persistence->listeners.GetCount();
    Broadcaster foreign;
    ValueCounter other;
    foreign.AddListener(&other);
    // Unsubscribe has to recognise the broadcaster it is given. One the sidebar does not listen to
    // leaves both lists as they were.
    sidebar.Unsubscribe(&foreign);
    EXPECT_EQ(foreign.GetCount(), 1);
    EXPECT_EQ(persistence->listeners.GetCount(), listening);

    sidebar.Unsubscribe(&persistence->listeners);
    // Each view is registered once, so with two sections the count drops by exactly two and the
    // other listeners remain.
    EXPECT_EQ(persistence->listeners.GetCount(), listening - static_cast<int>(sidebar.GetViews().size()));

    // Unbinding keeps the controls but cuts them off from the board. A write after it must not
    // reach the log, and a tick must not bring up a message box.
    sidebar.UnbindAll();
    auto* height = dynamic_cast<ParameterSliderAndSpin*>(ControlOf(sidebar, LU_PARAM_HEIGHT));
    ASSERT_NE(height, nullptr);
    height->GetSpinCtrl()->SetValue(80);
    static_cast<ValueControl*>(height)->Write();
    Pump();
    EXPECT_TRUE(Writes(LU_PARAM_HEIGHT).empty());
    for (GroupBoxParameterPanel* view : sidebar.GetViews())
        view->OnTick();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

} // namespace
