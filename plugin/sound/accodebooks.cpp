/*
 * Selects the constant tables of an audio codec by rate code and turns them into the form its user
 * works with. ChooseCodebooks maps the rate and bit rate codes to table indexes and converts the
 * integer tables to floats, leaving the LSP table as a pointer. CreateLspTables cuts such a flat
 * float table into stage and predictor rows and sets the split bounds. AcBandEdges is independent
 * of both and looks up band edges by rate code and block length.
 */
#include "accodebooks.h"

#include <cstring>

namespace {

// clang-format off
const uint16_t BANDS_8_LONG[] = {7, 15, 22, 30, 38, 46, 54, 62, 70, 79, 88, 98, 108, 119, 130, 142, 154, 168, 183, 199, 217, 236, 257, 281, 308, 338, 373, 413, 459, 512};
const uint16_t BANDS_8_MEDIUM[] = {6, 11, 17, 23, 29, 35, 42, 49, 57, 65, 74, 84, 95, 108, 123, 141, 161, 186, 217, 256};
const uint16_t BANDS_8_SHORT[] = {3, 6, 9, 12, 16, 21, 27, 35, 47, 64};
const uint16_t BANDS_11_LONG[] = {6, 12, 18, 24, 30, 36, 43, 49, 56, 63, 71, 79, 87, 96, 106, 116, 127, 140, 153, 168, 185, 203, 224, 249, 276, 309, 347, 392, 446, 512};
const uint16_t BANDS_11_MEDIUM[] = {4, 9, 13, 18, 23, 28, 34, 39, 46, 53, 61, 70, 80, 92, 107, 124, 146, 174, 209, 256};
const uint16_t BANDS_11_SHORT[] = {2, 5, 7, 10, 13, 17, 23, 31, 43, 64};
const uint16_t BANDS_16_LONG[] = {9, 18, 26, 35, 45, 54, 64, 74, 84, 96, 107, 120, 133, 147, 163, 180, 199, 219, 243, 269, 299, 334, 374, 422, 478, 546, 629, 731, 859, 1024};
const uint16_t BANDS_16_MEDIUM[] = {7, 13, 20, 27, 34, 42, 51, 60, 70, 81, 95, 110, 128, 150, 177, 211, 255, 314, 395, 512};
const uint16_t BANDS_16_SHORT[] = {3, 7, 11, 15, 20, 27, 37, 53, 79, 128};
const uint16_t BANDS_22_LONG[] = {6, 13, 19, 25, 32, 39, 46, 53, 60, 68, 77, 85, 95, 105, 116, 128, 141, 156, 172, 190, 211, 235, 262, 295, 333, 379, 434, 502, 586, 693, 833, 1024};
const uint16_t BANDS_22_MEDIUM[] = {5, 10, 15, 21, 26, 33, 39, 46, 55, 64, 75, 88, 103, 123, 147, 180, 223, 284, 372, 512};
const uint16_t BANDS_22_SHORT[] = {3, 5, 8, 12, 16, 22, 31, 45, 71, 128};
const uint16_t BANDS_44_LONG[] = {5, 11, 16, 22, 27, 33, 39, 45, 51, 57, 64, 71, 78, 86, 94, 103, 112, 122, 133, 144, 157, 171, 187, 204, 223, 245, 270, 299, 332, 371, 417, 471, 535, 614, 712, 835, 996, 1216, 1536, 2048};
const uint16_t BANDS_44_MEDIUM[] = {3, 5, 8, 11, 14, 18, 21, 26, 30, 36, 43, 51, 61, 75, 93, 118, 154, 209, 304, 512};
const uint16_t BANDS_44_SHORT[] = {1, 3, 4, 6, 9, 13, 19, 29, 52, 128};
// clang-format on

struct BandRow
{
    int RateCode, Length, Count;
    const uint16_t *Edges;
};

// The count is deduced from the array, so it follows the list when that changes: BANDS_8_SHORT
// gives 10.
template <size_t COUNT> constexpr BandRow Row(int rateCode, int length, const uint16_t (&edges)[COUNT])
{
    return {rateCode, length, static_cast<int>(COUNT), edges};
}

// In every row the length equals the last edge of its list, as 512 does for BANDS_8_LONG. The pair
// of rate code and length is the key, and no pair occurs twice.
const BandRow BAND_ROWS[] = {
    Row(8, 512, BANDS_8_LONG),    Row(8, 256, BANDS_8_MEDIUM),   Row(8, 64, BANDS_8_SHORT),
    Row(11, 512, BANDS_11_LONG),  Row(11, 256, BANDS_11_MEDIUM), Row(11, 64, BANDS_11_SHORT),
    Row(16, 1024, BANDS_16_LONG), Row(16, 512, BANDS_16_MEDIUM), Row(16, 128, BANDS_16_SHORT),
    Row(22, 1024, BANDS_22_LONG), Row(22, 512, BANDS_22_MEDIUM), Row(22, 128, BANDS_22_SHORT),
    Row(44, 2048, BANDS_44_LONG), Row(44, 512, BANDS_44_MEDIUM), Row(44, 128, BANDS_44_SHORT),
};

// The result indexes AC_RECORD_TABLES, so the numbers must keep to the order there. Codes 44 and
// 40 give record 6; an unlisted pair gives -1, except that rate code 16 takes record 3 with any
// bit rate code.
int RecordOfPair(int rateCode, int bitRateCode)
{
    switch (rateCode) {
    case 8:
        return bitRateCode == 6 ? 0 : (bitRateCode == 8 ? 1 : -1);
    case 11:
        return bitRateCode == 10 ? 2 : -1;
    case 16:
        return 3;
    case 22:
        return bitRateCode == 24 ? 4 : -1;
    case 44:
        return bitRateCode == 32 ? 5 : (bitRateCode == 40 ? 6 : (bitRateCode == 48 ? 7 : -1));
    default:
        return -1;
    }
}

// Replaces the former content of out. The source must hold at least count values, as its own
// length is not known here.
void Convert(const int16_t *source, uint16_t count, float scale, std::vector<float> *out)
{
    out->resize(count);
    for (uint16_t i = 0; i < count; ++i)
        (*out)[i] = static_cast<float>(source[i]) * scale;
}

} // namespace

// The result indexes AC_RATE_TABLES; -1 marks an unknown rate code.
int AcRateIndex(int rateCode)
{
    switch (rateCode) {
    case 8:
        return 0;
    case 11:
        return 1;
    case 16:
        return 2;
    case 22:
        return 3;
    case 44:
        return 4;
    default:
        return -1;
    }
}

// Returns 0 on success and 1 for an unsupported pair of codes. The sizes come as long, short,
// medium for the spectral tables but long, medium, short for the envelope ones, then Ppc; the
// eighth entry is not read.
int ChooseCodebooks(int rateCode, int bitRateCode, const uint16_t arraySizes[8], AcCodebooks *books)
{
    int record = RecordOfPair(rateCode, bitRateCode);
    int rate = AcRateIndex(rateCode);
    // Checked before anything is written, so a refused pair leaves books as it was.
    if (record < 0 || rate < 0)
        return 1;
    const AcRecordTables &spectral = AC_RECORD_TABLES[record];
    const AcRateTables &tables = AC_RATE_TABLES[rate];
    for (int p = 0; p < 2; ++p) {
        Convert(spectral.Long[p], arraySizes[0], 1.0f, &books->Long[p]);
        Convert(spectral.Short[p], arraySizes[1], 1.0f, &books->Short[p]);
        Convert(spectral.Medium[p], arraySizes[2], 1.0f, &books->Medium[p]);
    }
    // This is 1/2048, so a stored 1024 becomes 0.5; the spectral tables above keep their integer
    // values.
    const float scale = 0.00048828125f;
    Convert(tables.EnvLong, arraySizes[3], scale, &books->EnvLong);
    Convert(tables.EnvMedium, arraySizes[4], scale, &books->EnvMedium);
    Convert(tables.EnvShort, arraySizes[5], scale, &books->EnvShort);
    Convert(tables.Ppc, arraySizes[6], scale, &books->Ppc);
    // Not copied like the others: books points at the constant table and must not free it.
    books->LspTable = tables.Lsp;
    return 0;
}

// Split i runs from bounds[i] up to bounds[i + 1], so bounds needs splits + 1 entries. Order 10
// gives 0, 4, 10 for two splits, 0, 2, 7, 10 for three and 0, 1, 4, 6, 10 for four. Above four,
// only the two ends are written.
void ComputeSplitBounds(int order, int splits, int *bounds)
{
    bounds[0] = 0;
    bounds[splits] = order;
    if (splits == 2) {
        bounds[1] = order / 2 - 1;
    } else if (splits == 3) {
        bounds[1] = order / 3 - 1;
        bounds[2] = order - order / 3;
    } else if (splits == 4) {
        bounds[1] = order / 4 - 1;
        bounds[2] = order / 2 - 1;
        bounds[3] = order / 2 - 1 + order / 4;
    }
}

// The source must hold one row of order floats for each stage and mode entry. With 3, 2 and 1 bits
// for stage 1, stage 2 and mode, that is 8 + 4 + 2 = 14 rows, or 140 floats at order 10.
void CreateLspTables(const AcConfig &config, const float *lspTable, AcLspTables *tables, int *bounds)
{
    std::memset(tables, 0, sizeof(*tables));
    int order = config.LspOrder;
    int rows1 = 1 << config.LspStage1Bits;
    int rows2 = 1 << config.LspStage2Bits;
    int modes = 1 << config.LspModeBits;
    const float *read = lspTable;
    // Both stages share one array, the second starting at row rows1. The read pointer runs on into
    // the next loop, so the predictor rows must be copied after these.
    for (int r = 0; r < rows1 + rows2; ++r, read += order)
        std::memcpy(tables->Stage[r], read, static_cast<size_t>(order) * sizeof(float));
    for (int r = 0; r < modes; ++r, read += order)
        std::memcpy(tables->Predictor[r], read, static_cast<size_t>(order) * sizeof(float));
    // Has to come after the memset, which would leave 0 here.
    tables->FrameCounter = -1;
    ComputeSplitBounds(order, config.LspStage2Splits, bounds);
}

// Both values must match exactly. Rate code 22 with length 512 gives 20 edges; an unknown pair
// returns false and leaves table unchanged. Edges points at constant data that the caller does not
// own.
bool AcBandEdges(int rateCode, int blockLength, AcBandTable *table)
{
    for (const BandRow &row : BAND_ROWS) {
        if (row.RateCode == rateCode && row.Length == blockLength) {
            table->Count = row.Count;
            table->Edges = row.Edges;
            return true;
        }
    }
    return false;
}
