/*
 * Reads the ROM code of a one-wire device on a GPIO pin and keeps it. Prepare sets owner and pin;
 * GetSiliconId then has ReadRom pass this object to fw::ReadOneWireRom as the line to work on.
 */
#include "systavelpro/OneWireId.h"

#include "systavelpro/VideoDevice.h"

#include <chips/Bt878Registers.h>

namespace tp {

using namespace bt878;

void COneWireId::Prepare(C878VideoDevice* owner, ULONG pin)
{
    owner_ = owner;
    pin_ = pin == 0 ? kNoPin : pin;
    cached_ = false;
    id_ = 0;
    driving_ = false;
}

void COneWireId::DriveLow()
{
    if (!driving_)
        owner_->WriteRegister(BT878_REG_GPIO_OUT_EN, owner_->ReadRegister(BT878_REG_GPIO_OUT_EN) | pin_);
    driving_ = true;
    owner_->WriteRegister(BT878_REG_GPIO_DATA, owner_->ReadRegister(BT878_REG_GPIO_DATA) & ~pin_);
}

void COneWireId::Release()
{
    if (driving_)
        owner_->WriteRegister(BT878_REG_GPIO_OUT_EN, owner_->ReadRegister(BT878_REG_GPIO_OUT_EN) & ~pin_);
    driving_ = false;
}

bool COneWireId::Sample()
{
    // The pin must stop driving before it is read, or it would read back its own level.
    Release();
    return (owner_->ReadRegister(BT878_REG_GPIO_DATA) & pin_) != 0;
}

void COneWireId::Delay(ULONG microseconds)
{
    // Integer division: a wait shorter than the divisor becomes zero.
    KeStallExecutionProcessor(microseconds / divisor_);
}

bool COneWireId::ReadRom()
{
    divisor_ = 1;
    // The data bit is cleared beforehand, so enabling the output pulls the line low at once.
    owner_->WriteRegister(BT878_REG_GPIO_DATA, owner_->ReadRegister(BT878_REG_GPIO_DATA) & ~pin_);
    bool ok = false;
    for (ULONG attempt = 0; attempt < kAttempts && !ok; ++attempt) {
        if (attempt == kFastFromAttempt)
            divisor_ = kFastDivisor;
        ULONGLONG code = 0;
        ok = fw::ReadOneWireRom(*this, &code);
        if (ok)
            id_ = code;
    }
    Release();
    divisor_ = 1;
    return ok;
}

bool COneWireId::GetSiliconId(ULONGLONG* id)
{
    if (owner_ == nullptr)
        return false;
    if (!cached_) {
        id_ = 0;
        if (pin_ == kNoPin || !ReadRom())
            return false;
        // A failed read is not cached, so the next call tries again.
        cached_ = true;
    }
    *id = id_;
    return true;
}

} // namespace tp
