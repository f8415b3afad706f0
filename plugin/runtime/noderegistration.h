#pragma once
// Registers the node classes a world file holds with the chunk registry, so
// that readers create each node from its record's tag.

// Adds the ten registrations once ("AHEA", "MMES", "CMRA", "DMMY", "PSDY",
// "BNEY", "7403", "SMSH", "MEBK", "VEBK"); true when all were added. Runs
// at static initialisation as well; readers in programs that may not pull
// this file in call it before reading.
bool RegisterWorldNodeClasses();
