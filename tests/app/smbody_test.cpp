/*
 * Checks the set of body parts: its text format, its binary stream, its copies and the perimeters
 * of its parts. A body refers to a mesh it does not own, and vertex indices in both formats must
 * exist in that mesh. Text may name a parent before that part appears, while the stream stores
 * parts nested, roots first. Loading is all or nothing: after a refusal the body still holds its
 * earlier parts. The tests share one text of two parts and compare bodies by their saved bytes.
 */
#include "smbody.h"

#include "smcache.h"
#include "smmemorystream.h"
#include "smpolygonmesh.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A mesh of count vertices at (i, 2i, 3i).
struct TestMesh
{
    // Each coordinate follows from the index, so a position found in a test tells which vertex it
    // came from: (8, 16, 24) is vertex 8.
    explicit TestMesh(int count) : Mesh(nullptr)
    {
        for (int i = 0; i < count; i++)
            Mesh.AddVertex(SMVector3(static_cast<float>(i), 2.0f * i, 3.0f * i));
    }
    SMPolygonMesh Mesh;
};

class BodyText : public ::testing::Test
{
  protected:
    // Goes through a real file, since the loader takes a path. Each call overwrites the same file,
    // so a test can load several texts in turn.
    bool Load(SMBody &body, const std::string &text, SMString *error = nullptr)
    {
        std::string path = Folder.File("body.txt");
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the loader opens it.
        std::ofstream(path, std::ios::binary) << text;
        return body.LoadFromTextFile(path.c_str(), error);
    }

    SMTempFolder Folder;
    // Valid indices are 0 to 19. The refusals of 20, -1 and 99 and the scale box ending at (19,
    // 38, 57) depend on this count.
    TestMesh Mesh{20};
};

// Eye names Head as its parent before Head appears, and both use point 7, in the front view and in
// the right one. Several tests count on these details and on the order of the parts, so change the
// text with care.
const char *const TWO_PARTS = "*DESCRIPTION Face of a test\n"
                              "*PART\n*NAME Eye\n*PARENT Head\n*MOVEABLE 1\n"
                              "*FRONT_PERIMETER\n*COMPLETE_CONTOUR 0\n*LEVEL 2\n*SHOW_LINES 0\n"
                              "*POINT 7 0\n*POINT 8 1\n"
                              "*RIGHT_PERIMETER\n*POINT 7 0\n"
                              "*PART\n*NAME Head\n*MOVEABLE 0\n"
                              "*FRONT_PERIMETER\n*POINT 7 0\n*POINT 9 3 extra tokens\n"
                              "*RIGHT_PERIMETER\n*POINT 5 0\n*POINT 7 2\n"
                              "*SCALE_INDEX 3\n*SCALE_INDEX 4\n"
                              "unknown words are ignored\n";

TEST_F(BodyText, ReadsPartsPointsAndSettings)
{
    SMBody body(&Mesh.Mesh);
    ASSERT_TRUE(Load(body, TWO_PARTS));
    // Only the first word after the keyword is kept.
    EXPECT_STREQ(body.GetDescription().c_str(), "Face");
    ASSERT_EQ(body.GetPartCount(), 2);
    SMBodyPart *eye = body.FindPart("Eye");
    SMBodyPart *head = body.FindPart("Head");
    ASSERT_NE(eye, nullptr);
    ASSERT_NE(head, nullptr);
    // A parent named later in the file is still found.
    EXPECT_EQ(eye->GetParent(), head);
    EXPECT_TRUE(eye->HasAncestor(head));
    EXPECT_FALSE(head->HasAncestor(head));
    EXPECT_EQ(head->GetChildCount(), 1);
    EXPECT_TRUE(eye->GetMoveable());
    EXPECT_FALSE(head->GetMoveable());
    SMBodyPerimeter *front = eye->GetPerimeter(0);
    EXPECT_FALSE(front->IsClosed());
    EXPECT_EQ(front->GetLevel(), 2);
    EXPECT_FALSE(front->GetShowOutline());
    ASSERT_EQ(front->GetCount(), 2);
    // "*POINT 8 1" gives the index and then the level. The position is not in the text but is
    // taken from mesh vertex 8.
    EXPECT_EQ(front->GetVertex(1)->FIndex, 8);
    EXPECT_EQ(front->GetVertex(1)->FLevel, 1);
    EXPECT_EQ(front->GetVertex(1)->FPosition, SMVector3(8, 16, 24));
    EXPECT_EQ(body.GetScaleIndexCount(), 2);
    EXPECT_EQ(body.GetScaleIndex(1), 4);
    // Spans just the scale vertices 3 and 4, so it runs from (3, 6, 9) to (4, 8, 12).
    SMBox3 scale = body.GetScaleBox(&Mesh.Mesh);
    EXPECT_EQ(scale.FMin, SMVector3(3, 6, 9));
    EXPECT_EQ(scale.FMax, SMVector3(4, 8, 12));
    // Without scale vertices the whole mesh gives the box.
    body.ClearScaleIndices();
    EXPECT_EQ(body.GetScaleIndexCount(), 0);
    const SMBox3 whole = body.GetScaleBox(&Mesh.Mesh);
    EXPECT_EQ(whole.FMin, Mesh.Mesh.GetBoundingBox().FMin);
    EXPECT_EQ(whole.FMax, Mesh.Mesh.GetBoundingBox().FMax);
    // A part's parent name is the part's own copy.
    SMString parentName("Head");
    eye->SetParentName(parentName);
    parentName = "Other";
    EXPECT_STREQ(eye->GetParentName().c_str(), "Head");
}

TEST_F(BodyText, MarksFirstOccurrencePerViewAsAnchor)
{
    SMBody body(&Mesh.Mesh);
    ASSERT_TRUE(Load(body, TWO_PARTS));
    SMBodyPart *eye = body.GetPart(0);
    SMBodyPart *head = body.GetPart(1);
    // In the front view Eye uses point 7 first and gets the mark, so Head's 7 has none while its 9
    // does. The right view is counted anew: Eye's 7 is marked again, Head's 5 is a first use, and
    // Head's 7 is not.
    EXPECT_TRUE(eye->GetPerimeter(0)->GetVertex(0)->FAnchor);
    EXPECT_FALSE(head->GetPerimeter(0)->GetVertex(0)->FAnchor);
    EXPECT_TRUE(head->GetPerimeter(0)->GetVertex(1)->FAnchor);
    EXPECT_TRUE(eye->GetPerimeter(1)->GetVertex(0)->FAnchor);
    EXPECT_TRUE(head->GetPerimeter(1)->GetVertex(0)->FAnchor);
    EXPECT_FALSE(head->GetPerimeter(1)->GetVertex(1)->FAnchor);
}

TEST_F(BodyText, EdgeCasesOfTheFormat)
{
    SMBody body(&Mesh.Mesh);
    ASSERT_TRUE(Load(body, "*DESCRIPTION Only words here\n"));
    EXPECT_STREQ(body.GetDescription().c_str(), "Only");
    EXPECT_EQ(body.GetPartCount(), 0);
    // Points before any perimeter are dropped; perimeter keywords after a
    // new part still reach the previous part's perimeter.
    ASSERT_TRUE(Load(body, "*PART\n*POINT 1 0\n*FRONT_PERIMETER\n*POINT 2 0\n*PART\n*POINT 3 0\n"));
    ASSERT_EQ(body.GetPartCount(), 2);
    // Point 1 came before any perimeter and is lost. Points 2 and 3 are both here, because the
    // second part had not opened a perimeter of its own when 3 was read.
    EXPECT_EQ(body.GetPart(0)->GetPerimeter(0)->GetCount(), 2);
    EXPECT_EQ(body.GetPart(1)->GetPerimeter(0)->GetCount(), 0);
    // Without scale indices the whole mesh is the scale box.
    SMBody plain(&Mesh.Mesh);
    SMBox3 box = plain.GetScaleBox(&Mesh.Mesh);
    // The largest corner is vertex 19, the last of the twenty.
    EXPECT_EQ(box.FMax, SMVector3(19, 38, 57));
    // Empty parent names leave parts roots even beside nameless parts.
    ASSERT_TRUE(Load(body, "*PART\n*PART\n*NAME B\n"));
    // The first part has neither name nor parent. Looking up an empty parent name must not find
    // such a part.
    EXPECT_EQ(body.GetPart(0)->GetParent(), nullptr);
    EXPECT_EQ(body.GetPart(1)->GetParent(), nullptr);
    // A parent name that matches nothing leaves a root.
    ASSERT_TRUE(Load(body, "*PART\n*NAME A\n*PARENT Nobody\n"));
    EXPECT_EQ(body.GetPart(0)->GetParent(), nullptr);
}

TEST_F(BodyText, RefusesBadDataAndKeepsTheSet)
{
    // Reason is just a piece of the message, enough to show that the load failed for the intended
    // cause and not for another.
    const struct
    {
        const char *Name;
        const char *Text;
        const char *Reason;
    } cases[] = {
        {"point past the mesh", "*PART\n*FRONT_PERIMETER\n*POINT 20 0\n", "point index 20"},
        {"negative point", "*PART\n*FRONT_PERIMETER\n*POINT -1 0\n", "point index -1"},
        {"scale index past the mesh", "*SCALE_INDEX 99\n", "scale index 99"},
        {"own parent", "*PART\n*NAME A\n*PARENT A\n", "own ancestor"},
        {"parent cycle", "*PART\n*NAME A\n*PARENT B\n*PART\n*NAME B\n*PARENT A\n", "own ancestor"},
    };
    for (const auto &c : cases) {
        SMBody body(&Mesh.Mesh);
        // A good set is loaded first, so that the counts below can show that the refused text left
        // it in place.
        ASSERT_TRUE(Load(body, TWO_PARTS));
        SMString error;
        EXPECT_FALSE(Load(body, c.Text, &error)) << c.Name;
        EXPECT_NE(std::string(error.c_str()).find(c.Reason), std::string::npos)
            << c.Name << ": " << error.c_str();
        EXPECT_EQ(body.GetPartCount(), 2) << c.Name;
        EXPECT_EQ(body.GetScaleIndexCount(), 2) << c.Name;
    }
    SMBody body(&Mesh.Mesh);
    SMString error;
    EXPECT_FALSE(body.LoadFromTextFile(Folder.File("missing.txt").c_str(), &error));
    EXPECT_NE(std::string(error.c_str()).find("cannot be opened"), std::string::npos);
}

// Only a plain file is read: a device that never ends (/dev/zero, or a
// link to it) would give empty lines for ever.
TEST_F(BodyText, DevicesAndFoldersAreRefusedAtOnce)
{
    SMTimeLimit limit("reading perimeters from a device", 60);
    // The link shows that the check looks at what a path leads to and not at the link itself.
    std::filesystem::create_symlink("/dev/zero", Folder.File("to-zero.txt"));
    std::filesystem::create_directory(Folder.File("folder.txt"));
    const struct
    {
        std::string Path;
        const char *Reason;
    } cases[] = {{"/dev/zero", "cannot be opened (it is not a plain file)"},
                 {Folder.File("to-zero.txt"), "cannot be opened (it is not a plain file)"},
                 {Folder.File("folder.txt"), "cannot be opened (it is a folder)"}};
    for (const auto &c : cases) {
        SMBody body(&Mesh.Mesh);
        ASSERT_TRUE(Load(body, TWO_PARTS));
        SMString error;
        EXPECT_FALSE(body.LoadFromTextFile(c.Path.c_str(), &error)) << c.Path;
        // Compares the whole message, which starts with the path as it was given.
        EXPECT_EQ(std::string(error.c_str()), c.Path + ": " + c.Reason);
        EXPECT_EQ(body.GetPartCount(), 2) << c.Path;
    }
}

TEST_F(BodyText, LongLinesContinueAsTheNextLine)
{
    SMBody body(&Mesh.Mesh);
    // The keyword stands behind 1023 blanks, so the point is found only if the rest of an overlong
    // line is still read.
    std::string text = "*PART\n*FRONT_PERIMETER\n" + std::string(1023, ' ') + "*POINT 4 0\n";
    ASSERT_TRUE(Load(body, text));
    EXPECT_EQ(body.GetPart(0)->GetPerimeter(0)->GetCount(), 1);
}

TEST(BodyPerimeter, NeighboursSkipHiddenPointsCyclically)
{
    SMBodyPerimeter perimeter;
    // A point is visible at a level when its own level is not greater. At level 0 these are points
    // 0 and 3, at level 1 also 4, and at level 2 all five.
    const int levels[] = {0, 2, 2, 0, 1};
    for (int level : levels) {
        SMBodyPerimeterVertex *v = new SMBodyPerimeterVertex;
        v->FLevel = level;
        perimeter.AddVertex(v);
    }
    // A null vertex is ignored, so the count stays at five.
    perimeter.AddVertex(nullptr);
    EXPECT_EQ(perimeter.GetCount(), 5);
    // Point 0 at level 1 sees 0, 3 and 4: going back wraps round to 4, going on skips 1 and 2 to
    // reach 3. At level 0 it sees just 3, on both sides.
    const struct
    {
        int Vertex, Level, Previous, Next;
    } cases[] = {{0, 0, 3, 3}, {3, 0, 0, 0}, {0, 1, 4, 3}, {3, 2, 2, 4}, {4, 2, 3, 0}};
    for (const auto &c : cases) {
        int previous = -1, index = -1, next = -1;
        ASSERT_TRUE(perimeter.GetNeighbours(perimeter.GetVertex(c.Vertex), c.Level, previous, index, next));
        EXPECT_EQ(index, c.Vertex);
        EXPECT_EQ(previous, c.Previous) << c.Vertex << " at " << c.Level;
        EXPECT_EQ(next, c.Next) << c.Vertex << " at " << c.Level;
    }
    // The only visible point finds itself; so does a hidden one with no
    // visible point at all, rather than searching for ever.
    int previous, index, next;
    // Level -1 hides all the points, so the search comes back round to point 1 itself.
    ASSERT_TRUE(perimeter.GetNeighbours(perimeter.GetVertex(1), -1, previous, index, next));
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(next, 1);
    // Belongs to no perimeter, so it has neither neighbours nor an index.
    SMBodyPerimeterVertex stranger;
    EXPECT_FALSE(perimeter.GetNeighbours(&stranger, 0, previous, index, next));
    EXPECT_EQ(perimeter.IndexOf(&stranger), -1);
}

TEST(BodyPerimeter, BoundsAndTransform)
{
    SMBodyPerimeter perimeter;
    // A perimeter without points gives an empty box, not one at the origin.
    EXPECT_TRUE(perimeter.GetBounds().IsEmpty());
    for (float x : {1.0f, -2.0f}) {
        SMBodyPerimeterVertex *v = new SMBodyPerimeterVertex;
        v->FPosition = SMVector3(x, 2 * x, 0);
        perimeter.AddVertex(v);
    }
    SMMatrix3 m;
    m.Translate(SMVector3(10, 0, 5));
    // Moves the stored positions themselves: (1, 2, 0) becomes (11, 2, 5) and (-2, -4, 0) becomes
    // (8, -4, 5), the two corners checked below.
    perimeter.Transform(m);
    SMBox3 box = perimeter.GetBounds();
    EXPECT_EQ(box.FMin, SMVector3(8, -4, 5));
    EXPECT_EQ(box.FMax, SMVector3(11, 2, 5));
}

// Adds a loaded body to the text fixture, so each stream test begins with the two parts of
// TWO_PARTS.
class BodyStream : public BodyText
{
  protected:
    void SetUp() override { ASSERT_TRUE(Load(Source, TWO_PARTS)); }

    // The saved bytes serve as a fingerprint: two bodies count as equal when they save alike,
    // which spares comparing them field by field.
    std::vector<unsigned char> Saved(const SMBody &body)
    {
        SMMemoryStream stream;
        body.SaveToStream(&stream);
        return std::vector<unsigned char>(stream.GetData(), stream.GetData() + stream.GetSize());
    }

    // Base class members are built first, so the mesh exists before this body takes its address.
    SMBody Source{&Mesh.Mesh};
};

TEST_F(BodyStream, RoundTripKeepsEverythingButParentNames)
{
    // Moves the point away from mesh vertex 7 at (7, 14, 21). A loader that took positions from
    // the mesh instead of the stream would now be noticed.
    Source.GetPart(0)->GetPerimeter(0)->GetVertex(0)->FPosition = SMVector3(1.5f, -2, 0);
    std::vector<unsigned char> bytes = Saved(Source);
    SMMemoryStream stream;
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Writing leaves the position at the end, so the stream is rewound before it is loaded.
    stream.SetPosition(0);
    SMBody copy(&Mesh.Mesh);
    ASSERT_TRUE(copy.LoadFromStream(&stream));
    // Saving puts roots before their subtrees, which can move the anchor
    // marks once; from then on the form is stable.
    std::vector<unsigned char> again = Saved(copy);
    SMMemoryStream second;
    second.Write(again.data(), static_cast<int32_t>(again.size()));
    second.SetPosition(0);
    SMBody copy2(&Mesh.Mesh);
    ASSERT_TRUE(copy2.LoadFromStream(&second));
    EXPECT_EQ(Saved(copy2), again);
    // Reordering the parts and moving marks changes no sizes, so the length matches even the first
    // save.
    EXPECT_EQ(again.size(), bytes.size());
    EXPECT_STREQ(copy.GetDescription().c_str(), "Face");
    // Roots come first, each followed by its subtree.
    ASSERT_EQ(copy.GetPartCount(), 2);
    EXPECT_STREQ(copy.GetPart(0)->GetName().c_str(), "Head");
    EXPECT_EQ(copy.GetPart(1)->GetParent(), copy.GetPart(0));
    // The stream holds no parent names. The link to Head comes from the nesting alone.
    EXPECT_EQ(copy.GetPart(1)->GetParentName().Length(), 0);
    EXPECT_EQ(copy.GetPart(1)->GetPerimeter(0)->GetVertex(0)->FPosition, SMVector3(1.5f, -2, 0));
    EXPECT_FALSE(copy.GetPart(1)->GetPerimeter(0)->GetShowOutline());
    EXPECT_EQ(copy.GetScaleIndexCount(), 2);
}

TEST_F(BodyStream, CopiesAreDeepAndShareTheMesh)
{
    SMBody copy(Source);
    EXPECT_EQ(copy.GetMesh(), &Mesh.Mesh);
    EXPECT_EQ(Saved(copy), Saved(Source));
    // No mesh vertex has an x above 19, so a 99 in the source could only come from a shared
    // perimeter.
    copy.GetPart(0)->GetPerimeter(0)->GetVertex(0)->FPosition.x = 99;
    EXPECT_NE(Source.FindPart("Head")->GetPerimeter(0)->GetVertex(0)->FPosition.x, 99);
    // Deleting a part deletes its children and takes them all out of their body: Eye goes with
    // Head and the copy is empty.
    delete copy.FindPart("Head");
    EXPECT_EQ(copy.GetPartCount(), 0);
    EXPECT_EQ(Source.GetPartCount(), 2);
}

TEST_F(BodyStream, DamagedStreamsAreRefusedWithoutChange)
{
    std::vector<unsigned char> bytes = Saved(Source);
    SMBody target(&Mesh.Mesh);
    ASSERT_TRUE(Load(target, TWO_PARTS));
    std::vector<unsigned char> before = Saved(target);
    int refused = 0;
    // Tries each shorter length from nothing to one byte less than the whole. All of them must be
    // refused, so the count of refusals equals the size.
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        SMMemoryStream stream;
        stream.Write(bytes.data(), static_cast<int32_t>(cut));
        stream.SetPosition(0);
        if (!target.LoadFromStream(&stream)) {
            refused++;
            // Comparing saved bytes shows that a refusal changed nothing in the target, not even a
            // level or a mark.
            EXPECT_EQ(Saved(target), before) << "cut at " << cut;
        }
    }
    EXPECT_EQ(refused, static_cast<int>(bytes.size()));
    // Every single-byte change either loads consistently or is refused.
    for (size_t i = 0; i < bytes.size(); i++) {
        // The byte is set to its smallest and largest value and to 0x7F, which turns counts and
        // indices into zero, huge or negative numbers.
        for (unsigned char value : {0x00, 0x7F, 0xFF}) {
            std::vector<unsigned char> damaged = bytes;
            damaged[i] = value;
            SMMemoryStream stream;
            stream.Write(damaged.data(), static_cast<int32_t>(damaged.size()));
            stream.SetPosition(0);
            SMBody body(&Mesh.Mesh);
            if (body.LoadFromStream(&stream)) {
                for (int p = 0; p < body.GetPartCount(); p++)
                    for (int view = 0; view < 2; view++)
                        for (int j = 0; j < body.GetPart(p)->GetPerimeter(view)->GetCount(); j++) {
                            int32_t index = body.GetPart(p)->GetPerimeter(view)->GetVertex(j)->FIndex;
                            // What a load that succeeds must guarantee, however damaged the input
                            // was: no index outside the mesh of twenty.
                            EXPECT_TRUE(index >= 0 && index < 20);
                        }
            }
        }
    }
}

TEST_F(BodyStream, RefusesWrongPerimeterCountAndDeepNesting)
{
    // A part written by hand, because a body saves just its two perimeters and could not produce
    // the wrong count of 3.
    SMMemoryStream part;
    {
        // The block ends the cache before the stream's bytes are used below.
        SMWriteCache cache(&part);
        WriteI16(&cache, 1);
        SMString("P").SaveToStream(&cache);
        WriteU32(&cache, 0);
        WriteU32(&cache, 3);
    }
    SMMemoryStream set;
    {
        SMWriteCache cache(&set);
        WriteI16(&cache, 1);
        WriteU32(&cache, 1);
        cache.Write(part.GetData(), part.GetSize());
    }
    set.SetPosition(0);
    SMBody body(&Mesh.Mesh);
    EXPECT_FALSE(body.LoadFromStream(&set));

    // A chain of parts each the only child of the one before.
    SMBody deep(&Mesh.Mesh);
    SMBodyPart *parent = nullptr;
    // Goes past MaxDepth, so loading must refuse the nesting. The constructor adds each part to
    // the body, and the first gets a null parent and is the root.
    for (int i = 0; i < SMBody::MaxDepth + 5; i++) {
        SMBodyPart *p = new SMBodyPart(&deep);
        p->SetParent(parent);
        parent = p;
    }
    SMMemoryStream stream;
    deep.SaveToStream(&stream);
    stream.SetPosition(0);
    EXPECT_FALSE(body.LoadFromStream(&stream));
    // SetParent refuses to make a part its own ancestor.
    EXPECT_FALSE(deep.GetPart(0)->SetParent(parent));
}

} // namespace
