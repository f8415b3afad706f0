#pragma once
// Per-object export settings kept between exports in "props.set": sections
// named after objects, holding named sets of key/value texts. Lists keep
// insertion order; names compare exactly. Each section has its own lock,
// and the file one lock around its section list, since the extractor thread
// adds and drops sections while the dialog reads them.
//
// This is the session's own small store, to be replaced by the writer
// core's property file when that lands.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Kinds of sections: which object the name stands for.
enum : long
{
    ZSESSION_SECTION_EXPORT = 0,
    ZSESSION_SECTION_HEADER = 1,
    ZSESSION_SECTION_MATERIAL = 2,
    ZSESSION_SECTION_NODE = 3,
    ZSESSION_SECTION_TEXTURE = 4,
    ZSESSION_SECTION_BACKGROUND = 5,
    ZSESSION_SECTION_SOUND = 6
};

class CPropertyValue
{
  public:
    CPropertyValue(std::string key, std::string value) : FKey(std::move(key)), FValue(std::move(value)) {}
    const std::string &GetKey() const { return FKey; }
    const std::string &GetValue() const { return FValue; }

  private:
    std::string FKey;
    std::string FValue;
};

class CPropertySet
{
  public:
    explicit CPropertySet(std::string name = std::string()) : FName(std::move(name)) {}
    void SetName(const char *text) { FName = text ? text : ""; }
    const std::string &GetName() const { return FName; }
    const CPropertyValue *FindValue(const std::string &key) const;
    // Replaces a value with the same key; the new one goes to the end.
    void AddValue(CPropertyValue *value);
    void AddValue(const std::string &key, const std::string &value)
    {
        AddValue(new CPropertyValue(key, value));
    }
    void RemoveValue(const std::string &key);
    const std::vector<std::unique_ptr<CPropertyValue>> &GetValues() const { return FValues; }

  private:
    std::string FName;
    std::vector<std::unique_ptr<CPropertyValue>> FValues;
};

class CPropertySection
{
  public:
    CPropertySection(std::string name, long kind) : FName(std::move(name)), FKind(kind) {}
    const std::string &GetName() const { return FName; }
    long GetKind() const { return FKind; }
    // The set, or null; the section keeps it.
    CPropertySet *FindSet(const std::string &name) const;
    // Takes the set; replaces a set of the same name.
    void AddSet(CPropertySet *set);
    void RemoveSet(const std::string &name);
    int32_t GetSetCount() const;
    std::string Format() const;

  private:
    friend class CPropertyFile;
    std::string FName;
    long FKind;
    mutable std::recursive_mutex FLock;
    std::vector<std::unique_ptr<CPropertySet>> FSets;
};

class CPropertyFile
{
  public:
    explicit CPropertyFile(std::string path = std::string()) : FPath(std::move(path)) {}
    // Reads the file; a missing file gives no sections.
    bool Load();
    // Writes every section (temporary file, then rename); false when the
    // file cannot be written.
    bool Save() const;
    void Parse(const std::string &text);
    std::string Format() const;

    // The section of that name, whatever its kind.
    CPropertySection *FindSection(const std::string &name) const;
    // Takes the section; a section of the same name is replaced.
    void AddSection(CPropertySection *section);
    // Unlinks the section and hands it back (null when it is not listed).
    std::unique_ptr<CPropertySection> RemoveSection(CPropertySection *section);
    int32_t GetSectionCount() const;
    const std::string &GetPath() const { return FPath; }

  private:
    std::string FPath;
    mutable std::recursive_mutex FLock;
    std::vector<std::unique_ptr<CPropertySection>> FSections;
};
