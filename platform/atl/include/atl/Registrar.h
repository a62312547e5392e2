// The registrar: registry scripts in the ATL syntax, run against the registry store.
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {...} = s 'Thing Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// A key is a bare word or a quoted name ('' is a quote inside), optionally with a
// default value (= s 'text' or = d 'number') and a block of values (val Name = ...) and
// subkeys. Registering creates every key and writes its values; a key marked
// ForceRemove is deleted with its subtree first. Unregistering walks the same keys,
// children first, and deletes each that has no subkeys left, except keys marked
// NoRemove (kept, their children still walked); Delete removes a key with its subtree
// when registering. %NAME% is replaced from the replacements; %% is a percent sign.
// Roots: HKCR and HKEY_CLASSES_ROOT, HKCU and HKEY_CURRENT_USER, HKLM and
// HKEY_LOCAL_MACHINE.
//
// The whole script is read before anything is written: a script that does not parse,
// names an unknown replacement or an unknown root answers DISP_E_EXCEPTION (one line
// says where) and changes nothing.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <com/Automation.h>

namespace atl {

HRESULT RunRegistryScript(
    std::string_view script, const std::map<std::string, std::string>& replacements, bool doRegister);

} // namespace atl
