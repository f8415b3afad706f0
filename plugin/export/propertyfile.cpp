/*
 * Converts between property text and a tree of sections, sets and values. Load passes the file's
 * text to Parse, which cuts it at each section keyword and leaves the inner levels to ParseSets
 * and ParseValues; Save writes what Format builds. Where both locks are held together, the list
 * lock is taken before the section lock, and new code must keep that order. Find methods return
 * pointers into the tree, which dangle once their target is replaced or removed.
 */
#include "propertyfile.h"

#include "exportstatus.h"
#include "smatomicfile.h"
#include "smopenfile.h"
#include "smpaths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <sstream>

namespace {
constexpr const char *ZEXPORT_SECTION_KEY = "PropertySection";
constexpr const char *ZEXPORT_SET_KEY = "PropertySet";

// A line break inside a name would split its line when read again.
std::string OneLine(const std::string &text)
{
    std::string out = text;
    std::replace(out.begin(), out.end(), '\r', ' ');
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// Leading blanks, an optional sign and decimal digits, saturating; the C
// locale's reading of a long whatever the process's locale.
int32_t ParseLong(const std::string &text, size_t &at, bool &any)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    int64_t value = 0;
    // Without a digit the result is 0 and any stays false, though the position may have moved past
    // blanks or a sign.
    any = false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        any = true;
        // The cap is 2147483648, one above INT32_MAX, so that a negated value can still reach
        // INT32_MIN; a positive one is brought down to 2147483647 by the clamp below. Capping at
        // each digit also keeps the 64-bit product from overflowing on long input.
        value = std::min<int64_t>(value * 10 + (text[at++] - '0'), int64_t{INT32_MAX} + 1);
    }
    if (negative)
        value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// CR LF and a lone CR at the end become LF; a last line without a line feed
// gets one.
std::string NormaliseLines(const std::string &raw)
{
    std::string text;
    text.reserve(raw.size() + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
        // "a\r\nb\r" becomes "a\nb\n"; a CR in the middle of a line is kept.
        if (raw[i] == '\r' && (i + 1 == raw.size() || raw[i + 1] == '\n'))
            continue;
        text.push_back(raw[i]);
    }
    if (!text.empty() && text.back() != '\n')
        text.push_back('\n');
    return text;
}

void ParseValues(const std::string &text, size_t at, size_t end, CPropertySet &set)
{
    while (at < end) {
        // The range of a set also takes in the blank before the next set's keyword; skipping it
        // here reaches the end and finishes the set.
        while (at < end && text[at] == ' ')
            ++at;
        if (at >= end)
            return;
        const size_t lf = text.find('\n', at);
        if (lf == std::string::npos || lf >= end)
            return;
        // The first equals sign splits the line, so "a=b=c" gives key "a" and value "b=c". One
        // found beyond the line feed belongs to a later line: a line without its own, such as an
        // empty one, ends the set, and the values read so far stay.
        const size_t eq = text.find('=', at);
        if (eq == std::string::npos || eq > lf)
            return;
        set.AddValue(text.substr(at, eq - at), text.substr(eq + 1, lf - eq - 1));
        at = lf + 1;
    }
}

void ParseSets(const std::string &text, size_t at, size_t end, CPropertySection &section)
{
    const size_t keyLength = std::char_traits<char>::length(ZEXPORT_SET_KEY);
    while (at < end) {
        const size_t start = text.find(ZEXPORT_SET_KEY, at);
        if (start == std::string::npos || start >= end)
            return;
        const size_t eq = text.find('=', start + keyLength);
        const size_t lf = eq == std::string::npos ? std::string::npos : text.find('\n', eq);
        if (lf == std::string::npos || lf >= end)
            return;
        auto set = std::make_unique<CPropertySet>(text.substr(eq + 1, lf - eq - 1));
        // The set runs to the next set keyword or to the end of its section, whichever comes
        // first, so values of a following section cannot land in it.
        size_t next = text.find(ZEXPORT_SET_KEY, lf + 1);
        if (next == std::string::npos || next > end)
            next = end;
        ParseValues(text, lf + 1, next, *set);
        section.AddSet(std::move(set));
        at = next;
    }
}
} // namespace

CPropertyValue *CPropertySet::FindValue(const std::string &key)
{
    for (CPropertyValue &value : FValues)
        if (value.Key == key)
            return &value;
    return nullptr;
}

const CPropertyValue *CPropertySet::FindValue(const std::string &key) const
{
    // The other overload changes nothing, so one search serves both.
    return const_cast<CPropertySet *>(this)->FindValue(key);
}

void CPropertySet::AddValue(std::string key, std::string value)
{
    // Removing first keeps keys unique and must come before the key is moved from. When a text
    // repeats a key, the last value wins. Value pointers obtained earlier from this set may no
    // longer be valid afterwards.
    RemoveValue(key);
    FValues.push_back({std::move(key), std::move(value)});
}

bool CPropertySet::RemoveValue(const std::string &key)
{
    const auto it = std::find_if(FValues.begin(), FValues.end(), [&](const auto &v) { return v.Key == key; });
    if (it == FValues.end())
        return false;
    FValues.erase(it);
    return true;
}

CPropertySet *CPropertySection::FindSet(const std::string &name)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (const auto &set : FSets)
        if (set->GetName() == name)
            return set.get();
    return nullptr;
}

CPropertySet *CPropertySection::AddSet(std::unique_ptr<CPropertySet> set)
{
    if (!set)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // RemoveSet takes the same lock again, which works because it is recursive. The old set is
    // freed here; pointers to the other sets stay good, as each set has its own allocation.
    RemoveSet(set->GetName());
    FSets.push_back(std::move(set));
    return FSets.back().get();
}

bool CPropertySection::RemoveSet(const std::string &name)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    const auto it =
        std::find_if(FSets.begin(), FSets.end(), [&](const auto &s) { return s->GetName() == name; });
    if (it == FSets.end())
        return false;
    FSets.erase(it);
    return true;
}

void CPropertySection::ForEachSet(const std::function<void(const CPropertySet &)> &f) const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // The callback runs with the lock held. It must not add or remove sets of this section: the
    // recursive lock would let it through on this thread, and the loop would go on over a changed
    // vector.
    for (const auto &set : FSets)
        f(*set);
}

CPropertySection *CPropertyFile::FindSection(const std::string &name) const
{
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    const auto found = FByName.find(name);
    return found == FByName.end() ? nullptr : found->second;
}

CPropertySection *CPropertyFile::AddSection(std::unique_ptr<CPropertySection> section)
{
    if (!section)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    // A new name gets a null entry here, so one look-up serves both adding and replacing. After a
    // replacement the entry points to a freed section until it is set again below, which is why
    // the lock spans the whole method.
    CPropertySection *&named = FByName[section->GetName()];
    if (named) {
        const auto it =
            std::find_if(FSections.begin(), FSections.end(), [&](const auto &s) { return s.get() == named; });
        if (it != FSections.end())
            FSections.erase(it);
    }
    FSections.push_back(std::move(section));
    named = FSections.back().get();
    return named;
}

std::unique_ptr<CPropertySection> CPropertyFile::RemoveSection(CPropertySection *section)
{
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    const auto it =
        std::find_if(FSections.begin(), FSections.end(), [&](const auto &s) { return s.get() == section; });
    if (it == FSections.end())
        return nullptr;
    // Ownership is moved out before the slot is erased, or the erase would free the section. Its
    // name is still needed to drop the index entry.
    std::unique_ptr<CPropertySection> out = std::move(*it);
    FSections.erase(it);
    FByName.erase(out->GetName());
    return out;
}

int32_t CPropertyFile::GetSectionCount() const
{
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    return static_cast<int32_t>(FSections.size());
}

int32_t GetPropertySetCount(const CPropertySection &section)
{
    int32_t count = 0;
    section.ForEachSet([&](const CPropertySet &) { ++count; });
    return count;
}

std::string CPropertyFile::Format() const
{
    std::lock_guard<std::recursive_mutex> listGuard(FListLock);
    std::string text;
    for (const auto &section : FSections) {
        if (section->GetName().empty())
            continue;
        // Holding the section's lock from its header line to its last value keeps other threads
        // from changing its sets in between; ForEachSet locks it again.
        std::lock_guard<std::recursive_mutex> guard(section->GetLock());
        text += std::string(ZEXPORT_SECTION_KEY) + "=" + std::to_string(section->GetKind()) + ":" +
                OneLine(section->GetName()) + "\n";
        section->ForEachSet([&](const CPropertySet &set) {
            if (set.GetName().empty())
                return;
            text += std::string(" ") + ZEXPORT_SET_KEY + "=" + OneLine(set.GetName()) + "\n";
            // A value with an empty key or empty text is not written, so it is gone after a save
            // and a load.
            for (const CPropertyValue &value : set.GetValues())
                if (!value.Key.empty() && !value.Value.empty())
                    text += "  " + OneLine(value.Key) + "=" + OneLine(value.Value) + "\n";
        });
    }
    return text;
}

void CPropertyFile::Parse(const std::string &raw)
{
    const std::string text = NormaliseLines(raw);
    const size_t keyLength = std::char_traits<char>::length(ZEXPORT_SECTION_KEY);
    size_t cursor = 0;
    while (cursor != std::string::npos) {
        const size_t start = text.find(ZEXPORT_SECTION_KEY, cursor);
        if (start == std::string::npos)
            return;
        const size_t eq = text.find('=', start + keyLength);
        // The first colon ends the kind, so "PropertySection=3:Door:Left" gives kind 3 and name
        // "Door:Left". A header that lacks its equals sign, colon or line feed ends the parsing,
        // and sections already added stay.
        const size_t colon = eq == std::string::npos ? std::string::npos : text.find(':', eq);
        if (colon == std::string::npos)
            return;
        const size_t lf = text.find('\n', colon);
        if (lf == std::string::npos)
            return;
        const std::string kindText = text.substr(eq + 1, colon - eq - 1);
        size_t at = 0;
        bool any = false;
        // The flag is not looked at: a kind without digits is read as 0.
        const int32_t kind = ParseLong(kindText, at, any);
        auto section = std::make_unique<CPropertySection>(text.substr(colon + 1, lf - colon - 1), kind);
        const size_t next = text.find(ZEXPORT_SECTION_KEY, lf + 1);
        {
            std::lock_guard<std::recursive_mutex> guard(section->GetLock());
            ParseSets(text, lf + 1, next == std::string::npos ? text.size() : next, *section);
        }
        // The section is added after its sets are in, so a thread that finds it by name sees it
        // filled. If the name came earlier in the text, this later section replaces that one.
        AddSection(std::move(section));
        cursor = next;
    }
}

bool CPropertyFile::Load()
{
    if (FPath.empty())
        return false;
    std::string content;
    // A device would never end; only a plain file holds properties.
    if (!SMReadPlainFile(FPath, content))
        return false;
    // Sections already held stay unless the text has one of the same name; after a failed read
    // they are all left as they were.
    Parse(content);
    return true;
}

bool CPropertyFile::Save()
{
    if (FPath.empty())
        return false;
    const std::string text = Format();
    SMAtomicFile file;
    bool ok = file.Begin(FPath);
    if (ok) {
        std::FILE *stream = file.GetStream();
        // Commit runs once the full length has been written; a short write or a failed commit
        // discards the temporary file. With no sections the text is empty, 0 bytes equal 0, and an
        // empty file is saved.
        ok = stream && std::fwrite(text.data(), 1, text.size(), stream) == text.size();
        ok = ok && file.Commit();
        if (!ok)
            file.Discard();
    }
    if (!ok)
        SetExportStatus("Cannot write the property file " + FPath);
    return ok;
}

std::string DefaultPropertyFilePath()
{
    const std::string folder = SMUserFolder(SMUserFolderKind::Config);
    return folder.empty() ? std::string() : folder + ZEXPORT_PROPERTY_FILE;
}

int32_t ReadPropertyIntegers(const CPropertySet &set, const std::string &key, int32_t *out, int32_t n)
{
    const CPropertyValue *value = set.FindValue(key);
    if (!value || !out)
        return 0;
    size_t at = 0;
    int32_t read = 0;
    // The position carries over from one number to the next. "0 11 11 2 50" with n = 3 gives 0,
    // 11, 11 and returns 3; "5 x" returns 1 and leaves the rest of the output untouched, so
    // callers must preset it.
    while (read < n) {
        bool any = false;
        const int32_t number = ParseLong(value->Value, at, any);
        if (!any)
            break;
        out[read++] = number;
    }
    return read;
}

int32_t ClampPropertyValue(int32_t value, int32_t low, int32_t high)
{
    // std::clamp needs low to be no greater than high; otherwise its behaviour is undefined.
    return std::clamp(value, low, high);
}
