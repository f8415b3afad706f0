// The property-set file: model, text format, damaged files and saving.

#include "exportstatus.h"
#include "propertyfile.h"

#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {
// A missing file gives the same empty text as an empty one, because inserting no characters merely
// sets the fail bit of the string stream.
std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be read right after the call.
void WriteAll(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The file owns the section. The returned pointer serves for filling it and holds as long as the
// section stays in the file.
CPropertySection *Section(CPropertyFile &file, const char *name, int32_t kind)
{
    return file.AddSection(std::make_unique<CPropertySection>(name, kind));
}

CPropertySet *Set(CPropertySection &section, const char *name)
{
    return section.AddSet(std::make_unique<CPropertySet>(name));
}

// Every section, set and value, in order, as one text.
std::string Dump(const CPropertyFile &file)
{
    // Key and value stand between their own marks, so that blanks at their ends show up in a
    // comparison: kind 2, name A, set S and k=1 give "[2:A]{S}<k|1>".
    std::string out;
    for (const auto &section : file.GetSections()) {
        out += '[' + std::to_string(section->GetKind()) + ':' + section->GetName() + ']';
        section->ForEachSet([&](const CPropertySet &set) {
            out += "{" + set.GetName() + "}";
            for (const CPropertyValue &value : set.GetValues())
                out += "<" + value.Key + "|" + value.Value + ">";
        });
    }
    return out;
}
} // namespace

// The indentation is part of the format: a section starts at the margin, a set after one blank
// and, as a later test shows, a value after two.
TEST(PropertyFile, EmptySetOfABoneIsTwoLines)
{
    CPropertyFile file;
    Set(*Section(file, "Neck", ZEXPORT_SECTION_NODE), "Dummy");
    EXPECT_EQ(file.Format(), "PropertySection=3:Neck\n PropertySet=Dummy\n");
}

TEST(PropertyFile, EverySectionRoundTrips)
{
    SMTempFolder folder;
    const std::string path = folder.File("roundtrip.set");
    CPropertyFile file(path);
    // The loop covers the seven kinds from ZEXPORT_SECTION_EXPORT to ZEXPORT_SECTION_SOUND. With
    // the section of kind -5 added below, eight come back.
    for (int32_t kind = ZEXPORT_SECTION_EXPORT; kind <= ZEXPORT_SECTION_SOUND; ++kind) {
        CPropertySection *section = Section(file, ("Object " + std::to_string(kind)).c_str(), kind);
        CPropertySet *set = Set(*section, "Settings");
        set->AddValue("Size selection", "1 9 10");
        set->AddValue("Image compression", "2 75");
        Set(*section, "Empty");
    }
    // A negative kind, a name that itself starts like a number and a section without sets must all
    // survive the trip through the text.
    Section(file, "-5 kind", -5);
    ASSERT_TRUE(file.Save());
    CPropertyFile back(path);
    ASSERT_TRUE(back.Load());
    EXPECT_EQ(Dump(back), Dump(file));
    EXPECT_EQ(back.GetSections().size(), 8u);
}

TEST(PropertyFile, ParsingTable)
{
    struct Case
    {
        const char *Name;
        const char *Text;
        const char *Parsed;
    };
    // Blanks go from the start of a value line, while those around the equals sign stay: "
    // Shading Type =  4" gives the key "Shading Type " and the value "  4". After "broken" no set
    // is open, so b=2 is lost although it is well formed.
    const Case cases[] = {
        {"leading blanks of a value line go",
         "PropertySection=2:Skin\n PropertySet=Material\n     Shading Type =  4\n",
         "[2:Skin]{Material}<Shading Type |  4>"},
        {"two sections of one name keep the second",
         "PropertySection=2:A\n PropertySet=X\n  k=1\nPropertySection=3:A\n PropertySet=Y\n  k=2\n",
         "[3:A]{Y}<k|2>"},
        {"CR LF line ends", "PropertySection=4:T\r\n PropertySet=Texture\r\n  Size selection=0 11 11\r\n",
         "[4:T]{Texture}<Size selection|0 11 11>"},
        {"a last line without line feed",
         "PropertySection=4:T\n PropertySet=Texture\n  Image compression=2 50",
         "[4:T]{Texture}<Image compression|2 50>"},
        {"text before the first section is skipped",
         "junk\nmore=junk\nPropertySection=1:H\n PropertySet=Header\n", "[1:H]{Header}"},
        {"a line without = ends the set",
         "PropertySection=5:B\n PropertySet=Background\n  a=1\n  broken\n  b=2\n", "[5:B]{Background}<a|1>"},
        {"a section without colon ends the parse", "PropertySection=2:A\nPropertySection=7\n", "[2:A]"},
        {"a damaged kind reads as far as it is a number", "PropertySection=x3:A\n", "[0:A]"},
        {"equal keys and sets replace",
         "PropertySection=2:A\n PropertySet=S\n  k=1\n  j=2\n  k=3\n PropertySet=S\n  z=9\n",
         "[2:A]{S}<z|9>"},
        {"nothing at all", "", ""},
    };
    for (const Case &c : cases) {
        CPropertyFile file;
        file.Parse(c.Text);
        EXPECT_EQ(Dump(file), c.Parsed) << c.Name;
    }
}

TEST(PropertyFile, LineBreaksInNamesBecomeBlanks)
{
    CPropertyFile file;
    // Each line break character becomes a blank of its own, so "Set\r\nname" gets two. A break
    // left in a name would split its line and damage the text for the parser.
    CPropertySet *set = Set(*Section(file, "Two\nlines\r", 2), "Set\r\nname");
    set->AddValue("key\n", "value\nmore");
    // A value without a key and one without text are both accepted here, but Format leaves them
    // out.
    set->AddValue("", "no key");
    set->AddValue("no value", "");
    const std::string text = file.Format();
    EXPECT_EQ(text, "PropertySection=2:Two lines \n PropertySet=Set  name\n  key =value more\n");
    CPropertyFile back;
    back.Parse(text);
    EXPECT_EQ(Dump(back), "[2:Two lines ]{Set  name}<key |value more>");
}

TEST(PropertyFile, ModelOperations)
{
    CPropertyFile file;
    CPropertySection *a = Section(file, "A", 2);
    Section(file, "B", 3);
    EXPECT_EQ(file.FindSection("A"), a);
    EXPECT_EQ(file.FindSection("a"), nullptr);
    // The section moves out to the caller. It stays alive in taken, so the same pointer can be
    // passed again below and is then simply not found.
    std::unique_ptr<CPropertySection> taken = file.RemoveSection(a);
    EXPECT_EQ(taken.get(), a);
    EXPECT_EQ(file.RemoveSection(a), nullptr);
    EXPECT_EQ(file.FindSection("A"), nullptr);
    CPropertySet *set = Set(*taken, "S");
    EXPECT_EQ(taken->FindSet("S"), set);
    set->AddValue("k", "1");
    set->AddValue("j", "2");
    // An equal key drops the old value and puts the new one at the end: k, j becomes j, k with
    // k=3, hence the check at index 1.
    set->AddValue("k", "3");
    ASSERT_EQ(set->GetValues().size(), 2u);
    EXPECT_EQ(set->GetValues()[1].Key, "k");
    EXPECT_EQ(set->FindValue("k")->Value, "3");
    EXPECT_TRUE(set->RemoveValue("k"));
    EXPECT_EQ(set->FindValue("k"), nullptr);
    EXPECT_TRUE(taken->RemoveSet("S"));
    EXPECT_EQ(taken->FindSet("S"), nullptr);
}

TEST(PropertyFile, DamagedValuesAreClampedByTheirReaders)
{
    CPropertyFile file;
    file.Parse("PropertySection=4:T\n PropertySet=Texture\n  Size selection=-7 99 x\n  Image compression=9 "
               "100000000000\n  Color=300 -1 128\n  Double Sided=\n");
    CPropertySet *set = file.FindSection("T")->FindSet("Texture");
    ASSERT_NE(set, nullptr);
    int32_t v[3] = {};
    // The reader stops at "x" and answers how many numbers it got, here 2 of the 3 asked for. It
    // does not limit them to a range; -7 and 99 come through as written and the caller clamps
    // them.
    ASSERT_EQ(ReadPropertyIntegers(*set, "Size selection", v, 3), 2);
    EXPECT_EQ(ClampPropertyValue(v[0], 0, ZEXPORT_SIZE_METHOD_MAX), 0);
    EXPECT_EQ(ClampPropertyValue(v[1], 0, ZEXPORT_EXPONENT_MAX), 11);
    ASSERT_EQ(ReadPropertyIntegers(*set, "Image compression", v, 2), 2);
    EXPECT_EQ(v[1], INT32_MAX) << "saturates";
    EXPECT_EQ(ClampPropertyValue(v[0], 0, ZEXPORT_IMAGE_KIND_MAX), 2);
    // 100000000000 does not fit 32 bits. It stops at INT32_MAX instead of wrapping around, so the
    // clamp ends at the upper bound of 100 and not at the lower one.
    EXPECT_EQ(ClampPropertyValue(v[1], ZEXPORT_QUALITY_MIN, ZEXPORT_QUALITY_MAX), 100);
    ASSERT_EQ(ReadPropertyIntegers(*set, "Color", v, 3), 3);
    EXPECT_EQ(ClampPropertyValue(v[0], 0, ZEXPORT_COLOUR_MAX), 255);
    EXPECT_EQ(ClampPropertyValue(v[1], 0, ZEXPORT_COLOUR_MAX), 0);
    // An empty value and a missing key both count as zero numbers read, so a caller keeps its
    // default in either case.
    EXPECT_EQ(ReadPropertyIntegers(*set, "Double Sided", v, 1), 0);
    EXPECT_EQ(ReadPropertyIntegers(*set, "Missing", v, 1), 0);
}

TEST(PropertyFile, MissingFileGivesNothingUnwritableFileSaysSo)
{
    SMTempFolder folder;
    CPropertyFile missing(folder.File("no-such-props.set"));
    EXPECT_FALSE(missing.Load());
    EXPECT_TRUE(missing.GetSections().empty());

    // A plain file where the folder should be.
    const std::string blocker = folder.File("props-blocker");
    WriteAll(blocker, "x");
    // A path that leads through a plain file cannot be opened whatever rights the user has, which
    // a folder without write permission would not ensure.
    CPropertyFile file(blocker + "/props.set");
    Section(file, "A", 1);
    std::string status;
    CExportStatusHandler old = SetExportStatusHandler([&](const std::string &text) { status = text; });
    EXPECT_FALSE(file.Save());
    // The handler is shared beyond this test and captures the local status by reference, so the
    // former one has to be back before status goes out of scope.
    SetExportStatusHandler(old);
    EXPECT_NE(status.find("props.set"), std::string::npos);
    EXPECT_EQ(ReadAll(blocker), "x");
}

TEST(PropertyFile, ADeviceIsRefusedAtOnce)
{
    SMTempFolder folder;
    // The device has no end of file, so reading it to the end would not return. The link shows
    // that the kind of file is judged behind the link and not by its name.
    SMTimeLimit limit("reading the property file from a device", 60);
    std::filesystem::create_symlink("/dev/zero", folder.File("props.set"));
    for (const std::string &path : {std::string("/dev/zero"), folder.File("props.set")}) {
        CPropertyFile file(path);
        EXPECT_FALSE(file.Load()) << path;
        EXPECT_TRUE(file.GetSections().empty()) << path;
    }
}

TEST(PropertyFile, ANamedPipeIsNeitherReadNorWritten)
{
    SMTempFolder folder;
    const std::string pipe = folder.File("props.set");
    ASSERT_TRUE(SMMakeNamedPipe(pipe));
    CPropertyFile file(pipe);
    // Opening a pipe that has no writer normally blocks, so Load has to find out what the path is
    // before it opens it for reading.
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] { EXPECT_FALSE(file.Load()); }));
    EXPECT_TRUE(file.GetSections().empty());
    Section(file, "A", 1);
    std::string status;
    CExportStatusHandler old = SetExportStatusHandler([&](const std::string &text) { status = text; });
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] { EXPECT_FALSE(file.Save()); }));
    SetExportStatusHandler(old);
    EXPECT_EQ(status, "Cannot write the property file " + pipe);
}

TEST(PropertyFile, LivesInTheConfigFolder)
{
    const std::string home = ::testing::TempDir() + "props-config";
    const char *old = std::getenv("XDG_CONFIG_HOME");
    // The old value is copied because setenv may invalidate the text that getenv pointed to.
    // Afterwards old only tells whether the variable was set at all.
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    EXPECT_EQ(DefaultPropertyFilePath(), home + "/smorvanta/props.set");
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}
