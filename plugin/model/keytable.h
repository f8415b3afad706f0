#pragma once
// The keys that events of a world can name: a code and a display name per
// key, and whether the key is held down. Codes below 256 are character
// codes, 256 and above special keys. The window's table turns a key of the
// window system (the text it produced and its virtual-key number) into an
// entry; key-down and key-up handling posts entries to the world's queue.
//
// Ownership: the table owns its entries.

#include "eventqueue.h"
#include "itemlist.h"

#include <cstdint>
#include <string>

// Virtual-key numbers of the neutral key events the view hands over.
constexpr uint32_t ZMODEL_VK_BACK = 8;
constexpr uint32_t ZMODEL_VK_TAB = 9;
constexpr uint32_t ZMODEL_VK_RETURN = 13;
constexpr uint32_t ZMODEL_VK_SHIFT = 16;
constexpr uint32_t ZMODEL_VK_CONTROL = 17;
constexpr uint32_t ZMODEL_VK_CAPITAL = 20;
constexpr uint32_t ZMODEL_VK_ESCAPE = 27;
constexpr uint32_t ZMODEL_VK_SPACE = 32;
constexpr uint32_t ZMODEL_VK_PRIOR = 33;
constexpr uint32_t ZMODEL_VK_NEXT = 34;
constexpr uint32_t ZMODEL_VK_LEFT = 37;
constexpr uint32_t ZMODEL_VK_UP = 38;
constexpr uint32_t ZMODEL_VK_RIGHT = 39;
constexpr uint32_t ZMODEL_VK_DOWN = 40;
constexpr uint32_t ZMODEL_VK_DELETE = 46;
constexpr uint32_t ZMODEL_VK_F1 = 112;
constexpr uint32_t ZMODEL_VK_F12 = 123;

// Key codes of the special keys.
constexpr uint32_t ZMODEL_KEY_DELETE = 24;
constexpr uint32_t ZMODEL_KEY_PAGE_DOWN = 256;
constexpr uint32_t ZMODEL_KEY_PAGE_UP = 257;
constexpr uint32_t ZMODEL_KEY_ARROW_UP = 258;
constexpr uint32_t ZMODEL_KEY_ARROW_DOWN = 259;
constexpr uint32_t ZMODEL_KEY_ARROW_RIGHT = 260;
constexpr uint32_t ZMODEL_KEY_ARROW_LEFT = 261;
constexpr uint32_t ZMODEL_KEY_F1 = 262;

// A key as the window system reports it.
struct CKeyEvent
{
    // The characters the key produced with the current modifiers.
    std::string Text;
    uint32_t VirtualKey = 0;
};

class CKeyEntry : public CListItem
{
  public:
    CKeyEntry(uint32_t code, const char *name) : FCode(code), FName(name ? name : "") {}
    uint32_t GetCode() const { return FCode; }
    const std::string &GetName() const { return FName; }
    CKeyEntry *GetNextEntry() const { return static_cast<CKeyEntry *>(GetNext()); }
    // The character of a code below 256, else the code as at least three
    // decimal digits.
    std::string FormatCode() const;
    uint8_t Pressed = 0;

  private:
    uint32_t FCode;
    std::string FName;
};

class CKeyTable : public CItemList
{
  public:
    // The 91 keys in table order.
    CKeyTable();
    ~CKeyTable() override = default;

    // The entry of a window key; none in the bare table.
    virtual CKeyEntry *Translate(const CKeyEvent &) { return nullptr; }

    CKeyEntry *GetFirstEntry() const { return static_cast<CKeyEntry *>(GetFirst()); }
    CKeyEntry *FindByCode(uint32_t code) const;
    // Case-sensitive.
    CKeyEntry *FindByName(const char *name) const;
    void ReleaseAll();
    void Clear();

    // A key going down: not a repeat and not Shift, Control or Caps Lock,
    // a key that is not yet pressed is marked and posted as pressed.
    // Returns the posted entry, else null.
    CKeyEntry *KeyDown(const CKeyEvent &key, bool repeat, CEventQueue &queue);
    // A pressed key going up is cleared and posted as released.
    CKeyEntry *KeyUp(const CKeyEvent &key, CEventQueue &queue);
};

// Maps the window's keys: the single character a key produced when it is
// one of the table's characters, else the virtual key.
class CWindowKeyTable : public CKeyTable
{
  public:
    CKeyEntry *Translate(const CKeyEvent &key) override;
};
