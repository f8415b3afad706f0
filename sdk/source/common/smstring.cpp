/*
 * Manages one malloc block per string, with a null FText standing for no text. Constructors and
 * assignment fill it through Assign, which overwrites FText without freeing it, so the old block
 * must be gone or saved beforehand. SetLength and Append resize the block in place with realloc.
 * When memory runs out in Assign the string is left without text, and c_str and Length then treat
 * it as empty.
 */
#include "smstring.h"

#include "smstream.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char SMSTRING_EMPTY_TEXT[1] = {0};

} // namespace

SMString::SMString() = default;

SMString::SMString(const SMString &other)
{
    // A copy keeps the difference between no text and an empty text.
    if (other.FText != nullptr)
        Assign(other.FText, static_cast<int>(std::strlen(other.FText)));
}

SMString::SMString(const char *text)
{
    if (text != nullptr)
        Assign(text, static_cast<int>(std::strlen(text)));
}

SMString::SMString(const char *first, const char *second)
{
    size_t firstLength = first != nullptr ? std::strlen(first) : 0;
    size_t secondLength = second != nullptr ? std::strlen(second) : 0;
    // Two empty parts give no text, whereas the constructor from a single empty text allocates an
    // empty one; Compare tells the two apart.
    if (firstLength + secondLength == 0)
        return;
    FText = static_cast<char *>(std::malloc(firstLength + secondLength + 1));
    if (FText == nullptr)
        return;
    if (firstLength > 0)
        std::memcpy(FText, first, firstLength);
    if (secondLength > 0)
        std::memcpy(FText + firstLength, second, secondLength);
    FText[firstLength + secondLength] = 0;
}

SMString::SMString(const char *text, int count)
{
    if (text == nullptr || count <= 0)
        return;
    // Never read past the source's terminator, even when asked for more.
    Assign(text, static_cast<int>(strnlen(text, static_cast<size_t>(count))));
}

SMString::SMString(int value)
{
    // The longest int, -2147483648, takes 11 characters and a terminator, so 16 bytes suffice.
    char buffer[16];
    int length = std::snprintf(buffer, sizeof buffer, "%d", value);
    Assign(buffer, length);
}

SMString::SMString(double value, int decimals)
{
    // The first call only measures, since a large double can print more than 300 digits. 3.14159
    // with 2 decimals gives length 4 and a buffer of 5 for "3.14".
    int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    if (length <= 0)
        return;
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
    Assign(buffer.data(), length);
}

SMString::~SMString()
{
    Free();
}

SMString &SMString::operator=(const SMString &other)
{
    if (this != &other)
        *this = other.FText;
    return *this;
}

SMString &SMString::operator=(const char *text)
{
    // Covers assigning the string's own text and null to a string without text; neither needs a
    // new block.
    if (text == FText)
        return *this;
    char *old = FText;
    // Cleared so that after a failed Assign the string is empty and does not point at the block
    // freed below.
    FText = nullptr;
    // The text may lie inside the old block, so that is freed last.
    if (text != nullptr)
        Assign(text, static_cast<int>(std::strlen(text)));
    std::free(old);
    return *this;
}

void SMString::Free()
{
    std::free(FText);
    FText = nullptr;
}

// Expects FText to own nothing, and count readable bytes at text; the terminator is added here.
void SMString::Assign(const char *text, int count)
{
    FText = static_cast<char *>(std::malloc(static_cast<size_t>(count) + 1));
    if (FText == nullptr)
        return;
    if (count > 0)
        std::memcpy(FText, text, static_cast<size_t>(count));
    FText[count] = 0;
}

int SMString::Compare(const char *first, const char *second)
{
    if (first == nullptr)
        return second == nullptr ? 0 : -1;
    if (second == nullptr)
        return 1;
    // strcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
    int result = std::strcmp(first, second);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int SMString::CompareNoCase(const char *first, const char *second)
{
    if (first == nullptr)
        return second == nullptr ? 0 : -1;
    if (second == nullptr)
        return 1;
    // toupper needs values in the unsigned char range; a plain char above 127 could arrive
    // negative.
    const unsigned char *a = reinterpret_cast<const unsigned char *>(first);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(second);
    for (;; ++a, ++b) {
        int folded = std::toupper(*a) - std::toupper(*b);
        // Testing one terminator is enough: if the other text ends first, the difference is
        // already nonzero. "ab" against "ABC" gives 0 - 67 = -67, and "abc" against "ABC" runs to
        // the end and gives 0.
        if (folded != 0 || *a == 0)
            return folded;
    }
}

bool SMString::SetLength(int count)
{
    if (count == 0) {
        Free();
        return true;
    }
    if (count < 0)
        return false;
    // Measured before the realloc, which may cut off the old terminator.
    size_t oldLength = FText != nullptr ? std::strlen(FText) : 0;
    char *block = static_cast<char *>(std::realloc(FText, static_cast<size_t>(count)));
    if (block == nullptr)
        return false;
    FText = block;
    // New bytes are zeroed so that a short read never leaves garbage in the text.
    if (static_cast<size_t>(count) > oldLength)
        std::memset(FText + oldLength, 0, static_cast<size_t>(count) - oldLength);
    // Ends the text when the block shrinks: "abcde" with count 3 becomes "ab". Growing "abc" to 6
    // bytes leaves Length at 3 until the caller fills the rest.
    FText[count - 1] = 0;
    return true;
}

int SMString::Length() const
{
    return FText != nullptr ? static_cast<int>(std::strlen(FText)) : 0;
}

const char *SMString::c_str() const
{
    return FText != nullptr ? FText : SMSTRING_EMPTY_TEXT;
}

SMString operator+(const SMString &first, const SMString &second)
{
    return SMString(first.FText, second.FText);
}

SMString operator+(const SMString &first, const char *second)
{
    return SMString(first.FText, second);
}

SMString operator+(const char *first, const SMString &second)
{
    return SMString(first, second.FText);
}

bool SMString::Append(const char *text)
{
    if (text == nullptr || text[0] == 0)
        return true;
    if (FText == nullptr) {
        Assign(text, static_cast<int>(std::strlen(text)));
        return FText != nullptr;
    }
    size_t oldLength = std::strlen(FText);
    size_t addLength = std::strlen(text);
    // Appending a string to itself: the text moves with the reallocation.
    bool inside = text >= FText && text <= FText + oldLength;
    // Keeps the place as an offset, because the pointer is stale after the realloc. Appending
    // "abc" from its own second character uses offset 1 and gives "abcbc".
    size_t offset = inside ? static_cast<size_t>(text - FText) : 0;
    char *block = static_cast<char *>(std::realloc(FText, oldLength + addLength + 1));
    // realloc has kept the old block, so it is freed here to leave the string empty.
    if (block == nullptr) {
        Free();
        return false;
    }
    FText = block;
    std::memmove(FText + oldLength, inside ? FText + offset : text, addLength);
    // Written separately, since a text from inside the string has lost its terminator to the
    // copied bytes.
    FText[oldLength + addLength] = 0;
    return true;
}

void SMString::LowerCase()
{
    if (FText == nullptr)
        return;
    for (char *c = FText; *c != 0; ++c)
        *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
}

SMString SMString::ToLower() const
{
    SMString copy(*this);
    copy.LowerCase();
    return copy;
}

bool SMString::SaveToStream(SMStream *stream) const
{
    int length = Length();
    // Keeps the length within int16_t: of 40000 characters the first 32767 are written, with 32767
    // as their length. No text and an empty text both store 0 and load as no text.
    if (length > SMSTRING_MAX_STREAM_LENGTH)
        length = SMSTRING_MAX_STREAM_LENGTH;
    bool written = WriteI16(stream, static_cast<int16_t>(length));
    if (length > 0)
        written = WriteBytes(stream, FText, length) && written;
    return written;
}

bool SMString::LoadFromStream(SMStream *stream)
{
    Free();
    int16_t length = 0;
    if (!ReadI16(stream, length))
        return false;
    if (length == 0)
        return true;
    // The extra byte is for the terminator, which SetLength sets and the read below does not
    // reach. The sum is an int, so 32767 + 1 does not overflow.
    if (length < 0 || !SetLength(length + 1))
        return false;
    // A short read may have filled part of the block, so the text is dropped rather than kept
    // incomplete.
    if (!ReadBytes(stream, FText, length)) {
        Free();
        return false;
    }
    return true;
}
