#pragma once
// The settings file's INI form: sections in square brackets holding
// "key=value" lines. Section and key names match without regard to letter
// case. The whole file is read into memory; Save writes it back in one go
// (through a temporary file), keeping sections, keys and comment lines that
// the program does not know where they were.

#include <cstdint>
#include <string>
#include <vector>

// Longest text a read returns; longer values are cut.
inline constexpr int SMINIFILE_MAX_TEXT = 2047;

class SMIniFile
{
  public:
    SMIniFile() = default;
    // Reads the file; a missing or unreadable file reads as an empty one.
    explicit SMIniFile(const std::string &path);

    // Replaces the content by the file's; false (and empty, with errno set)
    // when it cannot be read or is not a plain file (a named pipe, a device).
    bool Load(const std::string &path);
    void LoadFromText(const std::string &text);
    // False when the file could not be written; the old file then stays.
    bool Save(const std::string &path) const;
    std::string SaveToText() const;

    bool SectionExists(const std::string &section) const;
    bool ValueExists(const std::string &section, const std::string &key) const;

    // The value cut to SMINIFILE_MAX_TEXT characters; the default when the key
    // is absent, the empty text when it is present and empty.
    std::string ReadString(const std::string &section, const std::string &key, const std::string &def) const;
    // Decimal, or hexadecimal after "0x" or "0X"; anything else (and a value
    // outside 32 bits) gives the default.
    int32_t ReadInteger(const std::string &section, const std::string &key, int32_t def) const;
    // An integer as above, anything but 0 meaning true.
    bool ReadBool(const std::string &section, const std::string &key, bool def) const;

    // Line feeds in a value become blanks, so that a value stays one line.
    void WriteString(const std::string &section, const std::string &key, const std::string &value);
    void WriteInteger(const std::string &section, const std::string &key, int32_t value);
    void WriteBool(const std::string &section, const std::string &key, bool value);

    // Removes the section with all its keys; nothing when it is absent.
    void EraseSection(const std::string &section);
    // The keys of a section in file order.
    std::vector<std::string> ReadSection(const std::string &section) const;

    // Parses an integer as ReadInteger does; false for unusable text.
    static bool ParseInteger(const std::string &text, int32_t &value);

  private:
    struct Line
    {
        // Empty for a comment or blank line, kept as Text.
        std::string Key;
        std::string Text;
    };
    // Finds a name among many without walking them: an open hash table of
    // positions, hashed and compared without regard to letter case. The
    // names stay with their owner, which Find asks for them.
    class NameIndex
    {
      public:
        // The position added under name, or SMINIFILE_NOT_FOUND.
        template <typename NameOf> size_t Find(const std::string &name, NameOf nameOf) const;
        void Add(const std::string &name, size_t position);
        void Clear();
        // Room for count names without growing.
        void Reserve(size_t count);

      private:
        void Grow();
        void Rehash(size_t size);
        // Each used slot holds the name's hash above and its position + 1
        // below; zero is free.
        std::vector<uint64_t> FSlots;
        size_t FCount = 0;
    };
    static constexpr size_t SMINIFILE_NOT_FOUND = static_cast<size_t>(-1);

    struct Section
    {
        std::string Name;
        std::vector<Line> Lines;
        // The keyed lines, so that a look-up does not walk the section.
        NameIndex Keys;
    };

    const Section *FindSection(const std::string &name) const;
    Section *FindSection(const std::string &name);
    Section &AddSection(const std::string &name);
    size_t FindSectionPosition(const std::string &name) const;
    static size_t FindKeyPosition(const Section &section, const std::string &key);
    const Line *FindLine(const std::string &section, const std::string &key) const;

    // Lines before the first section.
    std::vector<Line> FPreamble;
    std::vector<Section> FSections;
    // Each section's place in FSections.
    NameIndex FSectionIndex;
};
