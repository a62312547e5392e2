// The driver's one configuration object.
#include "driverapi/Configuration.h"

#include "driverapi/Errors.h"

namespace Corvane::Lumagrab {

#if !defined(LUMAGRAB_FILTER_BUILD)

Configuration::Configuration()
{
    // The handle is a fixed constant, not one obtained through LuCreate, so constructing this
    // wrapper makes no driver call.
    m_handle = Internal::ConfigurationHandle;
}

Configuration::~Configuration() = default;

Configuration& Configuration::GetInstance()
{
    // Built on the first call, with initialisation that C++ makes thread-safe; every caller shares
    // this object.
    static Configuration configuration;
    return configuration;
}

#else

ConfigurationImpl::ConfigurationImpl()
{
    m_handle = Internal::ConfigurationHandle;
}

ConfigurationImpl::~ConfigurationImpl() = default;

ConfigurationImpl& Configuration::GetInstance()
{
    static ConfigurationImpl configuration;
    return configuration;
}

#endif

} // namespace Corvane::Lumagrab
