#pragma once
// The exporter's memory of per-object export settings between exports: a
// text file of sections (one per exported object, by name), each holding
// named sets of key=value pairs.
//
//   PropertySection=<kind>:<name>
//    PropertySet=<set name>
//     <key>=<value>
//
// Ownership: a file owns its sections, a section its sets, a set its values.
// Concurrency: every set operation, formatting and parsing of a section take
// the section's lock; finding, adding, removing and formatting sections take
// the file's list lock, since the extractor thread adds and frees sections
// while the dialog looks them up.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Section kinds, by the object that owns the section.
constexpr int32_t ZEXPORT_SECTION_EXPORT = 0;
constexpr int32_t ZEXPORT_SECTION_HEADER = 1;
constexpr int32_t ZEXPORT_SECTION_MATERIAL = 2;
constexpr int32_t ZEXPORT_SECTION_NODE = 3;
constexpr int32_t ZEXPORT_SECTION_TEXTURE = 4;
constexpr int32_t ZEXPORT_SECTION_BACKGROUND = 5;
constexpr int32_t ZEXPORT_SECTION_SOUND = 6;

constexpr const char *ZEXPORT_PROPERTY_FILE = "props.set";

struct CPropertyValue
{
    std::string Key;
    std::string Value;
};

class CPropertySet
{
  public:
    explicit CPropertySet(std::string name = std::string()) : FName(std::move(name)) {}
    // Exact (case-sensitive) match; null when missing.
    CPropertyValue *FindValue(const std::string &key);
    const CPropertyValue *FindValue(const std::string &key) const;
    // Replaces a value of the same key; the new one goes to the end.
    void AddValue(std::string key, std::string value);
    bool RemoveValue(const std::string &key);
    void SetName(std::string name) { FName = std::move(name); }
    const std::string &GetName() const { return FName; }
    const std::vector<CPropertyValue> &GetValues() const { return FValues; }

  private:
    std::string FName;
    std::vector<CPropertyValue> FValues;
};

class CPropertySection
{
  public:
    CPropertySection(std::string name, int32_t kind) : FName(std::move(name)), FKind(kind) {}
    const std::string &GetName() const { return FName; }
    int32_t GetKind() const { return FKind; }
    // Null when missing. The set stays the section's.
    CPropertySet *FindSet(const std::string &name);
    // Takes the set, replacing one of the same name.
    CPropertySet *AddSet(std::unique_ptr<CPropertySet> set);
    // Unlinks and frees the set of that name.
    bool RemoveSet(const std::string &name);
    // Runs f on the sets under the section's lock.
    void ForEachSet(const std::function<void(const CPropertySet &)> &f) const;
    std::recursive_mutex &GetLock() const { return FLock; }

  private:
    std::string FName;
    int32_t FKind;
    std::vector<std::unique_ptr<CPropertySet>> FSets;
    mutable std::recursive_mutex FLock;
};

class CPropertyFile
{
  public:
    explicit CPropertyFile(std::string path = std::string()) : FPath(std::move(path)) {}
    virtual ~CPropertyFile() = default;
    CPropertyFile(const CPropertyFile &) = delete;
    CPropertyFile &operator=(const CPropertyFile &) = delete;

    void SetFileName(std::string path) { FPath = std::move(path); }
    const std::string &GetFileName() const { return FPath; }
    // Reads the file; a missing or unreadable one gives no sections.
    virtual bool Load();
    // Writes the file through a temporary one; false (with a status text)
    // when it cannot be written, the old file then stays as it was.
    virtual bool Save();
    // The text Save writes.
    std::string Format() const;
    // Adds the sections of the text to those held.
    void Parse(const std::string &text);

    // The first section of that name; the kind is not compared.
    CPropertySection *FindSection(const std::string &name) const;
    // Takes the section, replacing (and freeing) one of the same name.
    CPropertySection *AddSection(std::unique_ptr<CPropertySection> section);
    // Unlinks the section and hands it back; null when not held.
    std::unique_ptr<CPropertySection> RemoveSection(CPropertySection *section);
    // Only while no other thread changes the list.
    const std::vector<std::unique_ptr<CPropertySection>> &GetSections() const { return FSections; }
    int32_t GetSectionCount() const;

  private:
    std::string FPath;
    std::vector<std::unique_ptr<CPropertySection>> FSections;
    // The same sections by name (names are unique), so that a look-up does
    // not walk a list as long as the world's objects.
    std::unordered_map<std::string, CPropertySection *> FByName;
    mutable std::recursive_mutex FListLock;
};

// "props.set" in the per-user config folder; empty when that folder cannot
// be made.
std::string DefaultPropertyFilePath();

// The number of sets of the section, under its lock.
int32_t GetPropertySetCount(const CPropertySection &section);

// Up to n integers separated by blanks from the value of the key; how many
// were read (0 when the key is missing or does not start with a number).
int32_t ReadPropertyIntegers(const CPropertySet &set, const std::string &key, int32_t *out, int32_t n);

// Values read from the file are only trusted within these ranges.
int32_t ClampPropertyValue(int32_t value, int32_t low, int32_t high);
constexpr int32_t ZEXPORT_EXPONENT_MAX = 11;
constexpr int32_t ZEXPORT_SIZE_METHOD_MAX = 3;
constexpr int32_t ZEXPORT_IMAGE_KIND_MAX = 2;
constexpr int32_t ZEXPORT_QUALITY_MIN = 1;
constexpr int32_t ZEXPORT_QUALITY_MAX = 100;
constexpr int32_t ZEXPORT_COLOUR_MAX = 255;
