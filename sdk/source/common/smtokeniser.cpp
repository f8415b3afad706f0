/*
 * Splits a caller's writable text in place and stores a pointer to each token in the inherited
 * list. Each call to Tokenise replaces the earlier tokens, and the getters read the list by index,
 * with an index outside it giving an empty text or 0.
 */
#include "smtokeniser.h"

#include <climits>
#include <cstdlib>
#include <cstring>

SMTokeniser::SMTokeniser(char *text, const char *delimiters)
{
    Tokenise(text, delimiters);
    FCursor = 0;
}

int32_t SMTokeniser::Tokenise(char *text, const char *delimiters)
{
    FCount = 0;
    Clear();
    if (text == nullptr)
        return 0;
    // With no delimiters strtok_r finds nothing to cut at, so "a b" comes back as one token.
    const char *separators = delimiters != nullptr ? delimiters : "";
    char *state = nullptr;
    for (char *token = strtok_r(text, separators, &state); token != nullptr;
         token = strtok_r(nullptr, separators, &state))
        Add(token);
    return FCount;
}

const char *SMTokeniser::GetToken(int32_t index) const
{
    if (index < 0 || index >= FCount)
        return "";
    return static_cast<const char *>(FItems[index]);
}

SMString SMTokeniser::GetTokenString(int32_t index) const
{
    return SMString(GetToken(index));
}

int SMTokeniser::GetTokenInt(int32_t index) const
{
    if (index < 0 || index >= FCount)
        return 0;
    // Like atoi, but a value beyond the int range saturates instead of
    // being undefined.
    long value = std::strtol(GetToken(index), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
