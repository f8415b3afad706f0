#include "itemlists.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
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
    EXPECT_EQ(list.Append(c), 3);
    list.Remove(b);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(a->GetNext(), c);
    EXPECT_EQ(c->GetPrevious(), a);
    auto *d = new CListItem, *e = new CListItem;
    list.InsertBefore(d, a);
    list.InsertAfter(e, c);
    EXPECT_EQ(list.GetFirst(), d);
    EXPECT_EQ(list.GetTail(), e);
    EXPECT_EQ(list.GetCount(), 4);
    CListItem stranger;
    list.Remove(&stranger);
    EXPECT_EQ(list.GetCount(), 4);
    list.Unlink(d);
    EXPECT_EQ(list.GetFirst(), a);
    EXPECT_EQ(d->GetNext(), nullptr);
    delete d;
}

TEST(NamedItemList, NamesAreUniqueIgnoringCase)
{
    CNamedItemList list;
    const uint32_t before = NextObjectId();
    CNamedItem *sound = new CNamedItem;
    sound->SetName("Sound");
    CNamedItem *other = new CNamedItem;
    other->SetName("A");
    EXPECT_EQ(list.Add(sound), before + 1);
    EXPECT_EQ(list.Add(other), before + 2);
    CNamedItem *clash = new CNamedItem;
    clash->SetName("a");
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
    CNamedItem *count = new CTypedProperty(ZWORLD_VALUE_INTEGER, "count", ZWORLD_PROPERTY_WRITTEN);
    static_cast<CTypedProperty *>(count)->Value->Integer = -2;
    CNamedItem *hidden = new CTypedProperty(ZWORLD_VALUE_FLAG, "hidden", 0);
    CNamedItem *odd = new CTypedProperty(3, "odd", ZWORLD_PROPERTY_WRITTEN);
    const uint32_t id = list.Add(count);
    list.Add(hidden);
    list.Add(odd);
    std::vector<uint8_t> value;
    value.push_back(ZWORLD_PROPERTY_WRITTEN);
    PutString(value, "count");
    PutString(value, "");
    PutU32(value, ZWORLD_VALUE_INTEGER);
    PutU32(value, 0xFFFFFFFEu);
    std::vector<uint8_t> content;
    PutChunk(content, "7499", value);
    std::vector<uint8_t> idChunk;
    PutU32(idChunk, id);
    PutChunk(content, "7498", idChunk);
    std::vector<uint8_t> expected;
    PutChunk(expected, "7401", content);
    EXPECT_EQ(Written([&](CChunkStream &s) { WritePropertyList(list, s); }), expected);

    // Take hands each stored value to its target.
    CTypedValue target(ZWORLD_VALUE_INTEGER);
    static_cast<CTypedProperty *>(list.FindByName("count"))->Target = &target;
    list.Take();
    EXPECT_EQ(target.Integer, -2);
    EXPECT_EQ(CTypedValue::Create(3), nullptr);
}

TEST(ValueHolders, TripleAndPlayerHolder)
{
    CValueTriple triple;
    triple.Rebuild(ZWORLD_VALUE_TEXT);
    ASSERT_NE(triple.Get(2), nullptr);
    EXPECT_EQ(triple.Get(2)->GetKind(), ZWORLD_VALUE_TEXT);
    CTypedValue model(ZWORLD_VALUE_TEXT);
    model.Text = "hello";
    triple.SetTemplate(&model);
    triple.Rebuild(ZWORLD_VALUE_TEXT);
    EXPECT_EQ(triple.Get(0)->GetText(), "hello");
    EXPECT_EQ(triple.Get(3), nullptr);

    CSoundPlayerHolder holder;
    EXPECT_FALSE(holder.HasPlayer());
    EXPECT_EQ(holder.Open(), 0u);
    EXPECT_EQ(holder.Stop(), 0u);
}
