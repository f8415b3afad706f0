/*
 * Runs the plug-in's application object from start to shutdown. The registries supply factories,
 * InitInstance turns them into live pages, converters and extractors owned by the application, and
 * the lookups by index or tag hand out plain pointers that end when ExitInstance clears the lists.
 * FStarted ties both ends together: it stops a second start and tells shutdown whether the
 * renderer and the status handler are in place. Status texts pass through one dialog pointer
 * guarded by a mutex.
 */
#include "zentraapp.h"

#include "exportstatus.h"
#include "rendersystem.h"
#include "sceneconversion.h"
#include "worldcontainer.h"
#include "zentrapages.h"
#include "zentraproperties.h"

#include <cstdarg>
#include <cstdio>
#include <new>

// Each registry is filled with the built-in classes the first time it is
// asked for. The module starts the application from its load-time
// constructor, which may run before this file's namespace-scope objects are
// built, so registration must not rest on static initialisation order.
CFactoryRegistry<CZentraProperties> &PageRegistry()
{
    // The order of the registrars fixes the page order: instances are created in it, GetPage
    // counts in it, and FindPage returns the earliest page with a tag. The registrars are
    // temporaries that only leave a function pointer in the list.
    static CFactoryRegistry<CZentraProperties> registry = [] {
        CFactoryRegistry<CZentraProperties> r;
        CRegistrar<CZentraProperties, CZentraBackgroundProperties>{r};
        CRegistrar<CZentraProperties, CZentraEmptyProperties>{r};
        CRegistrar<CZentraProperties, CZentraHeaderProperties>{r};
        CRegistrar<CZentraProperties, CZentraMaterialProperties>{r};
        CRegistrar<CZentraProperties, CZentraMeshProperties>{r};
        CRegistrar<CZentraProperties, CZentraNodeProperties>{r};
        CRegistrar<CZentraProperties, CZentraSoundProperties>{r};
        CRegistrar<CZentraProperties, CZentraTextureProperties>{r};
        CRegistrar<CZentraProperties, CZentraBoneProperties>{r};
        return r;
    }();
    return registry;
}

CFactoryRegistry<CObjectConverter> &ConverterRegistry()
{
    static CFactoryRegistry<CObjectConverter> registry = [] {
        CFactoryRegistry<CObjectConverter> r;
        CRegistrar<CObjectConverter, CMeshConverter>{r};
        CRegistrar<CObjectConverter, CNodeConverter>{r};
        CRegistrar<CObjectConverter, CBoneConverter>{r};
        return r;
    }();
    return registry;
}

CFactoryRegistry<CTextureExtractorBase> &TextureExtractorRegistry()
{
    static CFactoryRegistry<CTextureExtractorBase> registry = [] {
        CFactoryRegistry<CTextureExtractorBase> r;
        CRegistrar<CTextureExtractorBase, CTextureExtractor>{r};
        return r;
    }();
    return registry;
}

CFactoryRegistry<CSoundExtractorBase> &SoundExtractorRegistry()
{
    static CFactoryRegistry<CSoundExtractorBase> registry = [] {
        CFactoryRegistry<CSoundExtractorBase> r;
        CRegistrar<CSoundExtractorBase, CSoundExtractor>{r};
        return r;
    }();
    return registry;
}

namespace {

// The nothrow form yields null when memory runs out, so InitInstance can report failure instead of
// letting an exception escape.
CZentraExportPlugIn *MakeExportPlugIn()
{
    return new (std::nothrow) CZentraExportPlugIn;
}

CExportPlugInFactory &PlugInFactorySlot()
{
    static CExportPlugInFactory factory = MakeExportPlugIn;
    return factory;
}

// Appends without clearing, so the target list must be empty beforehand; ExitInstance sees to that
// between two starts. A factory that returns null is skipped, which can leave the list shorter
// than the registry.
template <class T>
void CreateInstances(const CFactoryRegistry<T> &registry, std::vector<std::unique_ptr<T>> &out)
{
    for (auto factory : registry.Get()) {
        if (T *instance = factory())
            out.emplace_back(instance);
    }
}

} // namespace

// Takes effect at the next InitInstance that really starts. Null is allowed and makes the start go
// on without a plug-in object.
void SetExportPlugInFactory(CExportPlugInFactory factory)
{
    PlugInFactorySlot() = factory;
}

CExportPlugInFactory GetExportPlugInFactory()
{
    return PlugInFactorySlot();
}

#ifndef ZSESSION_BUILD_VERSION
#define ZSESSION_BUILD_VERSION "0.0.0.0"
#endif

CZentraApp::CZentraApp() : FProfile(std::make_unique<CZentraProfile>())
{
    // The build's version ("major.minor[.release[.build]]"); missing parts are 0.
    int32_t parts[4] = {0, 0, 0, 0};
    // Scanning stops at the first part that does not match, and the remaining zeros stand: "2.5"
    // becomes 2.5.0.0.
    std::sscanf(ZSESSION_BUILD_VERSION, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
    SetVersion(parts[0], parts[1], parts[2], parts[3]);
}

CZentraApp::~CZentraApp()
{
    ExitInstance();
}

bool CZentraApp::InitInstance()
{
    if (FStarted)
        return true;
    // The preview renderer: meshes take their renderers from its system
    // object from the first world on.
    InstallRenderSystem();
    GetRenderSystem().Init();
    // An empty slot and a factory that returns null differ: the first skips this step, the second
    // undoes the renderer start and fails. FStarted is still false then, so a later call tries
    // again.
    if (CExportPlugInFactory factory = GetExportPlugInFactory()) {
        FPlugIn.reset(factory());
        // Without its plug-in object the library must not start.
        if (!FPlugIn) {
            GetRenderSystem().Shutdown();
            return false;
        }
    }
    // The world's node classes, for whoever reads a world back.
    RegisterWorldClasses();
    CreateInstances(PageRegistry(), FPages);
    for (auto &page : FPages)
        page->ResetSelection();
    CreateInstances(ConverterRegistry(), FConverters);
    CreateInstances(TextureExtractorRegistry(), FTextureExtractors);
    CreateInstances(SoundExtractorRegistry(), FSoundExtractors);
    // The writer's texts reach the open dialog like every other.
    SetExportStatusHandler([](const std::string &text) { ZentraApp().SetStatus("%s", text.c_str()); });
    // Set last, so that ExitInstance after a failed start does not shut down the renderer a second
    // time.
    FStarted = true;
    return true;
}

void CZentraApp::ExitInstance()
{
    if (FStarted)
        SetExportStatusHandler(CExportStatusHandler());
    // The objects go in the reverse order of their creation, and the renderer is shut down only
    // after they are gone.
    FSoundExtractors.clear();
    FTextureExtractors.clear();
    FConverters.clear();
    FPages.clear();
    FPlugIn.reset();
    if (FStarted)
        GetRenderSystem().Shutdown();
    FStarted = false;
}

void CZentraApp::SetStatus(const char *format, ...)
{
    // Held until ShowStatus returns, so SetDialog(nullptr) waits for a text in progress before the
    // dialog goes away. ShowStatus must not call back into SetStatus, SetDialog or GetDialog on
    // the same thread: the mutex is not recursive.
    std::lock_guard<std::mutex> guard(FDialogLock);
    if (!FDialog || !format)
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures and uses up the copy; the second needs the untouched args. For
    // "abc" it returns 3, the buffer gets 4 for the terminator and is cut back to 3. A formatting
    // error gives an empty text.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    FDialog->ShowStatus(text);
}

void CZentraApp::SetDialog(CZentraStatusTarget *dialog)
{
    std::lock_guard<std::mutex> guard(FDialogLock);
    FDialog = dialog;
}

CZentraStatusTarget *CZentraApp::GetDialog() const
{
    std::lock_guard<std::mutex> guard(FDialogLock);
    return FDialog;
}

CZentraProperties *CZentraApp::GetPage(int32_t index) const
{
    return index >= 0 && index < GetPageCount() ? FPages[static_cast<size_t>(index)].get() : nullptr;
}

CZentraProperties *CZentraApp::FindPage(uint32_t tag) const
{
    for (const auto &page : FPages) {
        if (page->GetTag() == tag)
            return page.get();
    }
    return nullptr;
}

CObjectConverter *CZentraApp::GetConverter(int32_t index) const
{
    return index >= 0 && index < GetConverterCount() ? FConverters[static_cast<size_t>(index)].get()
                                                     : nullptr;
}

CObjectConverter *CZentraApp::FindConverter(uint32_t tag) const
{
    for (const auto &converter : FConverters) {
        if (converter->GetTag() == tag)
            return converter.get();
    }
    return nullptr;
}

CTextureExtractorBase *CZentraApp::GetTextureExtractor(int32_t index) const
{
    return index >= 0 && index < GetTextureExtractorCount()
               ? FTextureExtractors[static_cast<size_t>(index)].get()
               : nullptr;
}

CSoundExtractorBase *CZentraApp::GetSoundExtractor(int32_t index) const
{
    return index >= 0 && index < GetSoundExtractorCount() ? FSoundExtractors[static_cast<size_t>(index)].get()
                                                          : nullptr;
}

std::string CZentraApp::GetVersionText() const
{
    // Four 32-bit numbers of at most 11 characters, three dots and the terminator need 48 bytes,
    // so nothing is cut.
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", FVersion[0], FVersion[1], FVersion[2], FVersion[3]);
    return text;
}

void CZentraApp::SetVersion(int32_t major, int32_t minor, int32_t release, int32_t build)
{
    FVersion[0] = major;
    FVersion[1] = minor;
    FVersion[2] = release;
    FVersion[3] = build;
}

void CZentraApp::SetProfilePath(const std::string &path)
{
    // Destroys the previous profile; a reference taken earlier from GetProfile must not be used
    // afterwards.
    FProfile = std::make_unique<CZentraProfile>(path);
}

CZentraApp &ZentraApp()
{
    static CZentraApp app;
    return app;
}
