#!/usr/bin/env python3
"""Turns data/nikon-colour-balance-tables.tsv into the two C++ tables that
decrypt the Nikon colour-balance block.

Usage: nikon_colour_balance_tables.py INPUT.tsv OUTPUT.cpp

The file has a header line "table index value" and 512 rows: the serial table
(indexed by the low 8 bits of the camera's serial number) and the value table
(indexed by the XOR of the four bytes of the shutter-count entry), each with
indices 0 to 255 in order.
"""
import sys

sys.dont_write_bytecode = True  # keep the source tree free of caches
from gen_common import read_lines, write_if_changed  # noqa: E402

TABLES = ("serial", "value")


def main():
    source, target = sys.argv[1], sys.argv[2]
    lines = read_lines(source)
    if lines[0].split("\t") != ["table", "index", "value"]:
        raise SystemExit("unexpected header: %r" % lines[0])
    values = {name: [] for name in TABLES}
    for number, line in enumerate(lines[1:]):
        fields = line.split("\t")
        if len(fields) != 3 or fields[0] not in values:
            raise SystemExit("line %d: malformed" % (number + 2))
        table, index, value = fields[0], int(fields[1]), int(fields[2])
        if index != len(values[table]):
            raise SystemExit("line %d: index %d out of order" % (number + 2, index))
        if not 0 <= value <= 255:
            raise SystemExit("line %d: value out of range" % (number + 2))
        values[table].append(value)
    for name in TABLES:
        if len(values[name]) != 256:
            raise SystemExit("table %s has %d values" % (name, len(values[name])))

    out = []
    out.append("// Generated from data/nikon-colour-balance-tables.tsv by")
    out.append("// tools/gen/nikon_colour_balance_tables.py. Do not edit.")
    out.append('#include "decoder/identify/nikon_colour_balance_tables.h"')
    out.append("")
    out.append("namespace halvex {")
    for name in TABLES:
        out.append("")
        out.append("const uint8_t nikon_color_balance_%s_table[256] = {" % name)
        row = values[name]
        for start in range(0, 256, 16):
            out.append("    " + ", ".join("0x%02x" % v for v in row[start:start + 16]) + ",")
        out.append("};")
    out.append("")
    out.append("}  // namespace halvex")
    text = "\n".join(out) + "\n"
    write_if_changed(target, text)


if __name__ == "__main__":
    main()
