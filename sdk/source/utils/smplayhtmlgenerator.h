#pragma once
// The preview web page: a copy of the page template with two script arrays
// written at its placeholder, "Model" (the scene as a model file, textures
// shrunk and stored as JPEG) and "Sound" (the speech sound as a compressed
// sound block, cut to a longest length). Each array holds its bytes in a
// checksummed block ("SOLE", 0, CRC-32, length, data, padding to 4 bytes)
// turned into text, 5 characters of an 85-character alphabet for every
// little-endian 32-bit word, in quoted lines of 80 characters. The template's
// own script decodes the arrays in the browser.

#include "smstring.h"

#include <cstdint>
#include <string>

class SMMemoryStream;
class SMScene;
class SMSound;
class SMStream;

// The text that the arrays replace in the template.
inline constexpr const char *SMPLAYHTML_PLACEHOLDER = "{{SOL_DATA}}";
// The template beside the program and the page written for the user.
inline constexpr const char *SMPLAYHTML_TEMPLATE_FOLDER = "Web Template/";
inline constexpr const char *SMPLAYHTML_TEMPLATE_NAME = "template.htm";
inline constexpr const char *SMPLAYHTML_PAGE_NAME = "~Web Page Preview.htm";
// The message the program shows when Generate fails.
inline constexpr const char *SMPLAYHTML_FAILED_TEXT = "HTML page generation failed.";
// The seconds of sound the program embeds.
inline constexpr int32_t SMPLAYHTML_LONGEST_SECONDS = 7;
// The texture that gets the larger size and quality.
inline constexpr const char *SMPLAYHTML_HEAD_TEXTURE = "Sol_UV_Head";
// The block's tag and the length of its header.
inline constexpr const char SMPLAYHTML_BLOCK_TAG[5] = "SOLE";
inline constexpr int SMPLAYHTML_BLOCK_HEADER = 16;
inline constexpr int SMPLAYHTML_LINE_LENGTH = 80;
// Digit d of a word is the character at position d.
inline constexpr const char SMPLAYHTML_BASE85[86] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_-+=[],.:;abcdefghijklmnopqrstuvwxyz()&%^*#@<>{}?";

class SMPlayHTMLGenerator
{
  public:
    explicit SMPlayHTMLGenerator(const SMString &templatePath);
    virtual ~SMPlayHTMLGenerator();

    // Writes the page for the scene and the first longestSeconds of the sound
    // (the whole sound for 0 or less). Neither the scene nor the sound is
    // changed. The page appears only complete: a failure at any step leaves
    // no file behind (and an existing page as it was). False on failure.
    bool Generate(const char *outputPath, SMScene *scene, SMSound *sound, int32_t longestSeconds);

    // The array form: name, " = new Array (", the quoted lines, ");".
    // SM_OK, or the result code of the failed packing or write.
    static int WriteArray(const char *name, SMStream *output, SMMemoryStream *data);
    static int WriteLines(SMStream *output, const char *text, int64_t length);

    // The template beside the program, and the page in the user's cache
    // folder (empty when that folder cannot be had).
    static std::string GetTemplatePath();
    static std::string GetPagePath();

  private:
    int WritePage(const char *outputPath, const std::string &page, size_t placeholder, SMScene *scene,
                  SMSound *sound, int32_t longestSeconds);
    int WriteModel(SMStream *output, SMScene *scene);
    int WriteSound(SMStream *output, SMSound *sound, int32_t longestSeconds);
    int ShrinkTextures(SMScene *copy);

    SMString FTemplatePath;
    int32_t FHeadTextureSize = 512;
    int32_t FHeadTextureQuality = 70;
    int32_t FOtherTextureSize = 128;
    int32_t FOtherTextureQuality = 40;
};

// The block and its text form. SM_OK, or SM_ERROR_OUT_OF_MEMORY; the text
// is then empty.
int SMPackBlock(const void *data, int64_t length, std::string &text);

// The text form of count bytes read as little-endian words: 5 characters a
// word, least significant digit first. The count must be a multiple of 4;
// otherwise the text is empty and the result false.
bool SMEncodeBase85(const void *bytes, int64_t count, std::string &text);

// The number of sound bytes the page embeds: the whole data, or rate x
// seconds x frame size when that is shorter and seconds is above 0.
int64_t SMPlayHTMLSoundBytes(const SMSound &sound, int32_t longestSeconds);
