#pragma once
// The project file (".orv"): one length-prefixed block holding a document's
// photographs, body template, summary texts, wizard state, camera, freehand
// texture coordinates, background, morph weights, glasses and the two photo
// adjustment records. Nothing generated is stored; the body generator
// rebuilds the head from it.
//
// Reading takes the whole file into memory and builds a complete body
// generator before anyone sees it: a damaged or short file gives a result
// code and no document. Writing assembles the payload in memory and checks
// every byte that reaches the target; saving by name goes through a
// temporary file beside the target, so a failed save leaves the old file.

#include "smstring.h"

#include <cstdint>

class SMBitmap;
class SMBodyGenerator;
class SMStream;

// Written by this program; the oldest version it reads.
inline constexpr int16_t SMPROJECT_FORMAT_VERSION = 20;
inline constexpr int16_t SMPROJECT_OLDEST_VERSION = 10;

struct SMProjectHeader
{
    int16_t FormatVersion = 0;
    // The program that wrote the file ("Orvanta" and 1 before version 14).
    SMString ProgramTitle;
    uint32_t ProgramVersion = 0;
    // The stored preview picture, when asked for and present (owned by the
    // caller); null otherwise.
    SMBitmap *Preview = nullptr;
};

// Reads the header from a stream positioned after the payload length (the
// payload itself). SM_OK, also for versions newer than this program's (the
// caller decides); SM_ERROR_NOT_RECOGNISED without the signature;
// SM_ERROR_CORRUPT below the oldest version; SM_ERROR_UNEXPECTED_EOF for a
// short header. With keepPreview the preview is decoded into the header.
int SMReadProjectHeader(SMStream *payload, SMProjectHeader &header, bool keepPreview);

// "This project requires a newer version of ..." for a header that is too new.
SMString SMProjectNewerVersionMessage(const SMProjectHeader &header);

// Reads a whole project file from the stream (at its first byte) into a new
// body generator titled fileName. SM_OK with the generator (owned by the
// caller), or a result code and null: SM_ERROR_READ when the signature
// cannot be read, SM_ERROR_NOT_RECOGNISED without it, SM_ERROR_CORRUPT for a
// version below 10 or damaged contents, SM_ERROR_UNSUPPORTED for a newer
// version (its message then goes to newerMessage when given),
// SM_ERROR_UNEXPECTED_EOF for a file that ends early, SM_ERROR_INTERNAL
// when the built-in head data are missing.
int SMReadProject(SMStream *stream, const SMString &fileName, SMBodyGenerator *&generator,
                  SMString *newerMessage = nullptr);
// The same from a file by name; SM_ERROR_OPEN when it cannot be opened or
// is not a plain file or device (a named pipe is refused without waiting).
int SMLoadProject(const char *fileName, SMBodyGenerator *&generator, SMString *newerMessage = nullptr);

// Writes the document as one project file. SM_OK, or SM_ERROR_WRITE when
// a byte did not reach the stream.
int SMWriteProject(SMStream *stream, SMBodyGenerator *generator);
// Saves under the name through a temporary file; SM_OK or a result code,
// the old file unchanged on failure. Changes nothing in the document.
int SMSaveProject(const char *fileName, SMBodyGenerator *generator);

// Copies the file to the backup name, through a temporary file. SM_OK also
// when there is nothing to back up: no file, no plain file (a named pipe),
// both names one file, or a link that the save would not follow either.
int SMBackupProject(const char *fileName, const char *backupName);
