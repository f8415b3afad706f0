#pragma once
// Handing web addresses and local pages to the desktop's default browser.

#include <string>

// Opens the address (http, https, mailto or file) with the desktop's opener.
// False when there is no opener or it could not be started.
bool SMOpenUrl(const std::string &url);

// A file:// address for an absolute local path, with the characters that an
// address cannot hold escaped; an optional fragment follows '#'.
std::string SMFileUrl(const std::string &path, const std::string &fragment = std::string());
