#include "smhandover.h"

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

std::vector<uint8_t> SMEncodeHandOver(const std::string &text)
{
    std::vector<uint8_t> bytes;
    if (text.size() <= SMHANDOVER_MAX_TEXT && text.find('\0') == std::string::npos)
        bytes.assign(text.begin(), text.end());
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
