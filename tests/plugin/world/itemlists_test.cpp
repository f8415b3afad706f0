/*
 * Exercises the linked lists of items and the chunks written from them. Plain lists are checked
 * for their links and count, named lists for unique names and ids, and morph target and property
 * lists for their exact bytes. Those bytes are captured by running the writer on a memory stream
 * and comparing with a payload built by hand from the inside out. The property cases also cover
 * Take, which resets free values but leaves bound ones as their owner set them.
 */
#include "itemlists.h"
#include "property.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
// Runs the given writer on a stream over a memory buffer and returns what it wrote. The inner
// block ends the stream's life before the buffer is measured, so anything its destructor does is
// already done. An empty result skips ReadOut, as an empty vector may have no storage to point to.
std::vector<uint8_t> Written(const std::function<void(CChunkStream &)> &write)
{
    CBlockBuffer buffer;
    {
        CChunkStream stream(&buffer, true);
        write(stream);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(buffer.GetSize()));
    if (!bytes.empty())
        buffer.ReadOut(bytes.data());
    return bytes;
}
} // namespace

TEST(ItemList, LinksStayConsistent)
{
    CItemList list;
    auto *a = new CListItem, *b = new CListItem, *c = new CListItem;
    list.Append(a);
    list.Append(b);
    // Append returns the count after the insertion.
    EXPECT_EQ(list.Append(c), 3);
    list.Remove(b);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(a->GetNext(), c);
    EXPECT_EQ(c->GetPrevious(), a);
    auto *d = new CListItem, *e = new CListItem;
    // Inserting at both ends must move the ends of the list too: the order becomes d, a, c, e.
    list.InsertBefore(d, a);
    list.InsertAfter(e, c);
    EXPECT_EQ(list.GetFirst(), d);
    EXPECT_EQ(list.GetTail(), e);
    EXPECT_EQ(list.GetCount(), 4);
    // This item was never linked and lives on the stack, so Remove has to leave both it and the
    // count alone.
    CListItem stranger;
    list.Remove(&stranger);
    EXPECT_EQ(list.GetCount(), 4);
    // Unlink takes the item out and clears its link without destroying it. The caller owns it
    // afterwards, hence the delete below.
    list.Unlink(d);
    EXPECT_EQ(list.GetFirst(), a);
    EXPECT_EQ(d->GetNext(), nullptr);
    delete d;
}

TEST(NamedItemList, NamesAreUniqueIgnoringCase)
{
    CNamedItemList list;
    // Ids come from a running counter that other tests may have advanced, so the expected ids are
    // relative to one drawn here.
    const uint32_t before = NextObjectId();
    CNamedItem *sound = new CNamedItem;
    sound->SetName("Sound");
    CNamedItem *other = new CNamedItem;
    other->SetName("A");
    EXPECT_EQ(list.Add(sound), before + 1);
    EXPECT_EQ(list.Add(other), before + 2);
    CNamedItem *clash = new CNamedItem;
    clash->SetName("a");
    // Add takes the pointer by reference. A name already present, here "A" against "a", gives id 0
    // and sets the caller's pointer to null, so the item cannot be used after the refusal.
    EXPECT_EQ(list.Add(clash), 0u);
    EXPECT_EQ(clash, nullptr);
    EXPECT_EQ(list.FindByName("SOUND"), sound);
    EXPECT_EQ(list.FindById(before + 2), other);
    EXPECT_EQ(list.FindByName("none"), nullptr);
    EXPECT_EQ(sound->GetOwner(), &list);
    list.Remove(sound);
    EXPECT_EQ(list.FindByName("Sound"), nullptr);
}

TEST(MorphTargets, SmileIsWrittenAsOneChunk)
{
    CMorphTargetList list;
    auto *smile = new CMorphTarget;
    smile->SetName("Smile");
    smile->SetIndex(3);
    smile->Allocate(1);
    // The second call must not enlarge the array: the count stays 1, and entry 1 is out of range
    // and comes back as null.
    smile->Allocate(5); // entries exist already
    smile->GetEntry(0)->Vertex = 7;
    smile->GetEntry(0)->Offset = CVector3(1, 0, 0);
    list.Append(smile);
    EXPECT_EQ(smile->GetCount(), 1);
    EXPECT_EQ(smile->GetEntry(1), nullptr);
    EXPECT_EQ(list.FindByName("smile"), smile);
    EXPECT_EQ(list.FindByIndex(3), smile);
    std::vector<uint8_t> expected;
    PutTag(expected, "MMMP");
    // The length leaves out the tag and itself: index 4, name 4 + 5, entry count 4, and one entry
    // of 4 + 12 bytes, 33 in all.
    PutU32(expected, 33);
    PutU32(expected, 3);
    PutString(expected, "Smile");
    PutU32(expected, 1);
    PutU32(expected, 7);
    PutF32(expected, 1);
    PutF32(expected, 0);
    PutF32(expected, 0);
    EXPECT_EQ(Written([&](CChunkStream &s) { list.Write(s); }), expected);
}

TEST(PropertyList, WritesTaggedChunksAndSkipsUnknownKinds)
{
    CNamedItemList list;
    auto *count = new CProperty(ZWORLD_VALUE_INTEGER);
    count->SetName("count");
    count->SetAnnotation("how many");
    // SetAll gives both the initial and the current value. Set, used further down, changes the
    // current one alone, which is what lets Take bring back -2.
    count->SetAll(int32_t{-2});
    // Clearing the defaults first leaves a single flag set, so the flag byte in the expected chunk
    // is known exactly.
    count->SetFlags(ZWORLD_PROPERTY_DEFAULT_FLAGS, false);
    count->SetFlags(ZWORLD_PROPERTY_WRITTEN, true);
    auto *hidden = new CProperty(ZWORLD_VALUE_FLAG);
    hidden->SetName("hidden");
    hidden->SetFlags(ZWORLD_PROPERTY_WRITTEN, false);
    auto *odd = new CProperty(3);
    odd->SetName("odd");
    // Add needs a reference to a CNamedItem pointer, which a CProperty pointer cannot bind to, so
    // one base pointer is reused for all three.
    CNamedItem *item = count;
    const uint32_t id = list.Add(item);
    item = hidden;
    list.Add(item);
    item = odd;
    list.Add(item);
    std::vector<uint8_t> value;
    value.push_back(ZWORLD_PROPERTY_WRITTEN);
    PutString(value, "count");
    PutString(value, "how many"); // the annotation
    PutU32(value, ZWORLD_VALUE_INTEGER);
    // The 32-bit two's complement form of -2.
    PutU32(value, 0xFFFFFFFEu);
    std::vector<uint8_t> content;
    PutChunk(content, "7499", value);
    std::vector<uint8_t> idChunk;
    PutU32(idChunk, id);
    PutChunk(content, "7498", idChunk);
    std::vector<uint8_t> expected;
    // Only count appears here: hidden lacks the written flag and odd has a kind that gets no
    // chunk. The value chunk comes before the id chunk, and both sit inside the outer one.
    PutChunk(expected, "7401", content);
    EXPECT_EQ(Written([&](CChunkStream &s) { WritePropertyList(list, s); }), expected);

    // No text clears the annotation.
    count->SetAnnotation(nullptr);
    EXPECT_EQ(count->GetAnnotation(), "");

    // Take returns every property to its initial value.
    count->Set(int32_t{9});
    list.Take();
    int32_t current = 0;
    EXPECT_TRUE(count->GetCurrentAsInt(current));
    EXPECT_EQ(current, -2);
}

TEST(PropertyList, TakeLeavesWhatIsBoundToTheOwnersVariablesAlone)
{
    // A matrix bound to its owner's variable with its translation and
    // rotation views, and a free number: the owner moves the matrix away
    // from its initial value, someone changes the number.
    CMatrix4 matrix;
    // Declared after the matrix and so destroyed before it: the properties in the list refer to
    // that variable.
    CNamedItemList list;
    auto *transform = new CProperty(&matrix);
    transform->SetName("Transform");
    // A view is given its parent instead of a variable, and counts as bound because its parent is.
    auto *translation = new CProperty(ZWORLD_VALUE_VECTOR, transform, 0);
    translation->SetName("Translation");
    auto *rotation = new CProperty(ZWORLD_VALUE_ROTATION, transform, 0);
    rotation->SetName("Rotation");
    auto *count = new CProperty(ZWORLD_VALUE_INTEGER);
    count->SetName("count");
    count->SetAll(int32_t{4});
    for (CProperty *property : {transform, translation, rotation, count}) {
        CNamedItem *item = property;
        ASSERT_NE(list.Add(item), 0u);
    }
    EXPECT_TRUE(transform->IsBound());
    EXPECT_TRUE(translation->IsBound());
    EXPECT_TRUE(rotation->IsBound());
    EXPECT_FALSE(count->IsBound());
    CMatrix4 placed;
    placed.SetRotationX(0.6f, 1);
    placed.SetTranslation(CVector3(1.5f, -2.0f, 7.0f));
    // The assignment goes straight to the variable, not through the property, as an owner moving
    // its matrix would do.
    matrix = placed;
    count->Set(int32_t{9});

    list.Take();
    // Comparing all 16 elements exactly also shows that neither view wrote its own initial value
    // back into the matrix.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(matrix.m[i], placed.m[i]) << i;
    int32_t current = 0;
    EXPECT_TRUE(count->GetCurrentAsInt(current));
    EXPECT_EQ(current, 4);
}

TEST(PropertyList, WritesViewsByTheirParentsName)
{
    CMatrix4 matrix;
    CNamedItemList list;
    auto *transform = new CProperty(&matrix);
    transform->SetName("Transform");
    // The parent is kept out of the output, so the bytes hold the view alone. The view still
    // refers to it by name.
    transform->SetFlags(ZWORLD_PROPERTY_WRITTEN, false);
    auto *translation = new CProperty(ZWORLD_VALUE_VECTOR, transform, 0);
    translation->SetName("Translation");
    CNamedItem *item = transform;
    list.Add(item);
    item = translation;
    // Only this id is kept, since the parent's is not written.
    const uint32_t id = list.Add(item);
    std::vector<uint8_t> view;
    // A view stores its kind, its own name and its parent's name, but no value.
    PutU32(view, ZWORLD_VALUE_VECTOR);
    PutString(view, "Translation");
    PutString(view, "Transform");
    view.push_back(0);
    view.push_back(0);
    std::vector<uint8_t> content;
    PutChunk(content, "7497", view);
    std::vector<uint8_t> idChunk;
    PutU32(idChunk, id);
    PutChunk(content, "7498", idChunk);
    std::vector<uint8_t> expected;
    // Views have an outer tag of their own, 7404, where the integer property above used 7401; the
    // id chunk is the same in both.
    PutChunk(expected, "7404", content);
    EXPECT_EQ(Written([&](CChunkStream &s) { WritePropertyList(list, s); }), expected);
}
