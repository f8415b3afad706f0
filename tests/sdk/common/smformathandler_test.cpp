/*
 * Checks the registry that picks a file handler by name or by content and passes loads and saves
 * on to it. Test handlers write each call into a shared log, with the stream position where it
 * matters, so a test can tell which handler was asked, in what order and from where. The registry
 * deletes the handlers it accepted, so they are made with new, and the log is declared before the
 * registry because their destructors still write to it. Names are matched by extension and
 * capability bits; streams are offered to handlers that can identify them.
 */
#include "smfilehandler.h"
#include "smformathandler.h"
#include "smmemorystream.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace {

// Lives outside the handlers so that the calls and the number of deletions can still be read after
// the registry has deleted them.
struct Log
{
    std::vector<std::string> Calls;
    int Deleted = 0;
};

class TestHandler : public SMFileHandler
{
  public:
    // By default a handler can do everything the tests ask and recognises any input; a test
    // narrows the bits or sets the identify answer to steer the choice.
    TestHandler(Log &log, std::string description, std::vector<const char *> extensions,
                uint32_t capabilities = SMCAP_IDENTIFY | SMCAP_LOAD | SMCAP_SAVE | SMCAP_STREAM,
                int identify = SM_OK)
        : FLog(log), FDescription(std::move(description)), FExtensions(std::move(extensions)),
          FCapabilities(capabilities), FIdentify(identify)
    {
    }
    ~TestHandler() override { ++FLog.Deleted; }
    int32_t GetExtensionCount() override { return static_cast<int32_t>(FExtensions.size()); }
    // The index is not checked, so it has to stay below GetExtensionCount.
    const char *GetExtension(int32_t index) override { return FExtensions[static_cast<size_t>(index)]; }
    const char *GetDescription() override { return FDescription.c_str(); }
    uint32_t GetCapabilities() override { return FCapabilities; }
    int IdentifyStream(SMStream *stream) override
    {
        // Records the position before anything is read, which shows whether the registry rewound
        // the stream for this handler.
        FLog.Calls.push_back(FDescription + " identify at " + std::to_string(stream->GetPosition()));
        return FIdentify;
    }
    int IdentifyFile(const char *) override
    {
        FLog.Calls.push_back(FDescription + " identify file");
        return FIdentify;
    }
    int LoadFromStream(SMStream *stream, void *) override
    {
        FLog.Calls.push_back(FDescription + " load at " + std::to_string(stream->GetPosition()));
        return SM_OK;
    }
    int LoadFromFile(const char *name, void *) override
    {
        if (FThrow)
            throw std::bad_alloc();
        FLog.Calls.push_back(FDescription + " load " + name);
        return SM_OK;
    }
    int SaveToFile(const char *name, void *) override
    {
        FLog.Calls.push_back(FDescription + " save " + name);
        return SM_OK;
    }
    // A reference, so the log must outlive the handler.
    Log &FLog;
    std::string FDescription;
    std::vector<const char *> FExtensions;
    uint32_t FCapabilities;
    int FIdentify;
    bool FThrow = false;
};

std::vector<std::string> Descriptions(const SMFormatHandler &registry)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < registry.GetHandlerCount(); ++i)
        names.push_back(registry.GetHandler(i)->GetDescription());
    return names;
}

} // namespace

TEST(FormatHandler, KeepsHandlersSortedAndOwnsThem)
{
    Log log;
    // A handler without extensions is refused and stays the caller's. It lives on the stack, so
    // the registry must not delete it; it is still alive at the last check and is not among the 4
    // deletions.
    TestHandler noExtensions(log, "None", {});
    {
        SMFormatHandler registry;
        EXPECT_FALSE(registry.RegisterHandler(nullptr));
        EXPECT_FALSE(registry.RegisterHandler(&noExtensions));
        EXPECT_EQ(registry.GetHandlerCount(), 0);
        // Registered out of order and with one name twice: the list must come out sorted and keep
        // both.
        for (const char *name : {"Zeta", "Alpha", "Mid", "Alpha"})
            EXPECT_TRUE(registry.RegisterHandler(new TestHandler(log, name, {".x"})));
        EXPECT_EQ(Descriptions(registry), (std::vector<std::string>{"Alpha", "Alpha", "Mid", "Zeta"}));
        // Four handlers have indexes 0 to 3, so 4 is the first one out of range.
        EXPECT_EQ(registry.GetHandler(4), nullptr);
        EXPECT_EQ(log.Deleted, 0);
    }
    EXPECT_EQ(log.Deleted, 4);
}

TEST(FormatHandler, FindsByExtensionAnywhereInTheLowerCasedName)
{
    Log log;
    SMFormatHandler registry;
    auto *sol =
        new TestHandler(log, "Solmarinth SOL Files", {".sol"}, SMCAP_LOAD | SMCAP_SAVE | SMCAP_STREAM);
    // The searched name is lower-cased but the extension is not, so ".UPP" matches neither "x.UPP"
    // nor "x.upp".
    auto *upper = new TestHandler(log, "Upper", {".UPP"});
    auto *saveOnly = new TestHandler(log, "Zentra Files", {".zo"}, SMCAP_SAVE);
    registry.RegisterHandler(sol);
    registry.RegisterHandler(upper);
    registry.RegisterHandler(saveOnly);

    EXPECT_EQ(registry.FindHandler("HEAD.SOL", SMCAP_LOAD), sol);
    // The extension may stand anywhere in the name, so ".sol" is found before ".bak".
    EXPECT_EQ(registry.FindHandler("head.sol.bak", SMCAP_LOAD), sol);
    EXPECT_EQ(registry.FindHandler("x.UPP", 0), nullptr);
    EXPECT_EQ(registry.FindHandler("x.upp", 0), nullptr);
    // The extension fits but the handler lacks the load bit, so it is passed over.
    EXPECT_EQ(registry.FindHandler("out.zo", SMCAP_LOAD), nullptr);
    EXPECT_EQ(registry.FindHandler("out.zo", SMCAP_SAVE), saveOnly);
    // The cast chooses the overload for names, since a bare null could also mean a stream.
    EXPECT_EQ(registry.FindHandler(static_cast<const char *>(nullptr), 0u), nullptr);

    EXPECT_EQ(registry.LoadFromFile("head.sol", nullptr), SM_OK);
    EXPECT_EQ(registry.SaveToFile("out.zo", nullptr), SM_OK);
    EXPECT_EQ(log.Calls,
              (std::vector<std::string>{"Solmarinth SOL Files load head.sol", "Zentra Files save out.zo"}));
    log.Calls.clear();
    EXPECT_EQ(registry.LoadFromFile("picture.png", nullptr), SM_ERROR_NOT_RECOGNISED);
    EXPECT_EQ(registry.SaveToFile("picture.png", nullptr), SM_ERROR_NOT_RECOGNISED);
    EXPECT_TRUE(log.Calls.empty());
}

TEST(FormatHandler, ExceptionDuringLoadIsAnOpenError)
{
    Log log;
    SMFormatHandler registry;
    auto *handler = new TestHandler(log, "Thrower", {".t"});
    handler->FThrow = true;
    registry.RegisterHandler(handler);
    // The exception must not leave the registry; it comes back as a result code.
    EXPECT_EQ(registry.LoadFromFile("a.t", nullptr), SM_ERROR_OPEN);
}

TEST(FormatHandler, IdentificationPrefersSuccessOverCannotTell)
{
    struct Case
    {
        int A;
        int B;
        const char *Expected;
    };
    // Success wins over SM_ERROR_IDENTIFICATION, which means "cannot tell", and that wins over the
    // other errors. The first handler is taken among equals: two successes give A, while a read
    // error in A and "cannot tell" in B give B.
    const Case cases[] = {
        {SM_ERROR_IDENTIFICATION, SM_OK, "B"},
        {SM_ERROR_IDENTIFICATION, SM_ERROR_NOT_RECOGNISED, "A"},
        {SM_OK, SM_OK, "A"},
        {SM_ERROR_NOT_RECOGNISED, SM_ERROR_NOT_RECOGNISED, nullptr},
        {SM_ERROR_READ, SM_ERROR_IDENTIFICATION, "B"},
    };
    for (const Case &c : cases) {
        Log log;
        SMFormatHandler registry;
        registry.RegisterHandler(new TestHandler(log, "A", {".a"}, 15, c.A));
        registry.RegisterHandler(new TestHandler(log, "B", {".b"}, 15, c.B));
        SMMemoryStream stream;
        stream.Write("data", 4);
        // Moved off the start on purpose, so that "at 0" in the log proves a rewind.
        stream.SetPosition(3);
        SMFileHandler *found = registry.FindHandler(&stream);
        if (c.Expected == nullptr) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(registry.LoadFromStream(&stream, nullptr), SM_ERROR_NOT_RECOGNISED);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->GetDescription(), c.Expected);
            // Loading from a stream identifies again, so the log is emptied first and its last
            // entry must be the load, back at position 0.
            log.Calls.clear();
            EXPECT_EQ(registry.LoadFromStream(&stream, nullptr), SM_OK);
            EXPECT_EQ(log.Calls.back(), std::string(c.Expected) + " load at 0");
        }
        // Every handler asked saw the stream from its start.
        for (const std::string &call : log.Calls) {
            if (call.find("identify") != std::string::npos) {
                EXPECT_NE(call.find("at 0"), std::string::npos) << call;
            }
        }
        // Comes after the loop because it logs "identify file" entries, which hold no position and
        // would fail the check there. The two sides must differ: in the fourth case "none found"
        // is true and "one expected" is false.
        EXPECT_NE(registry.FindHandler(nullptr, "x.a") == nullptr, c.Expected != nullptr);
    }
}

TEST(FormatHandler, IdentificationNeedsTheRightBits)
{
    Log log;
    SMFormatHandler empty;
    SMMemoryStream stream;
    stream.Write("x", 1);
    EXPECT_EQ(empty.FindHandler(&stream), nullptr);

    SMFormatHandler registry;
    // Identify without streams: asked only for files.
    auto *fileOnly = new TestHandler(log, "FileOnly", {".f"}, SMCAP_IDENTIFY | SMCAP_LOAD);
    auto *noIdentify = new TestHandler(log, "NoIdentify", {".n"}, SMCAP_LOAD | SMCAP_STREAM);
    registry.RegisterHandler(fileOnly);
    registry.RegisterHandler(noIdentify);
    // One handler lacks the stream bit and the other the identify bit, so neither may be asked.
    // The log at the end confirms this with a single entry, from the search by file name.
    EXPECT_EQ(registry.FindHandler(&stream), nullptr);
    EXPECT_EQ(registry.FindHandler(nullptr, "x.f"), fileOnly);
    EXPECT_EQ(registry.FindHandler(static_cast<SMStream *>(nullptr)), nullptr);
    EXPECT_EQ(log.Calls, (std::vector<std::string>{"FileOnly identify file"}));
}

TEST(FormatHandler, FilterText)
{
    Log log;
    SMFormatHandler registry;
    // With no handlers the pattern between the first two bars is simply empty; the text keeps its
    // pairs of label and pattern.
    EXPECT_STREQ(registry.GetFilter().c_str(), "Supported Formats||All Files (*.*)|*.*");
    registry.RegisterHandler(new TestHandler(log, "Beta Files", {".bbb", ".bb2"}));
    registry.RegisterHandler(new TestHandler(log, "Alpha Files", {".aaa"}));
    registry.RegisterHandler(new TestHandler(log, "Save Only", {".sss"}, SMCAP_SAVE));
    // Follows the sorted order, not that of registration, and leaves out the handler that can only
    // save.
    EXPECT_STREQ(registry.GetAllPatterns().c_str(), "*.aaa;*.bbb;*.bb2");
    EXPECT_STREQ(registry.GetFilter().c_str(),
                 "Supported Formats|*.aaa;*.bbb;*.bb2|Alpha Files (*.aaa)|*.aaa|"
                 "Beta Files (*.bbb;*.bb2)|*.bbb;*.bb2|All Files (*.*)|*.*");
}
