#pragma once
// The exporter's per-user profile: dialog positions, the preview switch and
// the default author, kept between runs as an INI file in the per-user
// config folder, under the maker's folder and the exporter's title:
// "<config>/Dravik/Solmarinth Exporter v1.0.ini". Sections and keys are the
// profile's own names ("Exporter", "Left", ...). Every call reads the file
// afresh and every write replaces it whole, so the dialog, its threads and a
// second program see one state.

#include <mutex>
#include <string>

class CZentraProfile
{
  public:
    // The file lives at the given path; empty takes the per-user default.
    explicit CZentraProfile(std::string path = std::string());

    // The value, or the default when the file, the section or the key is
    // missing or the text is not an integer.
    int GetProfileInt(const char *section, const char *key, int defaultValue) const;
    std::string GetProfileString(const char *section, const char *key, const char *defaultValue) const;
    // False when the file cannot be written; the old file then stays.
    bool WriteProfileInt(const char *section, const char *key, int value);
    bool WriteProfileString(const char *section, const char *key, const char *value);

    const std::string &GetPath() const { return FPath; }

    // The per-user default path.
    static std::string DefaultPath();

  private:
    bool Lookup(const char *section, const char *key, std::string &value) const;

    std::string FPath;
    mutable std::mutex FLock;
};

// The maker's folder and the exporter's title, which name the profile.
inline constexpr const char *ZSESSION_PROFILE_MAKER = "Dravik";
inline constexpr const char *ZSESSION_APP_TITLE = "Solmarinth Exporter v1.0";
