// Vectors, rectangles and matrices read from cut or altered streams keep
// their old value or take a complete new one, never a half-read one.
#include "smbox.h"
#include "smmatrix.h"
#include "smmemorystream.h"
#include "smvector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> Record()
{
    // The three values are written back to back with nothing between them, so one damaged byte
    // count or flag can also upset the values read after it.
    SMMemoryStream stream;
    SMVector3(1, 2, 3).SaveToStream(&stream);
    SMBox2({1, 2}, {3, 4}).SaveToStream(&stream);
    SMMatrix3 m;
    m.RotateX(0.5f);
    m.Translate(SMVector3(4, 5, 6));
    m.SaveToStream(&stream);
    return std::vector<unsigned char>(stream.GetData(), stream.GetData() + stream.GetSize());
}

void ReadRecord(const std::vector<unsigned char> &bytes)
{
    SMMemoryStream stream;
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    SMVector3 v(9, 9, 9);
    // A failed load does not end the function: the box and matrix are still tried on what is left
    // of the stream.
    if (!v.LoadFromStream(&stream)) {
        EXPECT_EQ(v, SMVector3(9, 9, 9));
    }
    SMBox2 box({9, 9}, {9, 9});
    if (!box.LoadFromStream(&stream)) {
        EXPECT_FALSE(box != SMBox2({9, 9}, {9, 9}));
    }
    SMMatrix3 m;
    if (!m.LoadFromStream(&stream)) {
        EXPECT_TRUE(m == SMMatrix3());
        EXPECT_EQ(m.FFlags, 3);
    } else {
        // Whatever was read, the flags promise nothing the elements lack.
        int32_t claimed = m.FFlags;
        m.UpdateFlags();
        // Clears from the loaded flags those that UpdateFlags confirms. Loaded 3 against a
        // recomputed 2 leaves 1 and fails; loaded 2 against 3 leaves 0 and passes.
        EXPECT_EQ(claimed & ~m.FFlags, 0);
    }
}

} // namespace

TEST(DamagedGeometry, TruncationsAndFlipsKeepValuesWhole)
{
    const std::vector<unsigned char> record = Record();
    ASSERT_EQ(record.size(), 14u + 16u + 70u);
    // Lengths 0 to 13 cut the vector, 14 to 29 the box and 30 to 99 the matrix; length 100 is the
    // undamaged record.
    for (size_t length = 0; length <= record.size(); ++length)
        ReadRecord(std::vector<unsigned char>(record.begin(), record.begin() + static_cast<long>(length)));
    for (size_t position = 0; position < record.size(); ++position) {
        // Flips the lowest bit, the highest bit, then all eight.
        for (unsigned char mask : {0x01, 0x80, 0xFF}) {
            std::vector<unsigned char> flipped = record;
            flipped[position] ^= mask;
            ReadRecord(flipped);
        }
    }
}

TEST(DamagedGeometry, ProjectionsOfAnEmptyViewportStayFinite)
{
    // Width and height are both 0, so a plain aspect ratio would be 0 / 0, which is NaN.
    for (const SMMatrix3 &m :
         {SMMatrix3::Perspective(0, 0, 1.0f, 1, 10), SMMatrix3::Orthographic(1, 0, 0, 1, 10)}) {
        for (float value : {m.m[0][0], m.m[1][1], m.m[2][2], m.m[3][2]})
            EXPECT_TRUE(std::isfinite(value));
    }
}
