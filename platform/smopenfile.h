#pragma once
// Opening a file by a name the user gave or can change. Such a name may
// lead to a named pipe, whose open waits for a peer that may never come, or
// to a socket or a folder, which hold no file's data. Every open of such a
// file, for reading or writing, goes through here: only a plain file or a
// device is opened, and nothing waits to find out what the name is.
//
// The name is opened without waiting (O_NONBLOCK), the open descriptor is
// checked, and only then is it made to wait as a plain open does. What is
// neither a plain file nor a device is closed unread and refused with errno
// ENXIO (EISDIR for a folder), the error the kernel gives a pipe that a
// writer may not open. Descriptors are closed on exec and never become a
// controlling terminal.
//
// Devices open so that a save to /dev/null and the like keeps working. A
// reader that takes a whole document line by line or to its end never ends
// on a device that never ends (/dev/zero, /dev/urandom), so where only a
// document makes sense the Plain forms below refuse devices too, as pipes
// are refused.

#include <cstdio>
#include <string>
#include <vector>

// A descriptor for path opened with the open(2) flags (O_RDONLY,
// O_WRONLY | O_CREAT | O_TRUNC, ...) and, for a file it creates, mode;
// -1 with errno set when it cannot be opened or is refused.
int SMOpenFileDescriptor(const std::string &path, int flags, unsigned mode = 0666);

// std::fopen's equal over SMOpenFileDescriptor, with the same mode texts
// ("rb", "wb", "ab", "r+b", ...); null with errno set on failure.
std::FILE *SMOpenFile(const std::string &path, const char *mode);

// The same for a plain file only: a device is refused with ENXIO as well.
int SMOpenPlainFileDescriptor(const std::string &path, int flags, unsigned mode = 0666);
std::FILE *SMOpenPlainFile(const std::string &path, const char *mode);

// The whole content of the file at path; false when it cannot be opened or
// read.
bool SMReadFile(const std::string &path, std::string &content);
bool SMReadFile(const std::string &path, std::vector<unsigned char> &content);
// The whole content of a plain file; false for a device as well.
bool SMReadPlainFile(const std::string &path, std::string &content);
// What remains of an open file, read to its end; the descriptor stays open.
bool SMReadToEnd(int descriptor, std::vector<unsigned char> &content);

// The file a save to path really replaces, with links followed, also to a
// target that does not exist yet, except where the kernel would not follow
// them either: in a folder that anybody may write and that has the sticky
// bit (such as /tmp), a link is followed only when it belongs to the saving
// user or to the folder's owner. False for such a link (errno EACCES) or a
// loop (ELOOP). Whatever reads a file in order to save it elsewhere (a
// backup) follows the same rule, so that such a link cannot hand it
// another user's file either.
bool SMFollowLinks(const std::string &path, std::string &target);
