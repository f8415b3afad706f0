/*
 * Keeps an INI text in memory as ordered lines per section, with hash indexes beside them to find
 * sections and keys. Loading takes two passes, one to create and size the sections and one to fill
 * them. Reads and writes find the section first and then the key within it, and saving puts the
 * lines out in their stored order. The indexes hold positions, not names, so code that inserts or
 * removes lines or sections must keep those positions true.
 */
#include "sminifile.h"

#include "smatomicfile.h"
#include "smopenfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// A line feed does not count as blank here, so ParseInteger, which trims with this, refuses "5"
// followed by one.
std::string Trim(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Names match without regard to letter case (of the ASCII letters, as the
// C library compares them).
unsigned char FoldedByte(char c)
{
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

bool SameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldedByte(a[i]) != FoldedByte(b[i]))
            return false;
    return true;
}

// FNV-1a over the folded bytes, then mixed; never zero, as zero marks a free slot.
uint32_t NameHash(const std::string &name)
{
    uint32_t hash = 2166136261u;
    for (char c : name)
        hash = (hash ^ FoldedByte(c)) * 16777619u;
    // The table's slot comes from the low bits, which FNV mixes poorly for
    // names that differ only in their last digits.
    hash ^= hash >> 16;
    hash *= 0x85EBCA6Bu;
    hash ^= hash >> 13;
    hash *= 0xC2B2AE35u;
    hash ^= hash >> 16;
    // Sharing the value 1 with another name does no harm, as Find also compares the names
    // themselves.
    return hash == 0 ? 1 : hash;
}

} // namespace

// Probes from the hash's own slot onwards, wrapping at the end, until the name or a free slot
// turns up. It ends because Add keeps at least half of the slots free. Slots are never freed
// singly, which would break the chain for names placed behind them; Clear drops the whole table
// instead.
template <typename NameOf> size_t SMIniFile::NameIndex::Find(const std::string &name, NameOf nameOf) const
{
    if (FSlots.empty())
        return SMINIFILE_NOT_FOUND;
    const uint32_t hash = NameHash(name);
    // The table size is a power of two, so the mask keeps the low bits: with 16 slots, hash 0x2B
    // starts at slot 11.
    const size_t mask = FSlots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const uint64_t slot = FSlots[at];
        if (slot == 0)
            return SMINIFILE_NOT_FOUND;
        const size_t position = static_cast<size_t>(static_cast<uint32_t>(slot)) - 1;
        // The full hash is compared first, so the owner's name is fetched only for a likely match.
        if (static_cast<uint32_t>(slot >> 32) == hash && SameName(nameOf(position), name))
            return position;
    }
}

// Does not look for an equal name, so the caller must know that it is new. The ninth name is the
// first to outgrow 16 slots, as (8 + 1) * 2 is 18.
void SMIniFile::NameIndex::Add(const std::string &name, size_t position)
{
    // Half full at most, so that probes stay short.
    if ((FCount + 1) * 2 > FSlots.size())
        Grow();
    const uint32_t hash = NameHash(name);
    // Taken after the growth above, which changes the table's size.
    const size_t mask = FSlots.size() - 1;
    size_t at = hash & mask;
    while (FSlots[at] != 0)
        at = (at + 1) & mask;
    FSlots[at] = (static_cast<uint64_t>(hash) << 32) | static_cast<uint32_t>(position + 1);
    ++FCount;
}

void SMIniFile::NameIndex::Reserve(size_t count)
{
    // Finds the smallest power of two, from 16 up, that stays half full at most: 20 names need 40
    // slots and get 64.
    size_t size = 16;
    while (size < count * 2)
        size *= 2;
    if (size > FSlots.size())
        Rehash(size);
}

void SMIniFile::NameIndex::Grow()
{
    Rehash(FSlots.empty() ? 16 : FSlots.size() * 2);
}

// Places the entries anew from their stored hashes, so no name has to be fetched or hashed again.
// The size must be a power of two and leave free slots; FCount stays as it is, since the same
// entries remain.
void SMIniFile::NameIndex::Rehash(size_t size)
{
    std::vector<uint64_t> old = std::move(FSlots);
    FSlots.assign(size, 0);
    const size_t mask = FSlots.size() - 1;
    for (uint64_t slot : old) {
        if (slot == 0)
            continue;
        size_t at = static_cast<uint32_t>(slot >> 32) & mask;
        while (FSlots[at] != 0)
            at = (at + 1) & mask;
        FSlots[at] = slot;
    }
}

void SMIniFile::NameIndex::Clear()
{
    FSlots.clear();
    FCount = 0;
}

namespace {

// A line feed left in a value would turn its rest into a separate line at the next load.
std::string OneLine(const std::string &value)
{
    std::string result = value;
    for (char &c : result)
        if (c == '\n')
            c = ' ';
    return result;
}

} // namespace

SMIniFile::SMIniFile(const std::string &path)
{
    Load(path);
}

bool SMIniFile::Load(const std::string &path)
{
    // Emptied before the read, so that a failed load leaves no old content behind.
    FPreamble.clear();
    FSections.clear();
    FSectionIndex.Clear();
    std::string text;
    // A device would be read for ever (/dev/zero) or to no purpose.
    if (!SMReadPlainFile(path, text))
        return false;
    LoadFromText(text);
    return true;
}

namespace {

// The text's lines one by one, without their line ends.
class LineReader
{
  public:
    explicit LineReader(const std::string &text) : FText(text) {}

    bool Next(std::string &line)
    {
        // A line feed at the very end opens no further line: "a" with a line feed gives one line,
        // not two.
        if (FStart >= FText.size())
            return false;
        size_t end = FText.find('\n', FStart);
        if (end == std::string::npos)
            end = FText.size();
        line.assign(FText, FStart, end - FStart);
        FStart = end + 1;
        // Makes files with carriage returns read like others; saving then writes line feeds alone.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }

  private:
    // Only a reference, so the text must outlive the reader.
    const std::string &FText;
    size_t FStart = 0;
};

// The name a section header line gives; false for any other line.
bool IsSectionHeader(const std::string &trimmed, std::string &name)
{
    if (trimmed.size() < 2 || trimmed.front() != '[')
        return false;
    // The name ends at the first closing bracket and the rest is ignored: "[Main] ; x" gives
    // "Main".
    const size_t close = trimmed.find(']');
    if (close == std::string::npos)
        return false;
    name = Trim(trimmed.substr(1, close - 1));
    return true;
}

} // namespace

void SMIniFile::LoadFromText(const std::string &text)
{
    FPreamble.clear();
    FSections.clear();
    FSectionIndex.Clear();
    // The sections and their sizes first, so that each gets its room once:
    // growing thousands of them step by step leaves the C heap sorting the
    // blocks they free, at a cost that grows with the file.
    std::vector<size_t> counts;
    size_t preambleCount = 0;
    size_t current = SMINIFILE_NOT_FOUND;
    std::string raw, name;
    LineReader sizing(text);
    while (sizing.Next(raw)) {
        if (IsSectionHeader(Trim(raw), name)) {
            // A section name met again continues the earlier section, so the lines of both end up
            // under one header.
            current = FindSectionPosition(name);
            if (current == SMINIFILE_NOT_FOUND) {
                current = FSections.size();
                AddSection(name);
                counts.push_back(0);
            }
        } else {
            ++(current == SMINIFILE_NOT_FOUND ? preambleCount : counts[current]);
        }
    }
    // The counts are upper bounds, as the second pass drops duplicate keys.
    FPreamble.reserve(preambleCount);
    for (size_t i = 0; i < FSections.size(); ++i) {
        FSections[i].Lines.reserve(counts[i]);
        FSections[i].Keys.Reserve(counts[i]);
    }

    std::vector<Line> *lines = &FPreamble;
    // Needed only during loading, to drop duplicates; keys before the first section are saved
    // again but cannot be looked up.
    NameIndex preambleKeys;
    NameIndex *keys = &preambleKeys;
    LineReader reader(text);
    while (reader.Next(raw)) {
        const std::string trimmed = Trim(raw);
        if (IsSectionHeader(trimmed, name)) {
            // Never null, as the first pass created each section. None is added during this pass,
            // so the pointers into FSections stay valid.
            Section *section = FindSection(name);
            lines = &section->Lines;
            keys = &section->Keys;
            continue;
        }
        size_t equals = raw.find('=');
        if (!trimmed.empty() && trimmed.front() != ';' && equals != std::string::npos) {
            std::string key = Trim(raw.substr(0, equals));
            if (!key.empty()) {
                // Texts end at a zero byte, as the program's strings do.
                std::string value = raw.substr(equals + 1);
                value = Trim(value.substr(0, value.find('\0')));
                // A later duplicate key is unreachable; the first one counts.
                const std::vector<Line> &known = *lines;
                if (keys->Find(key, [&known](size_t i) -> const std::string & { return known[i].Key; }) ==
                    SMINIFILE_NOT_FOUND) {
                    // The size before the push is the position the new line will take.
                    keys->Add(key, lines->size());
                    lines->push_back(Line{key, value});
                }
                // A dropped duplicate leaves here too, so it is also gone from the saved text.
                continue;
            }
        }
        // Comments, blank lines and lines without a usable key keep their raw text under an empty
        // key and are saved with their blanks. Keyed lines are not: " a = b " comes back as "a=b".
        lines->push_back(Line{std::string(), raw});
    }
}

namespace {

void AppendLine(std::string &out, const std::string &key, const std::string &text)
{
    if (!key.empty())
        out.append(key).push_back('=');
    out.append(text).push_back('\n');
}

} // namespace

std::string SMIniFile::SaveToText() const
{
    // Sized first: a settings file may run to megabytes.
    size_t size = 0;
    // The 2 covers the equals sign and the line feed, one more than a key-less line needs; the 3
    // below covers the brackets and line feed of a header.
    for (const Line &line : FPreamble)
        size += line.Key.size() + line.Text.size() + 2;
    for (const Section &section : FSections) {
        size += section.Name.size() + 3;
        for (const Line &line : section.Lines)
            size += line.Key.size() + line.Text.size() + 2;
    }
    std::string out;
    out.reserve(size);
    for (const Line &line : FPreamble)
        AppendLine(out, line.Key, line.Text);
    for (const Section &section : FSections) {
        out.append("[").append(section.Name).append("]\n");
        for (const Line &line : section.Lines)
            AppendLine(out, line.Key, line.Text);
    }
    return out;
}

bool SMIniFile::Save(const std::string &path) const
{
    SMAtomicFile file;
    if (!file.Begin(path))
        return false;
    std::FILE *stream = file.GetStream();
    if (!stream)
        return false;
    std::string text = SaveToText();
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size())
        return false;
    // Reached only when the stream took the whole text; the earlier returns skip the commit, and
    // so the old file stays.
    return file.Commit();
}

size_t SMIniFile::FindSectionPosition(const std::string &name) const
{
    return FSectionIndex.Find(name, [this](size_t i) -> const std::string & { return FSections[i].Name; });
}

const SMIniFile::Section *SMIniFile::FindSection(const std::string &name) const
{
    const size_t found = FindSectionPosition(name);
    return found == SMINIFILE_NOT_FOUND ? nullptr : &FSections[found];
}

SMIniFile::Section *SMIniFile::FindSection(const std::string &name)
{
    const size_t found = FindSectionPosition(name);
    return found == SMINIFILE_NOT_FOUND ? nullptr : &FSections[found];
}

// The caller must have found the name absent. Adding may move all sections in memory, so pointers
// and references from earlier look-ups are no longer valid afterwards.
SMIniFile::Section &SMIniFile::AddSection(const std::string &name)
{
    FSectionIndex.Add(name, FSections.size());
    FSections.push_back(Section{name, {}, {}});
    return FSections.back();
}

size_t SMIniFile::FindKeyPosition(const Section &section, const std::string &key)
{
    return section.Keys.Find(key,
                             [&section](size_t i) -> const std::string & { return section.Lines[i].Key; });
}

const SMIniFile::Line *SMIniFile::FindLine(const std::string &sectionName, const std::string &key) const
{
    const Section *section = FindSection(sectionName);
    if (!section)
        return nullptr;
    const size_t found = FindKeyPosition(*section, key);
    return found == SMINIFILE_NOT_FOUND ? nullptr : &section->Lines[found];
}

bool SMIniFile::SectionExists(const std::string &section) const
{
    return FindSection(section) != nullptr;
}

bool SMIniFile::ValueExists(const std::string &section, const std::string &key) const
{
    return FindLine(section, key) != nullptr;
}

std::string SMIniFile::ReadString(const std::string &section, const std::string &key,
                                  const std::string &def) const
{
    const Line *line = FindLine(section, key);
    if (!line)
        return def;
    // Only the returned copy is cut; the line keeps its full text and is saved with it.
    return line->Text.substr(0, SMINIFILE_MAX_TEXT);
}

bool SMIniFile::ParseInteger(const std::string &text, int32_t &value)
{
    std::string trimmed = Trim(text);
    if (trimmed.empty())
        return false;
    int base = 10;
    const char *digits = trimmed.c_str();
    bool negative = false;
    // A bare "0x" is too short for this branch, goes on as decimal and is refused at the x. So is
    // a signed form such as "-0x10".
    if (trimmed.size() > 2 && trimmed[0] == '0' && (trimmed[1] == 'x' || trimmed[1] == 'X')) {
        base = 16;
        digits += 2;
    } else if (*digits == '-' || *digits == '+') {
        negative = *digits == '-';
        digits++;
    }
    // The C library's parser would itself skip blanks and take a sign, so "+-5" or "0x-1" would
    // pass without this test.
    if (!std::isxdigit(static_cast<unsigned char>(*digits)))
        return false;
    // Overflow is reported through errno, which a successful call does not reset.
    errno = 0;
    char *end = nullptr;
    unsigned long long parsed = std::strtoull(digits, &end, base);
    if (errno != 0 || *end != '\0')
        return false;
    if (base == 16) {
        // Hexadecimal spells the 32 bits, so 0xFFFFFFFF is -1.
        if (parsed > 0xFFFFFFFFull)
            return false;
        value = static_cast<int32_t>(static_cast<uint32_t>(parsed));
        return true;
    }
    // The number was read without its sign, and the negative range reaches one further:
    // "-2147483648" is accepted, "2147483648" is not. The negation below is done in 64 bits
    // because that magnitude does not fit into 32 signed ones.
    if (parsed > (negative ? 2147483648ull : 2147483647ull))
        return false;
    value = negative ? static_cast<int32_t>(-static_cast<long long>(parsed)) : static_cast<int32_t>(parsed);
    return true;
}

int32_t SMIniFile::ReadInteger(const std::string &section, const std::string &key, int32_t def) const
{
    const Line *line = FindLine(section, key);
    int32_t value = 0;
    if (!line || !ParseInteger(line->Text, value))
        return def;
    return value;
}

bool SMIniFile::ReadBool(const std::string &section, const std::string &key, bool def) const
{
    // Words such as "true" or "yes" are no integers and therefore give the default.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void SMIniFile::WriteString(const std::string &sectionName, const std::string &key, const std::string &value)
{
    Section *section = FindSection(sectionName);
    if (!section)
        section = &AddSection(sectionName);
    const size_t found = FindKeyPosition(*section, key);
    if (found != SMINIFILE_NOT_FOUND) {
        // An existing key keeps its place and the spelling it was first written with.
        section->Lines[found].Text = OneLine(value);
        return;
    }
    // New keys go after the section's last key, before trailing blank lines;
    // only key-less lines move, so the index stays right.
    size_t at = section->Lines.size();
    // With "a=1", "b=2" and a blank line, the position goes from 3 to 2: the new key takes 2 and
    // the blank line moves to 3. A comment at the end stops the walk, so the key goes behind it.
    while (at > 0 && section->Lines[at - 1].Key.empty() && Trim(section->Lines[at - 1].Text).empty())
        at--;
    section->Lines.insert(section->Lines.begin() + static_cast<std::ptrdiff_t>(at),
                          Line{key, OneLine(value)});
    section->Keys.Add(key, at);
}

void SMIniFile::WriteInteger(const std::string &section, const std::string &key, int32_t value)
{
    WriteString(section, key, std::to_string(value));
}

void SMIniFile::WriteBool(const std::string &section, const std::string &key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void SMIniFile::EraseSection(const std::string &name)
{
    const size_t found = FindSectionPosition(name);
    if (found == SMINIFILE_NOT_FOUND)
        return;
    FSections.erase(FSections.begin() + static_cast<std::ptrdiff_t>(found));
    // The sections behind it moved up by one.
    FSectionIndex.Clear();
    // Only the index of sections is rebuilt; each section's key index counts within its own lines
    // and moves along with it.
    for (size_t i = 0; i < FSections.size(); ++i)
        FSectionIndex.Add(FSections[i].Name, i);
}

std::vector<std::string> SMIniFile::ReadSection(const std::string &name) const
{
    std::vector<std::string> keys;
    // An absent section gives an empty list, just as one without keys does.
    if (const Section *section = FindSection(name))
        for (const Line &line : section->Lines)
            if (!line.Key.empty())
                keys.push_back(line.Key);
    return keys;
}
