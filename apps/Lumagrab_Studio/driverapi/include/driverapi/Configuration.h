// The wrapper of the driver's configuration object.
#pragma once

#include "driverapi/BuildMode.h"
#include "driverapi/LumagrabObject.h"
#include "driverapi/UserDataHook.h"

namespace Corvane::Lumagrab {

#if !defined(LUMAGRAB_FILTER_BUILD)

// The driver's configuration object (handle 0x20000000): board count, error
// texts, the size of ParamInfo. One instance for the whole process.
class Configuration : public LumagrabObject {
public:
    Configuration();
    ~Configuration() override;

    // The process's instance, made on first use and destroyed at exit.
    static Configuration& GetInstance();

#if LUMAGRAB_HAS_USER_DATA
    UserDataHook& GetUserDataHook()
    {
        return m_userData;
    }
#endif

private:
#if LUMAGRAB_HAS_USER_DATA
    UserDataHook m_userData;
#endif
};

#else

// The filter's configuration object, made on first use.
class ConfigurationImpl : public LumagrabObject {
public:
    ConfigurationImpl();
    ~ConfigurationImpl() override;
};

// The filter reads the configuration through these.
class Configuration {
public:
    static ConfigurationImpl& GetInstance();
    // Raises like LumagrabObject::GetParamInt.
    static void GetParamInt(uint32_t id, int32_t& value) { GetInstance().GetParamInt(id, value); }
};

#endif

} // namespace Corvane::Lumagrab
