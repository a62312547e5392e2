// Applying the stored parameter values of a source entry to its channel.
#pragma once

#include "model/LumagrabObjectRef.h"

#include <xercesc/dom/DOMElement.hpp>

// Writes the `param` elements of the entry's `parameters` child to the channel, in
// document order, each through a refreshed record of its "paramid": integers with
// WriteInt, enumerated and text values with WriteString, floats with WriteFloat. An
// enumerated value stored as an item's decimal value writes that item's name. Elements
// whose id or value does not parse, whose parameter the driver does not know, or whose
// write is refused are skipped without a message. False when the entry has no
// `parameters` child. GUI thread only.
bool ApplyStoredParameters(LumagrabObjectRef* channel, xercesc::DOMElement* sourceElement);

class IFGSource;
// The same onto the source's channel.
bool ApplyStoredParameters(IFGSource& source, xercesc::DOMElement* sourceElement);
