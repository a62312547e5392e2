// The base of the controls bound to one driver parameter.
#pragma once

#include "model/ControlBroadcaster.h"
#include "model/Parameter.h"

#include <cstdint>
#include <memory>
#include <string>

// A control bound to one parameter of one driver object: it writes it, shows it and
// tells its listeners after every successful write. Concrete controls add a widget;
// used alone it writes only its companion parameter. A refused write is shown in a
// box and the control shows the value the driver holds. GUI thread only.
class ValueControl : public BoundParameter {
public:
    ValueControl() = default;
    virtual ~ValueControl();
    ValueControl(const ValueControl&) = delete;
    ValueControl& operator=(const ValueControl&) = delete;

    // Makes the bound record (ref, id, filter flag, displayName) and refreshes it;
    // answers Refresh.
    virtual bool Bind(
        LumagrabObjectRef* ref, const std::string& displayName, uint32_t id, bool connect, bool fixedEnable);
    virtual void Unbind();
    // The base writes the companion, then tells the listeners.
    virtual bool Write();
    // The base shows nothing.
    virtual bool ShowValue();
    virtual bool Refresh();

    void SetCompanion(uint32_t id, int32_t value);
    void SetAllIndices();

    LumagrabObjectRef* GetObjectRef() const override { return ref; }
    uint32_t GetParameterId() const override { return id; }
    bool IsAllIndices() const override { return record != nullptr && record->allIndices; }
    uint32_t GetCompanionId() const override { return companion != nullptr ? companion->id : 0xFFFFFFFF; }
    Parameter* GetRecord() const { return record.get(); }
    bool IsFixedEnable() const { return fixedEnable; }

    ControlBroadcaster listeners { *this };
    bool filter = true;

protected:
    // The driver's or the studio's message, in a box.
    void ShowError(const Corvane::Exception& error);

    std::string displayName;
    bool modified = false;
    bool connect = false;
    bool fixedEnable = false;
    std::unique_ptr<Parameter> record;
    LumagrabObjectRef* ref = nullptr;
    uint32_t id = 0xFFFFFFFF;
    std::unique_ptr<Parameter> companion;
    int32_t companionValue = 0;
};
