#pragma once
// The SDK's text class: an owned heap copy of an 8-bit zero-terminated text,
// or no text at all (null) for the empty string.

#include <cstdint>

class SMStream;

class SMString
{
  public:
    SMString();
    SMString(const SMString &other);
    SMString(const char *text);
    // The concatenation of two texts; either may be null or empty.
    SMString(const char *first, const char *second);
    // At most the first count characters of the text.
    SMString(const char *text, int count);
    explicit SMString(int value);
    SMString(double value, int decimals);
    virtual ~SMString();

    SMString &operator=(const SMString &other);
    SMString &operator=(const char *text);

    // Byte-wise comparison giving -1, 0 or 1; a null text sorts before every text.
    static int Compare(const char *first, const char *second);
    // Comparison after upper-case folding; the difference of the first
    // differing pair of folded characters.
    static int CompareNoCase(const char *first, const char *second);

    bool operator==(const SMString &other) const { return Compare(FText, other.FText) == 0; }
    bool operator==(const char *text) const { return Compare(FText, text) == 0; }
    bool operator!=(const SMString &other) const { return Compare(FText, other.FText) != 0; }
    bool operator!=(const char *text) const { return Compare(FText, text) != 0; }
    bool EqualsNoCase(const SMString &other) const { return CompareNoCase(FText, other.FText) == 0; }

    // Sizes the text block to count bytes, the last of them the terminator;
    // 0 frees the text. False, with the text unchanged, when memory is short.
    bool SetLength(int count);
    int Length() const;
    // Never null: the text or a static empty text.
    const char *c_str() const;

    friend SMString operator+(const SMString &first, const SMString &second);
    friend SMString operator+(const SMString &first, const char *second);
    friend SMString operator+(const char *first, const SMString &second);

    // False, leaving the string empty, when memory is short.
    bool Append(const char *text);
    bool operator+=(const char *text) { return Append(text); }
    bool operator+=(const SMString &other) { return Append(other.FText); }

    void LowerCase();
    SMString ToLower() const;

    // Stream form: i16 length, then the characters without terminator. Texts
    // longer than SMSTRING_MAX_STREAM_LENGTH are cut on writing so that the length
    // always matches what follows. Both answer whether every byte moved;
    // a damaged or negative length loads as the empty string.
    bool SaveToStream(SMStream *stream) const;
    bool LoadFromStream(SMStream *stream);

    static constexpr int SMSTRING_MAX_STREAM_LENGTH = 32767;

  private:
    void Free();
    void Assign(const char *text, int count);

    char *FText = nullptr;
};
