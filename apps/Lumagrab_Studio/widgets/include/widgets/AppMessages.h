// The studio's one-call message and error boxes, captioned with the program's name.
#pragma once

#include <string>

#include "core/Exception.h"

class wxWindow;

// The caption of every box of the studio.
extern const char* const kAppCaption;

// Shows the message through MessageBoxA (and so the installed presenter) with the caption
// "Lumagrab Studio"; answers the toolkit identifier of the button that closed it
// (wxID_OK, wxID_CANCEL, wxID_YES or wxID_NO). GUI thread.
int ShowAppMessage(wxWindow* parent, const std::string& message, long style);

// message, two line feeds, then: Error: "<error's text>".
std::string FormatErrorText(const std::string& message, const Corvane::Exception& error);

// FormatErrorText in a box without parent, style wxOK | wxCENTRE | wxICON_EXCLAMATION.
int ShowAppError(const std::string& message, const Corvane::Exception& error);
