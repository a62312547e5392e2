// Parameters declared by tests (LuTestDeclareParam), answered next to the catalogue's.
#pragma once

#include <cstdint>
#include <functional>

#include "Catalogue.h"
#include "Lumagrab/LumagrabTesting.h"

namespace lumagrab {

// Checks a declaration and adds its parameter for each object kind it names.
LUSTATUS DeclareParam(const LuTestParamDecl& declaration, std::string& why);
// Withdraws every declaration. Their texts stay valid: callers may still hold them.
void WithdrawDeclaredParams();
// The declared parameter of this kind whose element 0 is id; null when none.
const ParamDef* FindDeclared(ObjectKind kind, uint32_t id);
// The declared parameter of this kind with this name (compared without case).
const ParamDef* FindDeclaredByName(ObjectKind kind, const char* name);
// Calls visit for each declared parameter of the kind, in declaration order.
void ForEachDeclared(ObjectKind kind, const std::function<void(const ParamDef&)>& visit);

} // namespace lumagrab
