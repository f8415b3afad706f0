/*
 * Builds the fixed list of keys and turns key events into posted presses and releases. The
 * constructor fills the list; KeyDown and KeyUp ask the virtual Translate for an entry, and that
 * entry's Pressed flag lets one press and one release through per hold. In the window's table,
 * Translate tries the produced character first and the virtual key second, then looks the code up
 * by walking the list from its first entry.
 */
#include "keytable.h"

#include <cstdio>
#include <cstring>

namespace {

struct SKeyName
{
    uint32_t Code;
    const char *Name;
};

constexpr SKeyName ZMODEL_SPECIAL_KEYS[] = {
    {8, "BackSpace"},  {24, "Delete"},      {9, "Tab"},           {13, "Enter"},
    {27, "Esc"},       {32, "Space"},       {256, "Page Down"},   {257, "Page Up"},
    {258, "Arrow Up"}, {259, "Arrow Down"}, {260, "Arrow Right"}, {261, "Arrow Left"},
};

constexpr SKeyName ZMODEL_SIGN_KEYS[] = {{42, "*"}, {43, "+"}, {45, "-"}, {47, "/"}, {46, "."}};

// Accepts the characters that the constructor adds through its ranges and ZMODEL_SIGN_KEYS. The
// two must agree: a character accepted here without an entry would make Translate return null
// instead of trying the virtual key.
bool IsTableCharacter(int code)
{
    return code == '*' || code == '+' || code == '-' || code == '.' || code == '/' ||
           (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
}

// Returns 0 for a key without a table code, which Translate takes as "no entry".
uint32_t CodeOfVirtualKey(uint32_t vk)
{
    switch (vk) {
    case ZMODEL_VK_BACK:
    case ZMODEL_VK_TAB:
    case ZMODEL_VK_RETURN:
    case ZMODEL_VK_ESCAPE:
    case ZMODEL_VK_SPACE:
        // These five numbers equal the key's own code in ZMODEL_SPECIAL_KEYS.
        return vk;
    case ZMODEL_VK_PRIOR:
        return ZMODEL_KEY_PAGE_UP;
    case ZMODEL_VK_NEXT:
        return ZMODEL_KEY_PAGE_DOWN;
    case ZMODEL_VK_LEFT:
        return ZMODEL_KEY_ARROW_LEFT;
    case ZMODEL_VK_UP:
        return ZMODEL_KEY_ARROW_UP;
    case ZMODEL_VK_RIGHT:
        return ZMODEL_KEY_ARROW_RIGHT;
    case ZMODEL_VK_DOWN:
        return ZMODEL_KEY_ARROW_DOWN;
    // Delete needs its own code because its virtual-key number, 46, is the character code of '.'.
    case ZMODEL_VK_DELETE:
        return ZMODEL_KEY_DELETE;
    default:
        // The function keys are consecutive on both sides: 116 gives 262 + 4 = 266, the entry
        // named F5.
        if (vk >= ZMODEL_VK_F1 && vk <= ZMODEL_VK_F12)
            return ZMODEL_KEY_F1 + (vk - ZMODEL_VK_F1);
        return 0;
    }
}

} // namespace

std::string CKeyEntry::FormatCode() const
{
    if (FCode <= 255)
        return std::string(1, static_cast<char>(FCode));
    char text[16];
    std::snprintf(text, sizeof text, "%03u", FCode);
    return text;
}

CKeyTable::CKeyTable()
{
    for (const SKeyName &key : ZMODEL_SPECIAL_KEYS)
        Append(new CKeyEntry(key.Code, key.Name));
    auto addRange = [this](char first, char last) {
        for (char c = first; c <= last; ++c) {
            // CKeyEntry copies the name into a std::string, so this buffer may end with the
            // iteration.
            const char name[2] = {c, 0};
            Append(new CKeyEntry(static_cast<uint32_t>(static_cast<unsigned char>(c)), name));
        }
    };
    addRange('0', '9');
    addRange('A', 'Z');
    addRange('a', 'z');
    for (const SKeyName &key : ZMODEL_SIGN_KEYS)
        Append(new CKeyEntry(key.Code, key.Name));
    for (uint32_t i = 0; i < 12; ++i) {
        const std::string name = 'F' + std::to_string(i + 1);
        Append(new CKeyEntry(ZMODEL_KEY_F1 + i, name.c_str()));
    }
}

CKeyEntry *CKeyTable::FindByCode(uint32_t code) const
{
    for (CKeyEntry *entry = GetFirstEntry(); entry; entry = entry->GetNextEntry())
        if (entry->GetCode() == code)
            return entry;
    return nullptr;
}

CKeyEntry *CKeyTable::FindByName(const char *name) const
{
    // Comparing a std::string with a null pointer is undefined, so null is answered first.
    if (!name)
        return nullptr;
    for (CKeyEntry *entry = GetFirstEntry(); entry; entry = entry->GetNextEntry())
        if (entry->GetName() == name)
            return entry;
    return nullptr;
}

// Posts nothing: a later KeyUp for such a key finds the flag clear and returns null.
void CKeyTable::ReleaseAll()
{
    for (CKeyEntry *entry = GetFirstEntry(); entry; entry = entry->GetNextEntry())
        entry->Pressed = 0;
}

void CKeyTable::Clear()
{
    while (CListItem *item = GetFirst())
        Remove(item);
}

CKeyEntry *CKeyTable::KeyDown(const CKeyEvent &key, bool repeat, CEventQueue &queue)
{
    if (repeat || key.VirtualKey == ZMODEL_VK_SHIFT || key.VirtualKey == ZMODEL_VK_CONTROL ||
        key.VirtualKey == ZMODEL_VK_CAPITAL)
        return nullptr;
    CKeyEntry *entry = Translate(key);
    if (!entry || entry->Pressed)
        return nullptr;
    entry->Pressed = 1;
    queue.Post(entry);
    return entry;
}

CKeyEntry *CKeyTable::KeyUp(const CKeyEvent &key, CEventQueue &queue)
{
    CKeyEntry *entry = Translate(key);
    if (!entry || !entry->Pressed)
        return nullptr;
    entry->Pressed = 0;
    queue.PostRelease(entry);
    return entry;
}

CKeyEntry *CWindowKeyTable::Translate(const CKeyEvent &key)
{
    uint32_t code = 0;
    // Empty or longer text, such as a multi-byte UTF-8 character, leaves code at 0 and falls
    // through to the virtual key.
    if (key.Text.size() == 1) {
        // Bytes from 128 up become negative here and fail the character test.
        const int character = static_cast<signed char>(key.Text[0]);
        if (IsTableCharacter(character))
            code = static_cast<uint32_t>(character);
    }
    if (!code)
        code = CodeOfVirtualKey(key.VirtualKey);
    return code ? FindByCode(code) : nullptr;
}
