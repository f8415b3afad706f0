#include "sminifile.h"

#include "smatomicfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace {

std::string Trim(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool SameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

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
    FPreamble.clear();
    FSections.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad())
        return false;
    LoadFromText(text.str());
    return true;
}

void SMIniFile::LoadFromText(const std::string &text)
{
    FPreamble.clear();
    FSections.clear();
    std::vector<Line> *lines = &FPreamble;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string raw = text.substr(start, end - start);
        start = end + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        std::string trimmed = Trim(raw);
        if (trimmed.size() >= 2 && trimmed.front() == '[') {
            size_t close = trimmed.find(']');
            if (close != std::string::npos) {
                std::string name = Trim(trimmed.substr(1, close - 1));
                Section *existing = FindSection(name);
                if (!existing) {
                    FSections.push_back(Section{name, {}});
                    existing = &FSections.back();
                }
                lines = &existing->Lines;
                continue;
            }
        }
        size_t equals = raw.find('=');
        if (!trimmed.empty() && trimmed.front() != ';' && equals != std::string::npos) {
            std::string key = Trim(raw.substr(0, equals));
            if (!key.empty()) {
                std::string value = Trim(raw.substr(equals + 1));
                // A later duplicate key is unreachable; the first one counts.
                bool duplicate = false;
                for (const Line &line : *lines)
                    duplicate = duplicate || SameName(line.Key, key);
                if (!duplicate)
                    lines->push_back(Line{key, value});
                continue;
            }
        }
        lines->push_back(Line{std::string(), raw});
    }
}

std::string SMIniFile::SaveToText() const
{
    std::string out;
    for (const Line &line : FPreamble)
        out += line.Key.empty() ? line.Text + "\n" : line.Key + "=" + line.Text + "\n";
    for (const Section &section : FSections) {
        out += "[" + section.Name + "]\n";
        for (const Line &line : section.Lines)
            out += line.Key.empty() ? line.Text + "\n" : line.Key + "=" + line.Text + "\n";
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
    return file.Commit();
}

const SMIniFile::Section *SMIniFile::FindSection(const std::string &name) const
{
    for (const Section &section : FSections)
        if (SameName(section.Name, name))
            return &section;
    return nullptr;
}

SMIniFile::Section *SMIniFile::FindSection(const std::string &name)
{
    for (Section &section : FSections)
        if (SameName(section.Name, name))
            return &section;
    return nullptr;
}

const SMIniFile::Line *SMIniFile::FindLine(const std::string &sectionName, const std::string &key) const
{
    const Section *section = FindSection(sectionName);
    if (!section)
        return nullptr;
    for (const Line &line : section->Lines)
        if (!line.Key.empty() && SameName(line.Key, key))
            return &line;
    return nullptr;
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
    if (trimmed.size() > 2 && trimmed[0] == '0' && (trimmed[1] == 'x' || trimmed[1] == 'X')) {
        base = 16;
        digits += 2;
    } else if (*digits == '-' || *digits == '+') {
        negative = *digits == '-';
        digits++;
    }
    if (!std::isxdigit(static_cast<unsigned char>(*digits)))
        return false;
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
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void SMIniFile::WriteString(const std::string &sectionName, const std::string &key, const std::string &value)
{
    Section *section = FindSection(sectionName);
    if (!section) {
        FSections.push_back(Section{sectionName, {}});
        section = &FSections.back();
    }
    for (Line &line : section->Lines) {
        if (!line.Key.empty() && SameName(line.Key, key)) {
            line.Text = OneLine(value);
            return;
        }
    }
    // New keys go after the section's last key, before trailing blank lines.
    size_t at = section->Lines.size();
    while (at > 0 && section->Lines[at - 1].Key.empty() && Trim(section->Lines[at - 1].Text).empty())
        at--;
    section->Lines.insert(section->Lines.begin() + static_cast<std::ptrdiff_t>(at),
                          Line{key, OneLine(value)});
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
    for (auto it = FSections.begin(); it != FSections.end(); ++it) {
        if (SameName(it->Name, name)) {
            FSections.erase(it);
            return;
        }
    }
}

std::vector<std::string> SMIniFile::ReadSection(const std::string &name) const
{
    std::vector<std::string> keys;
    if (const Section *section = FindSection(name))
        for (const Line &line : section->Lines)
            if (!line.Key.empty())
                keys.push_back(line.Key);
    return keys;
}
