// Driver start-up of the studio: catalogue enumeration and the driver log path.
#include "shell/Startup.h"

#include "driverapi/Configuration.h"
#include "model/BoardCatalog.h"
#include "tools/InstallationValue.h"

namespace {

// The driver library's log-file path, a text parameter of the configuration object.

} // namespace

std::string DriverLogPath(const std::string& installDir)
{
    return installDir.empty() ? std::string() : installDir + "/bin/Lumagrab.log";
}

void SetDriverLogPath()
{
    std::string path = DriverLogPath(ReadInstallationValue("INSTALLDIR"));
    if (!path.empty())
        Corvane::Lumagrab::Configuration::GetInstance().SetParamStr(LU_PARAM_LOG_FILE, path.c_str());
}

void InitDriver()
{
    BoardCatalog::Get().Enumerate();
    SetDriverLogPath();
}

std::string InitializationFailedText(const Corvane::Exception& error)
{
    // No full stop after the quoted text, unlike the studio's other error boxes.
    return std::string("Lumagrab initialization failed!\n\nError: \"") + error.What() + "\"";
}
