/*
 * Checks that reference lists refuse duplicates and that image comparison looks at size, pixels
 * and name.
 */
#include "objectrefs.h"
#include "texturenodes.h"

#include <gtest/gtest.h>

TEST(ObjectRefs, UniqueAddsAndRemovals)
{
    int a = 0, b = 0;
    CItemList refs;
    AddRefUnique(refs, &a);
    AddRefUnique(refs, &a);
    EXPECT_EQ(refs.GetCount(), 1);
    // Removing a reference that was never added changes nothing.
    RemoveRef(refs, &b);
    EXPECT_EQ(refs.GetCount(), 1);
    RemoveRef(refs, &a);
    EXPECT_EQ(refs.GetCount(), 0);

    CObjectPairList pairs;
    pairs.AddUnique(&a, &b);
    // Order matters in a pair: (b, a) is new beside (a, b), while the repeated (a, b) is refused,
    // leaving two.
    pairs.AddUnique(&b, &a);
    pairs.AddUnique(&a, &b);
    EXPECT_EQ(pairs.GetCount(), 2);
    EXPECT_TRUE(ContainsRef(pairs, &b));

    CObjectRefList list;
    list.AddUnique(&a);
    list.AddUnique(&a);
    EXPECT_EQ(list.GetCount(), 1);
    // A single reference is stored as a pair whose second half is null.
    EXPECT_EQ(static_cast<CObjectPair *>(list.Find(&a))->Second, nullptr);
    EXPECT_FALSE(list.Contains(&b));

    CLockedPairTable table(&a);
    EXPECT_EQ(table.GetOwner(), &a);
    table.GetPairs().AddUnique(&a, nullptr);
    EXPECT_EQ(table.GetPairs().GetCount(), 1);
}

TEST(ObjectRefs, ImagesEqual)
{
    const std::vector<uint8_t> pixels(2 * 2 * 4, 7);
    CTextureNode a(2, 2, pixels), b(2, 2, pixels), smaller(2, 1, std::vector<uint8_t>(8, 7));
    EXPECT_TRUE(ImagesEqual(a, b));
    EXPECT_FALSE(ImagesEqual(a, smaller));
    std::vector<uint8_t> other = pixels;
    // Byte 13 lies in the last of the four pixels, so one differing byte near the end is enough.
    other[13] = 8;
    CTextureNode c(2, 2, other);
    EXPECT_FALSE(ImagesEqual(a, c));
    // The same pixels under another name are another image.
    b.SetName("other");
    EXPECT_FALSE(ImagesEqual(a, b));
}
