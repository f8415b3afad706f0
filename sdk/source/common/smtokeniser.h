#pragma once
// The tokens of one text: splitting overwrites the delimiters of the
// caller's text with zeros and keeps pointers into it, so the text must
// outlive the tokens. Runs of delimiters give no empty tokens.

#include "smlist.h"
#include "smstring.h"

class SMTokeniser : public SMList
{
  public:
    SMTokeniser(char *text, const char *delimiters);

    int32_t Tokenise(char *text, const char *delimiters);
    int32_t GetTokenCount() const { return FCount; }
    // An empty text for an index outside the tokens.
    const char *GetToken(int32_t index) const;
    SMString GetTokenString(int32_t index) const;
    // The token's leading decimal integer, 0 when it has none or for an
    // index outside the tokens.
    int GetTokenInt(int32_t index) const;
    bool GetTokenBool(int32_t index) const { return GetTokenInt(index) != 0; }

    int32_t FCursor = 0;
};
