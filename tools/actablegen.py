#!/usr/bin/env python3
"""Writes plugin/sound/actables.cpp, the constant tables of the TB transform
codecs: three spectral codebook pairs per configuration record, and per
sampling rate the bark-envelope codebooks, the periodic-component codebook and
the two-stage LSP table.

The spectral codebook pairs are read from tools/actrain/actables.trained, the
LSP tables from aclsp.trained and the bark-envelope and periodic-component
codebooks from acenv.trained beside it, which tools/actrain writes (see
tools/actrain/README.md). Tables those files lack, and every table when the
spectral file is absent or given as "-", are provisional
values drawn from a fixed pseudo-random sequence (splitmix64, so every run and
every Python version writes the same file) with the shapes and ranges the
codec relies on; the trainer starts from the same provisional spectral books.
Two rows are fixed: row 0 of the first long codebook of the 8 kHz, 8 kbit/s
record and the first LSP row of the 8 kHz table.

Usage: tools/actablegen.py [output path [trained file or -]]
       (defaults plugin/sound/actables.cpp, tools/actrain/actables.trained)
"""

import math
import os
import struct
import sys

MASK = (1 << 64) - 1


class SplitMix:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def uniform(self):
        """A value in [0, 1) with 53 bits."""
        return (self.next() >> 11) / float(1 << 53)


# (name, long, short, medium codebook sizes) in the order of the records.
RECORDS = [
    ("8K6", 1536, 1728, 1408),
    ("8K8", 1088, 1152, 1024),
    ("11K10", 1280, 1344, 1152),
    ("16K16", 1024, 1024, 960),
    ("22K24", 960, 960, 896),
    ("44K32", 1408, 1472, 1344),
    ("44K40", 1088, 1152, 1088),
    ("44K48", 896, 960, 896),
]

# (name, env long, env medium, env short, ppc, lsp order, stage-1 rows,
#  stage-2 rows, predictor rows, unread tail)
RATES = [
    ("8K", 640, 320, 320, 1280, 12, 32, 8, 2, 0),
    ("11K", 640, 320, 320, 1280, 16, 64, 16, 2, 0),
    ("16K", 640, 320, 320, 1920, 16, 64, 16, 2, 96),
    ("22K", 512, 640, 640, 1152, 16, 64, 16, 2, 0),
    ("44K", 640, 640, 640, 1152, 20, 64, 16, 2, 0),
]

FIXED_SPECTRAL_ROW = [24, -3148, -3111, 106, 45, -114, -85, -211, 154, 172, 246, 368, -130, 58, -135, 70, 102]
FIXED_LSP_ROW = [0.2702, 0.5096, 0.6437, 0.7672, 0.9639, 1.0696, 1.2625, 1.5789, 1.9285, 2.2383, 2.5129, 2.8470]


def spectral(rng, count):
    # Mostly small values with rare large ones, within -8192..8192.
    values = []
    for _ in range(count):
        u = 2.0 * rng.uniform() - 1.0
        values.append(int(round(8192.0 * u * u * u)))
    return values


def envelope(rng, count):
    # Log-like band levels in 1/2048 units, -0.9 .. 14.4.
    return [int(round(2048.0 * (-0.9 + 15.3 * rng.uniform() ** 2))) for _ in range(count)]


def periodic(rng, count):
    return [int(round(2048.0 * 7.9 * (2.0 * rng.uniform() - 1.0))) for _ in range(count)]


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def lsp_table(rng, order, rows1, rows2, predictors, tail, fixed_first):
    values = []
    for r in range(rows1):
        if fixed_first is not None and r == 0:
            values.extend(fixed_first)
            continue
        steps = [0.4 + rng.uniform() for _ in range(order + 1)]
        total = sum(steps)
        position = 0.0
        for j in range(order):
            position += steps[j]
            values.append(0.03 + (math.pi - 0.06) * position / total)
    for _ in range(rows2 * order):
        values.append(-0.16 + 0.31 * rng.uniform())
    for p in range(predictors):
        low, high = (0.45, 0.5) if p == 0 else (0.15, 0.28)
        values.extend(low + (high - low) * rng.uniform() for _ in range(order))
    values.extend([0.0] * tail)
    return [f32(v) for v in values]


def check_lsp(values, name, order, rows1, rows2, preds, tail, size):
    """A trained LSP table in the layout and ranges the codec relies on."""
    if len(values) != size:
        raise SystemExit("AC_LSP_%s holds %d values, not %d" % (name, len(values), size))
    for r in range(rows1):
        row = values[r * order:(r + 1) * order]
        if any(not 0.0 < v < math.pi for v in row) or any(a >= b for a, b in zip(row, row[1:])):
            raise SystemExit("AC_LSP_%s: first-stage row %d not ascending inside (0, pi)" % (name, r))
    if name == "8K" and values[:order] != [f32(v) for v in FIXED_LSP_ROW]:
        raise SystemExit("AC_LSP_8K: the first row is fixed")
    if any(abs(v) > f32(0.16) for v in values[rows1 * order:(rows1 + rows2) * order]):
        raise SystemExit("AC_LSP_%s: second-stage values outside -0.16..0.16" % name)
    start = (rows1 + rows2) * order
    if any(not 0.08 <= v <= 0.5 for v in values[start:start + preds * order]):
        raise SystemExit("AC_LSP_%s: predictor rows outside 0.08-0.5" % name)
    if any(v != 0.0 for v in values[size - tail:]):
        raise SystemExit("AC_LSP_%s: the unread tail is not zero" % name)
    return values


# Stored ranges of the integer tables by name prefix: spectral rows -8192..8192,
# envelope rows -0.9..14.4 and periodic rows -7.9..7.9 in 1/2048 units.
INT_RANGES = {
    "AC_ENV_": (int(round(-0.9 * 2048)), int(round(14.4 * 2048))),
    "AC_PPC_": (int(round(-7.9 * 2048)), int(round(7.9 * 2048))),
}


def float_literal(value):
    text = "%.9g" % value
    return text + ("f" if ("." in text or "e" in text) else ".0f")


def emit_ints(out, name, values):
    out.append("static const int16_t %s[%d] = {" % (name, len(values)))
    for i in range(0, len(values), 16):
        out.append("    " + ", ".join(str(v) for v in values[i:i + 16]) + ",")
    out.append("};")
    out.append("")


def emit_floats(out, name, values):
    out.append("static const float %s[%d] = {" % (name, len(values)))
    for i in range(0, len(values), 8):
        out.append("    " + ", ".join(float_literal(v) for v in values[i:i + 8]) + ",")
    out.append("};")
    out.append("")


def read_trained(path):
    """Arrays by name from the trainer's file: "NAME count v1 v2 ..." lines."""
    trained = {}
    with open(path) as handle:
        for line in handle:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.split()
            if fields[0].startswith("AC_LSP_"):
                values = [f32(float(v)) for v in fields[2:]]
                if len(values) != int(fields[1]) or any(math.isnan(v) or abs(v) > 4.0 for v in values):
                    raise SystemExit("%s: bad array %s" % (path, fields[0]))
            else:
                values = [int(v) for v in fields[2:]]
                low, high = INT_RANGES.get(fields[0][:7], (-8192, 8192))
                if len(values) != int(fields[1]) or any(v < low or v > high for v in values):
                    raise SystemExit("%s: bad array %s" % (path, fields[0]))
            trained[fields[0]] = values
    return trained


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "plugin", "sound", "actables.cpp")
    source = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "tools", "actrain", "actables.trained")
    trained = read_trained(source) if source != "-" and os.path.exists(source) else {}
    # The LSP tables, trained by "actrain --lsp", sit in a file of their own.
    # So do the envelope and periodic books ("actrain --envelope").
    for extra in ("aclsp.trained", "acenv.trained"):
        extra_source = os.path.join(os.path.dirname(source), extra)
        if source != "-" and os.path.exists(extra_source):
            trained.update(read_trained(extra_source))
    lsp_trained = any(k.startswith("AC_LSP_") for k in trained)
    env_trained = any(k.startswith("AC_ENV_") for k in trained)
    if trained and lsp_trained and env_trained:
        head = ["// Generated by tools/actablegen.py from tools/actrain/actables.trained,",
                "// aclsp.trained and acenv.trained; do not edit. Every table trained by",
                "// tools/actrain (see the generator and tools/actrain/README.md)."]
    elif trained and lsp_trained:
        head = ["// Generated by tools/actablegen.py from tools/actrain/actables.trained and",
                "// aclsp.trained; do not edit. Spectral codebook pairs and LSP tables trained by",
                "// tools/actrain; envelope and periodic tables provisional (see the generator)."]
    elif trained:
        head = ["// Generated by tools/actablegen.py from tools/actrain/actables.trained; do not",
                "// edit. Spectral codebook pairs trained by tools/actrain; envelope, periodic",
                "// and LSP tables provisional (see the generator for how they are made)."]
    else:
        head = ["// Generated by tools/actablegen.py; do not edit. Provisional values of the",
                "// trained tables' shapes and ranges (see the generator for how they are made)."]
    out = head + [
        "// clang-format off",
        '#include "actables.h"',
        "",
        "namespace {",
        "",
    ]
    count = 0
    for index, (name, long_size, short_size, medium_size) in enumerate(RECORDS):
        rng = SplitMix(0x5EED0000 + index)
        for kind, size in (("LONG", long_size), ("SHORT", short_size), ("MEDIUM", medium_size)):
            for pair in (1, 2):
                values = spectral(rng, size)
                array = "AC_SPEC_%s_%s%d" % (name, kind, pair)
                if array in trained:
                    if len(trained[array]) != size:
                        raise SystemExit("%s: %s holds %d values, not %d" % (source, array, len(trained[array]), size))
                    values = list(trained[array])
                if name == "8K8" and kind == "LONG" and pair == 1:
                    values[:len(FIXED_SPECTRAL_ROW)] = FIXED_SPECTRAL_ROW
                emit_ints(out, array, values)
                count += size
    for index, (name, env_long, env_medium, env_short, ppc, order, rows1, rows2, preds, tail) in enumerate(RATES):
        rng = SplitMix(0xACE00000 + index)
        for array, values in (("AC_ENV_%s_LONG" % name, envelope(rng, env_long)),
                              ("AC_ENV_%s_MEDIUM" % name, envelope(rng, env_medium)),
                              ("AC_ENV_%s_SHORT" % name, envelope(rng, env_short)),
                              ("AC_PPC_%s" % name, periodic(rng, ppc))):
            if array in trained:
                if len(trained[array]) != len(values):
                    raise SystemExit("%s: %s holds %d values, not %d" % (source, array, len(trained[array]), len(values)))
                values = list(trained[array])
            emit_ints(out, array, values)
        lsp = lsp_table(rng, order, rows1, rows2, preds, tail, FIXED_LSP_ROW if name == "8K" else None)
        if "AC_LSP_%s" % name in trained:
            lsp = check_lsp(trained["AC_LSP_%s" % name], name, order, rows1, rows2, preds, tail, len(lsp))
        emit_floats(out, "AC_LSP_%s" % name, lsp)
        count += env_long + env_medium + env_short + ppc + len(lsp)
    out.append("} // namespace")
    out.append("")
    out.append("const AcRecordTables AC_RECORD_TABLES[AC_RECORD_COUNT] = {")
    for name, _, _, _ in RECORDS:
        out.append("    {{AC_SPEC_%s_LONG1, AC_SPEC_%s_LONG2}, {AC_SPEC_%s_SHORT1, AC_SPEC_%s_SHORT2}, "
                   "{AC_SPEC_%s_MEDIUM1, AC_SPEC_%s_MEDIUM2}}," % ((name,) * 6))
    out.append("};")
    out.append("")
    out.append("const AcRateTables AC_RATE_TABLES[AC_RATE_COUNT] = {")
    for name, _, _, _, _, _, _, _, _, _ in RATES:
        out.append("    {AC_ENV_%s_LONG, AC_ENV_%s_MEDIUM, AC_ENV_%s_SHORT, AC_PPC_%s, AC_LSP_%s, "
                   "sizeof(AC_LSP_%s) / sizeof(float)}," % ((name,) * 6))
    out.append("};")
    out.append("")
    out.append("const uint32_t AC_TABLE_VALUE_COUNT = %d;" % count)
    with open(path, "w", newline="\n") as handle:
        handle.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
