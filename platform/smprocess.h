#pragma once
// Starting helper programs.

#include <string>
#include <vector>

// Starts the program at an absolute path with its arguments (no shell), in
// its own session so that it outlives us and is never our zombie. True when
// the program was started.
bool SMStartDetached(const std::string &path, const std::vector<std::string> &arguments);
