// What a node a master carries reads of its payload: the payload's bytes and
// nothing past them. A texture container's payload holds a list of images;
// an entry that the payload cuts short is read past the payload's end, a
// short read: the container's read fails, and the container goes with every
// node its list made.

#include "smtestsupport.h"
#include "texturenodes.h"
#include "worldfiles.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// A list entry of an image as a texture container's payload holds it: the
// image's tag, then its payload as a chunk.
std::vector<uint8_t> ImageEntry(const char *name, uint32_t width, uint32_t height)
{
    CRgbImageNode image(name, width, height, TestPixels(width, height, false).data());
    std::vector<uint8_t> entry;
    PutChunk(entry, "CI24", PayloadOf(image));
    return entry;
}

std::vector<CChunkNode *> TreeNodes(CChunkNode &top)
{
    std::vector<CChunkNode *> nodes{&top};
    for (size_t at = 0; at < nodes.size(); ++at)
        for (CChunkNode *list : {nodes[at]->GetFirstAttachment(), nodes[at]->GetFirstChild()})
            for (CChunkNode *node = list; node; node = node->GetNextSibling())
                nodes.push_back(node);
    return nodes;
}

// The nodes a file made in the world: those of a new world are its own.
size_t FileNodeCount(CWorldContainer &world)
{
    CWorldContainer empty;
    return TreeNodes(world).size() - TreeNodes(empty).size();
}

// The images a file made (the world's own are not written).
std::vector<CTextureNode *> Images(CChunkNode &top)
{
    std::vector<CTextureNode *> images;
    for (CChunkNode *node : TreeNodes(top))
        if (auto *image = dynamic_cast<CTextureNode *>(node); image && image->GetPersistent())
            images.push_back(image);
    return images;
}

} // namespace

TEST(MasterPayload, AContainerWhoseListEntryIsCutInItsHeaderFailsAndGoes)
{
    // Records: the object container (1); a master at the top carrying the
    // texture container (3) and a marker in the scene; an image below the
    // texture container and a marker in the scene. The container's list
    // holds one image of about 1,000 bytes, whole, or cut 9 bytes in: its
    // tag, its length and one byte, where the container's payload ends.
    constexpr uint32_t scene = 1, textures = 3;
    const std::vector<uint8_t> whole = ImageEntry("listed", 19, 18);
    ASSERT_GT(whole.size(), 1000u);
    std::vector<uint8_t> sceneName;
    PutString(sceneName, "scene");
    CRgbImageNode recorded("recorded", 4, 4, TestPixels(4, 4, false).data());
    struct Case
    {
        const char *Name;
        size_t ListBytes;
        size_t Nodes;
        std::vector<std::string> Images;
    };
    const Case cases[] = {
        // Both containers, the master, two markers and two images.
        {"the entry whole", whole.size(), 7, {"listed", "recorded"}},
        // The texture container goes with its list; the image below it finds
        // no parent.
        {"the entry cut 9 bytes in", 9, 4, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        CMasterPackets master(2);
        master.Packet(
            0, NodeRecord("TXTR", 0, std::vector<uint8_t>(whole.begin(), whole.begin() + c.ListBytes)));
        master.Packet(1, NodeRecord("MAGN", scene));
        master.End(0);
        master.End(1);
        SMTempFolder folder;
        const std::string path = folder.File("cut entry.zo");
        WriteWorldFile(path, {NodeRecord("OBJ ", 0, sceneName), NodeRecord("MSTR", 0, master.Bytes),
                              NodeRecord("CI24", textures, PayloadOf(recorded)), NodeRecord("MAGN", scene)});
        CWorldContainer world;
        ASSERT_TRUE(world.LoadWorld(path));
        ExpectWholeTree(world);
        EXPECT_EQ(FileNodeCount(world), c.Nodes);
        std::vector<std::string> names;
        for (CTextureNode *image : Images(world)) {
            names.push_back(image->GetName());
            EXPECT_NE(image->GetPixels(), nullptr) << image->GetName();
        }
        EXPECT_EQ(names, c.Images);
        CChunkNode *container = world.GetTextureContainer();
        EXPECT_EQ(container != nullptr, !c.Images.empty());
        if (container) {
            EXPECT_EQ(container->GetParent(), &world);
            EXPECT_EQ(world.GetById(textures), container);
        }
        ASSERT_NE(world.GetObjectContainer(), nullptr);
        EXPECT_EQ(world.GetObjectContainer()->GetParent(), &world);
        world.Tick();
    }
}

TEST(MasterPayload, AListEntryCutAtAnyByteMakesNoNodeAndReadsNothingPastThePayload)
{
    // The texture container's payload is the entry cut at every byte. The
    // rest of the entry follows the payload in the container's slot, and is
    // the payload of a marker in the next slot, which the master keeps
    // beside it: a read past the payload would find the entry whole. A small
    // image's payload waits in the master's store, a large one's past 1,024
    // bytes in streams of its own.
    for (const auto &[width, height] : {std::pair{3u, 2u}, std::pair{20u, 18u}}) {
        const std::vector<uint8_t> entry = ImageEntry("listed", width, height);
        // The nodes of an empty list: the container is all its slot makes.
        size_t emptyList = 0;
        for (size_t cut = 0; cut <= entry.size(); ++cut) {
            SCOPED_TRACE(std::to_string(entry.size()) + "-byte entry cut at " + std::to_string(cut));
            const std::vector<uint8_t> list(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(cut));
            const std::vector<uint8_t> rest(entry.begin() + static_cast<std::ptrdiff_t>(cut), entry.end());
            std::vector<uint8_t> slot = NodeRecord("TXTR", 0, list);
            slot.insert(slot.end(), rest.begin(), rest.end());
            CMasterPackets master(2);
            master.Packet(0, slot);
            master.Packet(1, NodeRecord("MAGN", 0, rest));
            master.End(0);
            master.End(1);
            CWorldContainer world;
            AddOwnerAsIdOne(world);
            EXPECT_TRUE(ReadMasterPayload(world, master.Bytes));
            ExpectWholeTree(world);

            const std::vector<CTextureNode *> images = Images(world);
            CChunkNode *container = world.GetTextureContainer();
            const size_t nodes = TreeNodes(world).size();
            if (cut == 0)
                emptyList = nodes;
            if (cut == entry.size()) {
                EXPECT_EQ(nodes, emptyList + 1);
                ASSERT_NE(container, nullptr);
                ASSERT_EQ(images.size(), 1u);
                EXPECT_EQ(images[0]->GetParent(), container);
                ASSERT_NE(images[0]->GetPixels(), nullptr);
                EXPECT_EQ(std::vector<uint8_t>(images[0]->GetPixels(),
                                               images[0]->GetPixels() + size_t{width} * height * 4),
                          TestPixels(width, height, false));
            } else if (cut < 4) {
                // Fewer bytes than a tag end the list as its end does.
                ASSERT_NE(container, nullptr);
                EXPECT_EQ(container->GetFirstChild(), nullptr);
                EXPECT_TRUE(images.empty());
                EXPECT_EQ(nodes, emptyList);
            } else {
                // The container fails and goes with what its list made.
                EXPECT_EQ(container, nullptr);
                EXPECT_TRUE(images.empty());
                EXPECT_EQ(nodes, emptyList - 1);
            }
            if (container) {
                EXPECT_EQ(container->GetParent(), &world);
            }
            world.Tick();
        }
    }
}
