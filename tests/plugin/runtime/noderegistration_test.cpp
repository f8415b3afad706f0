/*
 * Checks that the world's node classes are created from their four-character tags, first straight
 * through the chunk registry and then by loading a saved world. A table pairs each tag with a cast
 * test, and both tests judge nodes by it. The second test saves a small world, lists the file's
 * records with ReadWorldFile, loads the same file through CChunkRoot and compares the two lists of
 * tags. Each test registers the classes before it creates or loads a node.
 */
#include "noderegistration.h"

#include "chunkregistry.h"
#include "chunkroot.h"
#include "gridmesh.h"
#include "keyframenode.h"
#include "meshmovable.h"
#include "meshnode.h"
#include "particlenode.h"
#include "smtestsupport.h"
#include "soundresource.h"
#include "speechnode.h"
#include "vertexanimation.h"
#include "vertexkeys.h"
#include "wavefile.h"
#include "world.h"
#include "worldfilereader.h"
#include "worldnodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

struct CRegisteredClass
{
    const char *Tag;
    bool (*IsClass)(CChunkNode *);
};

// The cast looks at the node's dynamic type, so a class derived from T passes too, and a null node
// gives false.
template <typename T> bool Is(CChunkNode *node)
{
    return dynamic_cast<T *>(node) != nullptr;
}

const CRegisteredClass WORLD_NODE_CLASSES[] = {
    {"AHEA", Is<CHeadNode>},      {"MMES", Is<CMeshNode>},           {"CMRA", Is<CCameraNode>},
    {"DMMY", Is<CDummyNode>},     {"PSDY", Is<CParticleSystemNode>}, {"BNEY", Is<CBonesNode>},
    {"7403", Is<CSoundResource>}, {"SMSH", Is<CSpeechNode>},         {"MEBK", Is<CNodeMEBK>},
    {"VEBK", Is<CNodeVEBK>},
};

// The cast views the text as the five-character array ChunkTag is given, so text must point to
// four characters and their terminator.
uint32_t TagOf(const char *text)
{
    return ChunkTag(*reinterpret_cast<const char(*)[5]>(text));
}

// Unpacks the lowest byte first, by shifts of 0, 8, 16 and 24 bits: 0x594D4D44 gives "DMMY".
std::string TagName(uint32_t tag)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[static_cast<size_t>(i)] = static_cast<char>(tag >> (8 * i));
    return text;
}

} // namespace

TEST(NodeRegistration, EveryWorldNodeTagCreatesItsClassAndHookTagsNone)
{
    ASSERT_TRUE(RegisterWorldNodeClasses());
    // A second call adds nothing and still reports success.
    EXPECT_TRUE(RegisterWorldNodeClasses());
    for (const CRegisteredClass &entry : WORLD_NODE_CLASSES) {
        // The test owns what Create returns, so each node is freed at the end of its pass.
        std::unique_ptr<CChunkNode> node(CChunkRegistry::Create(TagOf(entry.Tag)));
        ASSERT_NE(node, nullptr) << entry.Tag;
        EXPECT_EQ(TagName(node->GetTag()), entry.Tag);
        EXPECT_TRUE(entry.IsClass(node.get())) << entry.Tag;
    }
    for (const char *tag : {"CCLK", "5PTS", "AHCK"})
        EXPECT_EQ(CChunkRegistry::Create(TagOf(tag)), nullptr) << tag;
}

TEST(NodeRegistration, SavedWorldReadsBackWithEveryTopLevelNodeOfItsClass)
{
    ASSERT_TRUE(RegisterWorldNodeClasses());
    SMTempFolder folder;
    {
        // The block destroys the world before the file is read, so the checks below rest on the
        // saved file alone.
        CWorld world;
        CWorldContainer *c = world.GetContainer();
        auto *camera = new CCameraNode;
        camera->SetName("cam");
        c->AddNode(camera);
        world.RegisterObject(camera->GetRuntime());
        auto *dummy = new CDummyNode;
        dummy->SetName("d1");
        c->AddNode(dummy);
        auto *bones = new CBonesNode;
        bones->SetName("b1");
        c->AddNode(bones);
        CMeshNode *mesh = MakeGrid("grid", 3);
        c->AddNode(mesh);
        const std::string wave = folder.File("voice.wav");
        std::vector<int16_t> samples(800);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(4000.0 * std::sin(double(i) * 0.05));
        SMWriteTestWave(wave, samples, 8000);
        world.GetSoundList()->AddSound(new CSoundResource("voice", wave.c_str()));
        // Three keys of the grid's vertices, each a little further along z.
        auto *keys = new CVertexKeys;
        const int32_t vertices = mesh->GetVertexCount();
        keys->Allocate(3, vertices);
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t v = 0; v < vertices; ++v) {
                // Vertices lie as three floats each, so vertex 2 starts at index 6.
                const float *p = mesh->GetVertices() + 3 * v;
                keys->SetVertex(k, v, p[0], p[1], p[2] + 0.1f * float(k));
            }
        mesh->GetRuntime()->SetVertexKeys(keys);
        // This node refers to the same run-time object that has just received the keys.
        auto *vebk = new CNodeVEBK;
        vebk->SetMovable(mesh->GetRuntime());
        c->AddChild(vebk);
        world.Initialize();
        ASSERT_TRUE(world.SaveToFile(folder.File("world.zen").c_str()));
    }
    const std::string path = folder.File("world.zen");
    const CWorldFile file = ReadWorldFile(path);
    ASSERT_TRUE(file.EndFound);

    // Every record of a registered class, with the tags of its parent chain
    // (top-level nodes sit under the object and sound containers).
    std::vector<std::string> expected;
    for (const CFileRecord &record : file.Records) {
        // Create doubles as the test for a registered class: a record whose tag has none gives
        // null and stays out of the expected list.
        std::unique_ptr<CChunkNode> probe(CChunkRegistry::Create(TagOf(record.Tag.c_str())));
        if (probe)
            expected.push_back(record.Tag);
    }
    // The comparison further down would also hold if a node were missing from the file itself, so
    // the tags this world must contain are looked for by name.
    for (const char *tag : {"AHEA", "CMRA", "DMMY", "BNEY", "MMES", "7403", "VEBK"})
        EXPECT_NE(std::find(expected.begin(), expected.end(), tag), expected.end()) << tag;

    CChunkRoot root;
    ASSERT_TRUE(root.LoadFromFile(path, ZWORLD_FILE_TAG));
    std::vector<std::string> read;
    int checked = 0;
    // The lambda calls itself, which needs a named std::function. It goes along the siblings and,
    // for each node, down into its attachments and then its children, noting every tag, in the
    // table or not.
    std::function<void(CChunkNode *)> visit = [&](CChunkNode *first) {
        for (CChunkNode *node = first; node; node = node->GetNextSibling()) {
            const std::string tag = TagName(node->GetTag());
            read.push_back(tag);
            for (const CRegisteredClass &entry : WORLD_NODE_CLASSES)
                if (tag == entry.Tag) {
                    EXPECT_TRUE(entry.IsClass(node)) << tag << " read as " << typeid(*node).name();
                    ++checked;
                }
            visit(node->GetFirstAttachment());
            visit(node->GetFirstChild());
        }
    };
    visit(root.GetFirstAttachment());
    visit(root.GetFirstChild());
    // Sorting removes the difference between file order and walk order but keeps duplicates, so a
    // node lost or read twice still shows.
    std::sort(expected.begin(), expected.end());
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, expected);
    // At least the seven tags looked for above must have gone through the class check.
    EXPECT_GE(checked, 7);
}
