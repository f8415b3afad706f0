#include "packmethod.h"

#include "chunkstream.h"

#include <algorithm>
#include <cstring>

bool CPackMethod::Encode(const uint8_t *inData, int32_t inSize, std::vector<uint8_t> &out)
{
    out.assign(inData, inData + std::max(inSize, 0));
    return true;
}

int32_t CPackMethod::Decode(uint8_t *buffer, int32_t n)
{
    return FSource ? FSource->ReadBytes(buffer, n) : 0;
}

bool CPackMethod::ReadSourceByte(uint8_t &value)
{
    if (FInputPosition >= FInputCount) {
        if (!FSource)
            return false;
        FInputCount = FSource->ReadBytes(FInput.data(), static_cast<int32_t>(FInput.size()));
        FInputPosition = 0;
        if (FInputCount <= 0) {
            FInputCount = 0;
            return false;
        }
    }
    value = FInput[static_cast<size_t>(FInputPosition++)];
    return true;
}

// ---------------------------------------------------------------------------
// Method 1

CLzssPackMethod::CLzssPackMethod(CChunkStream *source) : CPackMethod(source) {}

void CLzssPackMethod::PutBits(uint32_t value, int32_t count, std::vector<uint8_t> &out)
{
    for (int32_t bit = count - 1; bit >= 0; --bit) {
        FBitAccumulator = (FBitAccumulator << 1) | ((value >> bit) & 1u);
        if (++FBitCount == 8) {
            out.push_back(static_cast<uint8_t>(FBitAccumulator));
            FBitAccumulator = 0;
            FBitCount = 0;
        }
    }
}

void CLzssPackMethod::FlushLiterals(std::vector<uint8_t> &out)
{
    if (FLiteralCount == 0)
        return;
    PutBits(1, 1, out);
    PutBits(static_cast<uint32_t>(FLiteralCount - 1), 3, out);
    for (int32_t i = 0; i < FLiteralCount; ++i)
        PutBits(FLiterals[static_cast<size_t>(i)], 8, out);
    FLiteralCount = 0;
}

int32_t CLzssPackMethod::InsertNode(int32_t position)
{
    int32_t best = 0;
    int32_t difference = 1;
    int32_t test = kTreeRoot;
    FSmaller[static_cast<size_t>(position)] = kNone;
    FLarger[static_cast<size_t>(position)] = kNone;
    for (;;) {
        auto &link =
            difference >= 0 ? FLarger[static_cast<size_t>(test)] : FSmaller[static_cast<size_t>(test)];
        if (link == kNone) {
            link = position;
            FParent[static_cast<size_t>(position)] = test;
            return best;
        }
        test = link;
        int32_t equal = 0;
        difference = 0;
        for (; equal < kMaxMatch; ++equal) {
            difference =
                static_cast<int32_t>(FWindow[static_cast<size_t>((position + equal) & (kWindow - 1))]) -
                static_cast<int32_t>(FWindow[static_cast<size_t>((test + equal) & (kWindow - 1))]);
            if (difference != 0)
                break;
        }
        if (equal >= best) {
            best = equal;
            FMatchPosition = test;
        }
        if (equal == kMaxMatch) {
            // The new position takes the old one's place in the tree.
            const auto p = static_cast<size_t>(position);
            const auto t = static_cast<size_t>(test);
            FParent[p] = FParent[t];
            FSmaller[p] = FSmaller[t];
            FLarger[p] = FLarger[t];
            if (FSmaller[p] != kNone)
                FParent[static_cast<size_t>(FSmaller[p])] = position;
            if (FLarger[p] != kNone)
                FParent[static_cast<size_t>(FLarger[p])] = position;
            const auto parent = static_cast<size_t>(FParent[p]);
            if (FLarger[parent] == test)
                FLarger[parent] = position;
            else
                FSmaller[parent] = position;
            FParent[t] = kNone;
            return best;
        }
    }
}

void CLzssPackMethod::DeleteNode(int32_t position)
{
    const auto p = static_cast<size_t>(position);
    if (FParent[p] == kNone)
        return;
    int32_t replacement;
    if (FLarger[p] == kNone) {
        replacement = FSmaller[p];
    } else if (FSmaller[p] == kNone) {
        replacement = FLarger[p];
    } else {
        replacement = FSmaller[p];
        if (FLarger[static_cast<size_t>(replacement)] != kNone) {
            while (FLarger[static_cast<size_t>(replacement)] != kNone)
                replacement = FLarger[static_cast<size_t>(replacement)];
            const auto r = static_cast<size_t>(replacement);
            FLarger[static_cast<size_t>(FParent[r])] = FSmaller[r];
            if (FSmaller[r] != kNone)
                FParent[static_cast<size_t>(FSmaller[r])] = FParent[r];
            FSmaller[r] = FSmaller[p];
            FParent[static_cast<size_t>(FSmaller[p])] = replacement;
        }
        const auto r = static_cast<size_t>(replacement);
        FLarger[r] = FLarger[p];
        FParent[static_cast<size_t>(FLarger[p])] = replacement;
    }
    if (replacement != kNone)
        FParent[static_cast<size_t>(replacement)] = FParent[p];
    const auto parent = static_cast<size_t>(FParent[p]);
    if (FLarger[parent] == position)
        FLarger[parent] = replacement;
    else
        FSmaller[parent] = replacement;
    FParent[p] = kNone;
}

bool CLzssPackMethod::Encode(const uint8_t *inData, int32_t inSize, std::vector<uint8_t> &out)
{
    out.clear();
    if (inSize < 0)
        return false;
    out.reserve(static_cast<size_t>(inSize) / 2 + 16);
    FWindow.fill(0);
    FParent.fill(kNone);
    FSmaller.fill(kNone);
    FLarger.fill(kNone);
    FBitAccumulator = 0;
    FBitCount = 0;
    FLiteralCount = 0;

    int32_t input = std::min(inSize, kMaxMatch);
    if (input > 0)
        std::memcpy(FWindow.data() + 1, inData, static_cast<size_t>(input));
    int32_t lookAhead = input;
    int32_t current = 1;
    FLarger[kTreeRoot] = 1;
    FParent[1] = kTreeRoot;
    FMatchLength = 0;

    while (lookAhead > 0) {
        FMatchLength = std::min(FMatchLength, lookAhead);
        int32_t replace;
        if (FMatchLength <= 1) {
            if (FLiteralCount == 8)
                FlushLiterals(out);
            FLiterals[static_cast<size_t>(FLiteralCount++)] = FWindow[static_cast<size_t>(current)];
            replace = 1;
        } else {
            FlushLiterals(out);
            PutBits(0, 1, out);
            PutBits(static_cast<uint32_t>(FMatchPosition), 12, out);
            PutBits(static_cast<uint32_t>(FMatchLength - 2), 4, out);
            replace = FMatchLength;
        }
        for (int32_t i = 0; i < replace; ++i) {
            const int32_t oldest = (current + kMaxMatch) & (kWindow - 1);
            DeleteNode(oldest);
            if (input < inSize)
                FWindow[static_cast<size_t>(oldest)] = inData[input++];
            else
                --lookAhead;
            current = (current + 1) & (kWindow - 1);
            if (lookAhead != 0) {
                // Position 0 would read as the end mark, so it is never referenced.
                FMatchLength = current == 0 ? 0 : InsertNode(current);
            }
        }
    }
    FlushLiterals(out);
    PutBits(0, 7, out);
    return true;
}

bool CLzssPackMethod::GetBits(int32_t count, uint32_t &value)
{
    while (FBitCount < count) {
        uint8_t byte;
        if (!ReadSourceByte(byte))
            return false;
        FBitAccumulator = (FBitAccumulator << 8) | byte;
        FBitCount += 8;
    }
    FBitCount -= count;
    value = (FBitAccumulator >> FBitCount) & ((1u << count) - 1u);
    FBitAccumulator &= (1u << FBitCount) - 1u;
    return true;
}

int32_t CLzssPackMethod::Decode(uint8_t *buffer, int32_t n)
{
    int32_t produced = 0;
    while (produced < n && !FEnded) {
        uint8_t byte;
        if (FPendingLiterals > 0) {
            uint32_t value;
            if (!GetBits(8, value)) {
                FEnded = true;
                break;
            }
            byte = static_cast<uint8_t>(value);
            --FPendingLiterals;
        } else if (FPendingCopy > 0) {
            byte = FWindow[static_cast<size_t>(FMatchPosition)];
            FMatchPosition = (FMatchPosition + 1) & (kWindow - 1);
            --FPendingCopy;
        } else {
            uint32_t flag, value;
            if (!GetBits(1, flag)) {
                FEnded = true;
                break;
            }
            if (flag) {
                if (!GetBits(3, value)) {
                    FEnded = true;
                    break;
                }
                FPendingLiterals = static_cast<int32_t>(value) + 1;
            } else {
                uint32_t length;
                if (!GetBits(12, value) || value == 0 || !GetBits(4, length)) {
                    FEnded = true;
                    break;
                }
                FMatchPosition = static_cast<int32_t>(value);
                FPendingCopy = static_cast<int32_t>(length) + 2;
            }
            continue;
        }
        FWindow[static_cast<size_t>(FDecodePosition)] = byte;
        FDecodePosition = (FDecodePosition + 1) & (kWindow - 1);
        buffer[produced++] = byte;
    }
    return produced;
}

// ---------------------------------------------------------------------------
// Method 2

namespace {
void PutU32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
} // namespace

bool CWordRunPackMethod::Encode(const uint8_t *inData, int32_t inSize, std::vector<uint8_t> &out)
{
    out.clear();
    if (inSize < 0)
        return false;
    PutU32(out, static_cast<uint32_t>(inSize));
    const int32_t count = static_cast<int32_t>((static_cast<int64_t>(inSize) + 3) / 4);
    auto word = [&](int32_t index) {
        std::array<uint8_t, 4> bytes{};
        const int32_t start = index * 4;
        for (int32_t i = 0; i < 4 && start + i < inSize; ++i)
            bytes[static_cast<size_t>(i)] = inData[start + i];
        return bytes;
    };
    std::vector<std::array<uint8_t, 4>> pending;
    auto flush = [&]() {
        if (pending.empty())
            return;
        out.push_back(static_cast<uint8_t>(pending.size() - 1));
        for (const auto &w : pending)
            out.insert(out.end(), w.begin(), w.end());
        pending.clear();
    };
    int32_t index = 0;
    while (index < count) {
        if (pending.size() == 16)
            flush();
        const auto current = word(index);
        if (index + 1 < count && word(index + 1) == current) {
            flush();
            int32_t run = 0;
            while (index + 1 + run < count && run < 240 && word(index + 1 + run) == current)
                ++run;
            out.push_back(static_cast<uint8_t>(15 + run));
            out.insert(out.end(), current.begin(), current.end());
            index += run + 1;
        } else {
            pending.push_back(current);
            ++index;
        }
    }
    flush();
    return true;
}

int32_t CWordRunPackMethod::Decode(uint8_t *buffer, int32_t n)
{
    if (!FStarted) {
        FStarted = true;
        FRemaining = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t byte;
            if (!ReadSourceByte(byte)) {
                FRemaining = 0;
                return 0;
            }
            FRemaining |= static_cast<uint32_t>(byte) << (8 * i);
        }
    }
    auto readWord = [&]() {
        for (auto &byte : FWord)
            if (!ReadSourceByte(byte))
                return false;
        return true;
    };
    int32_t produced = 0;
    while (produced < n && FRemaining > 0) {
        if (FByteIndex < 4) {
            buffer[produced++] = FWord[static_cast<size_t>(FByteIndex++)];
            --FRemaining;
            continue;
        }
        if (FGroupWords == 0) {
            uint8_t control;
            if (!ReadSourceByte(control)) {
                FRemaining = 0;
                break;
            }
            FGroupIsRun = control > 15;
            FGroupWords = FGroupIsRun ? control - 14 : control + 1;
            if (FGroupIsRun && !readWord()) {
                FRemaining = 0;
                break;
            }
        }
        if (!FGroupIsRun && !readWord()) {
            FRemaining = 0;
            break;
        }
        --FGroupWords;
        FByteIndex = 0;
    }
    return produced;
}

// ---------------------------------------------------------------------------
// Method 3

bool CByteRunPackMethod::Encode(const uint8_t *inData, int32_t inSize, std::vector<uint8_t> &out)
{
    out.clear();
    if (inSize < 0)
        return false;
    std::array<uint32_t, 256> counts{};
    for (int32_t i = 0; i < inSize; ++i)
        ++counts[inData[i]];
    // The rarest value, searched from 0 up, stopping at the first unused one.
    uint8_t escape = 0;
    for (int value = 0; value < 256; ++value) {
        if (value == 0 || counts[static_cast<size_t>(value)] < counts[escape])
            escape = static_cast<uint8_t>(value);
        if (counts[static_cast<size_t>(value)] == 0)
            break;
    }
    out.reserve(static_cast<size_t>(inSize) + 1);
    out.push_back(escape);
    auto literal = [&](uint8_t byte) {
        out.push_back(byte);
        if (byte == escape)
            out.push_back(0);
    };
    int32_t position = 0;
    while (position < inSize) {
        const uint8_t byte = inData[position];
        int32_t run = 1;
        while (position + run < inSize && inData[position + run] == byte)
            ++run;
        if (run > 5) {
            int32_t remaining = run;
            while (remaining > 5) {
                const int32_t take = std::min(remaining, 260);
                out.push_back(escape);
                out.push_back(static_cast<uint8_t>(take - 5));
                out.push_back(byte);
                remaining -= take;
            }
            for (int32_t i = 0; i < remaining; ++i)
                literal(byte);
            position += run;
        } else {
            literal(byte);
            ++position;
        }
    }
    return true;
}

bool CByteRunPackMethod::Refill()
{
    if (FEnded)
        return false;
    if (FEscapePending) {
        if (!ReadSourceByte(FEscape)) {
            FEnded = true;
            return false;
        }
        FEscapePending = false;
    }
    auto put = [&](uint8_t byte) { FRing[FWriteCount++ % FRing.size()] = byte; };
    uint8_t byte;
    if (!ReadSourceByte(byte)) {
        FEnded = true;
        return false;
    }
    if (byte != FEscape) {
        put(byte);
        return true;
    }
    uint8_t count;
    if (!ReadSourceByte(count)) {
        FEnded = true;
        return false;
    }
    if (count == 0) {
        put(FEscape);
        return true;
    }
    uint8_t value;
    if (!ReadSourceByte(value)) {
        FEnded = true;
        return false;
    }
    for (int i = 0; i < count + 5; ++i)
        put(value);
    return true;
}

int32_t CByteRunPackMethod::Decode(uint8_t *buffer, int32_t n)
{
    int32_t produced = 0;
    while (produced < n) {
        if (FReadCount == FWriteCount && !Refill())
            break;
        while (produced < n && FReadCount != FWriteCount)
            buffer[produced++] = FRing[FReadCount++ % FRing.size()];
    }
    return produced;
}
