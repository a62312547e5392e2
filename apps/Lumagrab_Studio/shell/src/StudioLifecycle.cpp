// Start-up and exit of the studio's services, in order, undoing a half start.
#include "shell/StudioLifecycle.h"

#include <string>

#include <wx/app.h>
#include <wx/splash.h>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "core/Exception.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZThreadContext.h"
#include "model/BoardCatalog.h"
#include "model/UserSettings.h"
#include "shell/AnalysisDoc.h"
#include "shell/CursorRegistry.h"
#include "shell/MainFrame.h"
#include "shell/SourceOpening.h"
#include "shell/Startup.h"
#include "shell/dkrDocManager.h"
#include "shell_services/AppFlags.h"
#include "shell_services/BitmapRegistry.h"
#include "shell_services/SettingsStore.h"
#include "widgets/AppMessages.h"
#include "widgets/Ticker.h"
#include "widgets/dkrCHMHelpController.h"

namespace {

// Brings the studio's services up in Start and takes them down in Stop. Each of the XML library,
// image library, driver catalogue and settings has its own flag, so Stop undoes only the ones a
// start reached. A driver failure makes Start call Stop itself, while an XML failure returns
// before anything else has begun. The destructor calls Stop again, which the cleared flags and
// pointers allow for. gStartingUp is true while services come up or go down, and drops only when
// Start succeeds.
void ShowSplash()
{
    const wxBitmap& picture = BitmapRegistry::GetResource("Splashscreen");
    if (!picture.IsOk())
        return;
    // No pointer is kept because wxSplashScreen is a window that destroys itself, here when its
    // 3000 ms timeout runs out.
    new wxSplashScreen(picture, wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_TIMEOUT, 3000, nullptr, wxID_ANY,
        wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE | wxFRAME_NO_TASKBAR);
    // Lets the toolkit handle pending events, so the picture can be painted before the rest of the
    // start-up holds up the event loop.
    wxYield();
}

std::string XmlText(const xercesc::XMLException& error)
{
    char* text = xercesc::XMLString::transcode(error.getMessage());
    std::string result = text != nullptr ? text : "";
    xercesc::XMLString::release(&text);
    return result;
}

} // namespace

StudioLifecycle::~StudioLifecycle()
{
    Stop();
}

bool StudioLifecycle::Start(bool showSplash)
{
    gStartingUp = true;
    if (showSplash)
        ShowSplash();

    try {
        xercesc::XMLPlatformUtils::Initialize("en_US");
        xmlStarted_ = true;
    } catch (const xercesc::XMLException& error) {
        ShowAppMessage(
            nullptr, "Could not initialize XML library: " + XmlText(error), wxOK | wxICON_ERROR | wxCENTRE);
        return false;
    }

    docManager_ = new dkrDocManager;

    ZProcessEntry(1);
    ZSetTraceMode(1);
    ZInitialize();
    imageLibraryStarted_ = true;

    driverStarted_ = true; // the catalogue may hold entries even when enumeration fails
    try {
        InitDriver();
    } catch (const Corvane::Exception& error) {
        ShowAppMessage(nullptr, InitializationFailedText(error), wxOK | wxICON_ERROR);
        // A failed start-up would otherwise leave XML, image library and catalogue running.
        Stop();
        return false;
    }

    mainFrame_ = new MainFrame;
    mainFrame_->Create(docManager_, nullptr, "Lumagrab Studio", wxPoint(20, 20), wxSize(800, 600));
    mainFrame_->ShowAtStartup();

    bool autoNavigation = true;
    SettingsStore::ReadBool("", "bAutoNavigation", autoNavigation, 0);
    // Stop writes this same member back, so a change made during the session is what gets stored.
    dkrCHMHelpController::Get()->m_autoNavigation = autoNavigation;
    settingsStarted_ = true;

    UserSettings::GetInstance()->Load();
    gStartingUp = false;
    return true;
}

void StudioLifecycle::Stop()
{
    gStartingUp = true;
    delete docManager_;
    docManager_ = nullptr;
    UserSettings::DestroyInstance();
    // Only a start that got as far as reading the help settings writes them back: a failed
    // one leaves the registry as it found it.
    if (settingsStarted_)
        SettingsStore::WriteBool("", "bAutoNavigation", dkrCHMHelpController::Get()->m_autoNavigation, 0);
    dkrCHMHelpController::DestroyInstance();
    // The flag is tested a second time because the write-back above needs both the help controller
    // and the store, so the store is cleared only after the controller has been read and
    // destroyed.
    if (settingsStarted_) {
        SettingsStore::Clear();
        settingsStarted_ = false;
    }
    if (driverStarted_) {
        BoardCatalog::Destroy();
        driverStarted_ = false;
    }
    CursorRegistry::DestroyInstance();
    BitmapRegistry::DestroyInstance();
    Ticker::DestroyInstance();
    // Only the pointer is dropped; the frame is not deleted here.
    mainFrame_ = nullptr;
    if (imageLibraryStarted_) {
        ZTerminate();
        ZProcessEntry(0);
        imageLibraryStarted_ = false;
    }
    if (xmlStarted_) {
        xercesc::XMLPlatformUtils::Terminate();
        xmlStarted_ = false;
    }
}
