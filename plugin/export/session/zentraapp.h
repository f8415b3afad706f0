#pragma once
// The plug-in's application object: the registries of property pages,
// object converters and extractors (filled by static registrars when the
// library loads), the open export dialog that receives status texts, the
// version and the profile. What belongs to one export travels in its
// export context (exportcontext.h), not here.

#include "zentraprofile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CObjectConverter;
class CSoundExtractorBase;
class CTextureExtractorBase;
class CZentraProperties;

// Whoever shows status texts: the open export dialog.
class CZentraStatusTarget
{
  public:
    virtual ~CZentraStatusTarget() = default;
    virtual void ShowStatus(const std::string &text) = 0;
};

// An append-only list of factories, in registration order. Registrars are
// static objects of the library; the lists are function-local statics so
// that registration does not depend on the order in which the library's
// units start.
template <class T> class CFactoryRegistry
{
  public:
    using Factory = T *(*)();
    void Register(Factory factory) { FFactories.push_back(factory); }
    const std::vector<Factory> &Get() const { return FFactories; }

  private:
    std::vector<Factory> FFactories;
};

CFactoryRegistry<CZentraProperties> &PageRegistry();
CFactoryRegistry<CObjectConverter> &ConverterRegistry();
CFactoryRegistry<CTextureExtractorBase> &TextureExtractorRegistry();
CFactoryRegistry<CSoundExtractorBase> &SoundExtractorRegistry();

template <class TBase, class TDerived> struct CRegistrar
{
    explicit CRegistrar(CFactoryRegistry<TBase> &registry)
    {
        registry.Register([]() -> TBase * { return new TDerived(); });
    }
};

// The export's lower-case extension and the description file dialogs show.
inline constexpr const char *ZSESSION_EXTENSION = ".zo";
inline constexpr const char *ZSESSION_DESCRIPTION = "Zentra Files";

// The exporter object that the plug-in's entry points stand for; it holds
// no data of its own.
class CZentraExportPlugIn
{
  public:
    virtual ~CZentraExportPlugIn() = default;
};

// The single plug-in factory slot; the library registers the one that makes
// a CZentraExportPlugIn. Null: none registered.
using CExportPlugInFactory = CZentraExportPlugIn *(*)();
void SetExportPlugInFactory(CExportPlugInFactory factory);
CExportPlugInFactory GetExportPlugInFactory();

class CZentraApp
{
  public:
    CZentraApp();
    ~CZentraApp();
    CZentraApp(const CZentraApp &) = delete;
    CZentraApp &operator=(const CZentraApp &) = delete;

    // Starts the preview renderer, makes the plug-in object with the
    // registered factory (false, with nothing started, when it makes none)
    // and creates one instance of every registered page, converter and
    // extractor, in registration order. Safe to call again: a started
    // object stays as it is.
    bool InitInstance();
    void ExitInstance();
    bool IsStarted() const { return FStarted; }
    CZentraExportPlugIn *GetPlugIn() const { return FPlugIn.get(); }

    // Formats printf-style and hands the text to the open dialog; nothing
    // happens while no dialog is open. Texts of any length are kept whole.
    void SetStatus(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void SetDialog(CZentraStatusTarget *dialog);
    CZentraStatusTarget *GetDialog() const;

    // Registries' instances.
    int32_t GetPageCount() const { return static_cast<int32_t>(FPages.size()); }
    CZentraProperties *GetPage(int32_t index) const;
    CZentraProperties *FindPage(uint32_t tag) const;
    int32_t GetConverterCount() const { return static_cast<int32_t>(FConverters.size()); }
    CObjectConverter *GetConverter(int32_t index) const;
    CObjectConverter *FindConverter(uint32_t tag) const;
    int32_t GetTextureExtractorCount() const { return static_cast<int32_t>(FTextureExtractors.size()); }
    CTextureExtractorBase *GetTextureExtractor(int32_t index) const;
    int32_t GetSoundExtractorCount() const { return static_cast<int32_t>(FSoundExtractors.size()); }
    CSoundExtractorBase *GetSoundExtractor(int32_t index) const;

    // Version: major, minor, release, build; shown as "%d.%d.%d.%d". The
    // build's version to begin with.
    const int32_t *GetVersion() const { return FVersion; }
    std::string GetVersionText() const;
    void SetVersion(int32_t major, int32_t minor, int32_t release, int32_t build);

    CZentraProfile &GetProfile() { return *FProfile; }
    // Tests point the profile elsewhere.
    void SetProfilePath(const std::string &path);

    // A speech sound the export converts is told about once per session:
    // true the first time only. A test starts a new session with
    // ResetSessionNotices.
    bool TakeSpeechNotice() { return !FSpeechNoticeTaken.exchange(true); }
    void ResetSessionNotices() { FSpeechNoticeTaken = false; }

  private:
    bool FStarted = false;
    std::unique_ptr<CZentraExportPlugIn> FPlugIn;
    mutable std::mutex FDialogLock;
    CZentraStatusTarget *FDialog = nullptr;
    std::vector<std::unique_ptr<CZentraProperties>> FPages;
    std::vector<std::unique_ptr<CObjectConverter>> FConverters;
    std::vector<std::unique_ptr<CTextureExtractorBase>> FTextureExtractors;
    std::vector<std::unique_ptr<CSoundExtractorBase>> FSoundExtractors;
    int32_t FVersion[4] = {0, 0, 0, 0};
    std::unique_ptr<CZentraProfile> FProfile;
    std::atomic<bool> FSpeechNoticeTaken{false};
};

// The one application object of the library.
CZentraApp &ZentraApp();
