/*
 * Keeps named sections of named sets of key/value texts in memory and turns them into an indented
 * text file and back. Adding at any of the three levels replaces the entry of the same name and
 * puts the new one last, so names stay unique within a list and saved files follow the order of
 * adding. Format and Parse are two halves of one grammar, so a change to the prefixes, separators
 * or line rule in one must be matched in the other. Locks are taken from the file down to the
 * section, and Save formats under them but writes to disk after they are released.
 */
#include "propertystore.h"

#include "smatomicfile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Names and values stay on their line.
std::string OneLine(const std::string &text)
{
    // Parse splits at line feeds, so a break inside a name or value would start a false entry;
    // "a\nb" is written, and read back, as "a b".
    std::string line = text;
    for (char &c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return line;
}

} // namespace

const CPropertyValue *CPropertySet::FindValue(const std::string &key) const
{
    for (const auto &value : FValues) {
        if (value->GetKey() == key)
            return value.get();
    }
    return nullptr;
}

// Takes ownership at once, so the value is freed even if the list cannot grow.
void CPropertySet::AddValue(CPropertyValue *value)
{
    std::unique_ptr<CPropertyValue> owned(value);
    RemoveValue(owned->GetKey());
    FValues.push_back(std::move(owned));
}

void CPropertySet::RemoveValue(const std::string &key)
{
    for (auto it = FValues.begin(); it != FValues.end(); ++it) {
        if ((*it)->GetKey() == key) {
            // The erase may free the string that key refers to, so key must not be used after it.
            // AddValue keeps keys unique, so there is no second match to look for.
            FValues.erase(it);
            return;
        }
    }
}

// The lock covers the search only. The pointer handed back lasts until the set is removed or
// another of its name is added.
CPropertySet *CPropertySection::FindSet(const std::string &name) const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (const auto &set : FSets) {
        if (set->GetName() == name)
            return set.get();
    }
    return nullptr;
}

void CPropertySection::AddSet(CPropertySet *set)
{
    std::unique_ptr<CPropertySet> owned(set);
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // RemoveSet locks again on the same thread, which works only because the mutex is recursive;
    // holding it across both steps lets no other thread see the section without either set.
    RemoveSet(owned->GetName());
    FSets.push_back(std::move(owned));
}

void CPropertySection::RemoveSet(const std::string &name)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (auto it = FSets.begin(); it != FSets.end(); ++it) {
        if ((*it)->GetName() == name) {
            FSets.erase(it);
            return;
        }
    }
}

int32_t CPropertySection::GetSetCount() const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return static_cast<int32_t>(FSets.size());
}

std::string CPropertySection::Format() const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    std::string text;
    // A section without a name could not be found again, so it yields no text at all. Nameless
    // sets are left out too.
    if (FName.empty())
        return text;
    text += "PropertySection=" + std::to_string(FKind) + ":" + OneLine(FName) + "\n";
    for (const auto &set : FSets) {
        if (set->GetName().empty())
            continue;
        text += " PropertySet=" + OneLine(set->GetName()) + "\n";
        for (const auto &value : set->GetValues()) {
            // An empty value is dropped, so after a save and load it is missing rather than empty.
            if (value->GetKey().empty() || value->GetValue().empty())
                continue;
            text += "  " + OneLine(value->GetKey()) + "=" + OneLine(value->GetValue()) + "\n";
        }
    }
    return text;
}

CPropertySection *CPropertyFile::FindSection(const std::string &name) const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (const auto &section : FSections) {
        if (section->GetName() == name)
            return section.get();
    }
    return nullptr;
}

void CPropertyFile::AddSection(CPropertySection *section)
{
    std::unique_ptr<CPropertySection> owned(section);
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // Compares names, unlike RemoveSection, which goes by identity. The replaced section is
    // destroyed here, and pointers FindSection gave out for it end with it.
    for (auto it = FSections.begin(); it != FSections.end(); ++it) {
        if ((*it)->GetName() == owned->GetName()) {
            FSections.erase(it);
            break;
        }
    }
    FSections.push_back(std::move(owned));
}

std::unique_ptr<CPropertySection> CPropertyFile::RemoveSection(CPropertySection *section)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (auto it = FSections.begin(); it != FSections.end(); ++it) {
        if (it->get() == section) {
            // Moved out before the erase, so that the erase destroys an empty slot and the section
            // lives on with the caller.
            std::unique_ptr<CPropertySection> taken = std::move(*it);
            FSections.erase(it);
            return taken;
        }
    }
    return nullptr;
}

int32_t CPropertyFile::GetSectionCount() const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return static_cast<int32_t>(FSections.size());
}

std::string CPropertyFile::Format() const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    std::string text;
    for (const auto &section : FSections)
        text += section->Format();
    return text;
}

// Adds to the sections already held instead of clearing them; a section read here replaces one of
// the same name, so the last of two duplicates wins.
void CPropertyFile::Parse(const std::string &input)
{
    // Lines end in a line feed; a carriage return before it is dropped and a
    // last line without one still counts.
    std::string text;
    text.reserve(input.size() + 1);
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\r' && (i + 1 == input.size() || input[i + 1] == '\n'))
            continue;
        text += input[i];
    }
    if (!text.empty() && text.back() != '\n')
        text += '\n';

    static const std::string SECTION = "PropertySection";
    static const std::string SET = "PropertySet";
    size_t cursor = text.find(SECTION);
    while (cursor != std::string::npos) {
        const size_t equals = text.find('=', cursor);
        const size_t colon = equals == std::string::npos ? equals : text.find(':', equals);
        // A broken section header ends the parsing; the sections read before it stay.
        if (colon == std::string::npos)
            return;
        const size_t nameEnd = text.find('\n', colon);
        if (nameEnd == std::string::npos)
            return;
        // "PropertySection=3:Box" gives kind 3 and name "Box". The first colon after the equals
        // sign splits, so a name may itself hold colons; a kind without digits reads as 0.
        const long kind = std::strtol(text.substr(equals + 1, colon - equals - 1).c_str(), nullptr, 10);
        auto section = std::make_unique<CPropertySection>(text.substr(colon + 1, nameEnd - colon - 1), kind);
        const size_t next = text.find(SECTION, nameEnd + 1);
        const size_t bodyEnd = next == std::string::npos ? text.size() : next;

        size_t at = text.find(SET, nameEnd + 1);
        while (at != std::string::npos && at < bodyEnd) {
            const size_t setEquals = text.find('=', at);
            const size_t setNameEnd = setEquals == std::string::npos ? setEquals : text.find('\n', setEquals);
            if (setNameEnd == std::string::npos || setNameEnd >= bodyEnd)
                break;
            auto set = std::make_unique<CPropertySet>(text.substr(setEquals + 1, setNameEnd - setEquals - 1));
            const size_t nextSet = text.find(SET, setNameEnd + 1);
            // A set ends where the next set or the next section begins, whichever comes first.
            const size_t setEnd = nextSet == std::string::npos || nextSet > bodyEnd ? bodyEnd : nextSet;
            size_t line = setNameEnd + 1;
            while (line < setEnd) {
                while (line < setEnd && (text[line] == ' ' || text[line] == '\t'))
                    ++line;
                const size_t lineEnd = text.find('\n', line);
                const size_t keyEnd = text.find('=', line);
                // Before a further set, skipping its indentation brings line to setEnd; the line
                // end found then lies beyond setEnd and stops the loop. A line without an equals
                // sign stops it as well.
                if (lineEnd == std::string::npos || lineEnd > setEnd || keyEnd == std::string::npos ||
                    keyEnd > lineEnd)
                    break;
                // Splits at the first equals sign, so "a=b=c" becomes key "a" with value "b=c".
                set->AddValue(text.substr(line, keyEnd - line),
                              text.substr(keyEnd + 1, lineEnd - keyEnd - 1));
                line = lineEnd + 1;
            }
            section->AddSet(set.release());
            at = nextSet;
        }
        AddSection(section.release());
        cursor = next;
    }
}

bool CPropertyFile::Load()
{
    if (FPath.empty())
        return false;
    // Binary mode hands the bytes over unchanged; Parse deals with carriage returns itself.
    std::ifstream file(FPath, std::ios::binary);
    if (!file)
        return true;
    std::ostringstream text;
    text << file.rdbuf();
    Parse(text.str());
    return true;
}

bool CPropertyFile::Save() const
{
    if (FPath.empty())
        return false;
    const std::string text = Format();
    SMAtomicFile file;
    if (!file.Begin(FPath))
        return false;
    std::FILE *stream = file.GetStream();
    // Without any sections the text is empty and 0 bytes written equals 0 wanted, so an empty file
    // is still committed. A short write returns before Commit.
    if (!stream || std::fwrite(text.data(), 1, text.size(), stream) != text.size())
        return false;
    return file.Commit();
}
