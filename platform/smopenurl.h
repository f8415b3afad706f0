#pragma once
// Opening a web address or a document in the desktop's own handler (the
// browser for web pages). Tests install a recording opener instead.

#include <functional>
#include <string>

// Opens the address; an empty address does nothing and gives false. True when
// the handler was started.
bool SMOpenUrl(const std::string &address);

// Replaces the opener and returns the previous one; an empty function puts
// the desktop's handler back.
using SMOpenUrlFunction = std::function<bool(const std::string &address)>;
SMOpenUrlFunction SMSetOpenUrlFunction(SMOpenUrlFunction opener);
