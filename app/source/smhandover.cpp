/*
 * Packs a command line into bytes for another running instance and reassembles it there. The
 * sending side joins the arguments, makes the path absolute and encodes the text; the receiver
 * gathers bytes up to the closing zero and calls its handler.
 */
#include "smhandover.h"

#include "sminstance.h"

#include <filesystem>
#include <system_error>

static_assert(SMHANDOVER_MAX_TEXT + 1 == SMINSTANCE_MAX_BYTES, "the channel carries the longest hand-over");

std::string SMJoinArguments(int count, const char *const *arguments)
{
    std::string text;
    for (int i = 1; i < count; i++) {
        if (i > 1)
            text += ' ';
        if (arguments[i])
            text += arguments[i];
    }
    return text;
}

std::string SMHandOverPath(const std::string &text)
{
    if (text.empty())
        return text;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(text, error);
    return error ? text : absolute.string();
}

bool SMCanHandOver(const std::string &text)
{
    return text.size() <= SMHANDOVER_MAX_TEXT && text.find('\0') == std::string::npos;
}

std::vector<uint8_t> SMEncodeHandOver(const std::string &text)
{
    std::vector<uint8_t> bytes;
    if (SMCanHandOver(text))
        bytes.assign(text.begin(), text.end());
    // A refused text leaves this zero alone, which the receiver drops as an empty text.
    bytes.push_back(0);
    return bytes;
}

void SMHandOverReceiver::AddByte(uint8_t byte)
{
    if (byte != 0) {
        if (FText.size() < SMHANDOVER_MAX_TEXT)
            FText += static_cast<char>(byte);
        else
            FOverlong = true;
        return;
    }
    std::string text;
    // Text and flag are reset before the handler runs, so bytes it feeds back in start a fresh
    // text.
    text.swap(FText);
    bool overlong = FOverlong;
    FOverlong = false;
    if (!text.empty() && !overlong && FHandler)
        FHandler(text);
}

void SMHandOverReceiver::AddBytes(const std::vector<uint8_t> &bytes)
{
    for (uint8_t byte : bytes)
        AddByte(byte);
}
