#pragma once
// Starting helper programs; the processors this process runs on.

#include <string>
#include <vector>

// Starts the program at an absolute path with its arguments (no shell), in
// its own session so that it outlives us and is never our zombie. True when
// the program was started.
bool SMStartDetached(const std::string &path, const std::vector<std::string> &arguments);

// The number of processors the calling thread may run on (at least 1): work
// split over threads gains nothing where it is 1.
int SMUsableProcessorCount();
