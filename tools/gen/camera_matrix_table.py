#!/usr/bin/env python3
"""Turns data/camera-matrices.tsv into the C++ camera matrix table.

Usage: camera_matrix_table.py INPUT.tsv OUTPUT.cpp

The rows keep the file's order (the lookup takes the first matching prefix),
and prefixes keep every blank, including trailing ones.
"""
import sys

sys.dont_write_bytecode = True  # keep the source tree free of caches
from gen_common import read_lines, write_if_changed  # noqa: E402

EXPECTED_COLUMNS = ["index", "prefix", "black", "maximum"] + ["m%d" % i for i in range(12)] + ["source"]


def c_string(text):
    if any(ord(ch) < 0x20 or ord(ch) > 0x7E for ch in text):
        raise SystemExit("non-printable or non-ASCII prefix: %r" % text)
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    source, target = sys.argv[1], sys.argv[2]
    lines = read_lines(source)
    header = lines[0].split("\t")
    if header != EXPECTED_COLUMNS:
        raise SystemExit("unexpected header: %r" % header)
    rows = []
    for number, line in enumerate(lines[1:]):
        fields = line.split("\t")
        if len(fields) != len(EXPECTED_COLUMNS):
            raise SystemExit("line %d: %d fields" % (number + 2, len(fields)))
        if int(fields[0]) != number:
            raise SystemExit("line %d: index %s out of order" % (number + 2, fields[0]))
        prefix = fields[1]
        black, maximum = int(fields[2]), int(fields[3])
        matrix = [int(v) for v in fields[4:16]]
        if not (0 <= black <= 0xFFFF and 0 <= maximum <= 0xFFFF):
            raise SystemExit("line %d: level out of range" % (number + 2))
        if any(not -32768 <= v <= 32767 for v in matrix):
            raise SystemExit("line %d: matrix value out of range" % (number + 2))
        rows.append((prefix, black, maximum, matrix))

    out = []
    out.append("// Generated from data/camera-matrices.tsv by tools/gen/camera_matrix_table.py. Do not edit.")
    out.append('#include "decoder/identify/camera_matrix_table.h"')
    out.append("")
    out.append("namespace halvex {")
    out.append("")
    out.append("const CameraMatrixRow camera_matrix_table[%d] = {" % len(rows))
    for prefix, black, maximum, matrix in rows:
        out.append("    {%s, %d, %d, {%s}}," % (c_string(prefix), black, maximum, ", ".join(str(v) for v in matrix)))
    out.append("};")
    out.append("")
    out.append("const size_t camera_matrix_table_size = %d;" % len(rows))
    out.append("")
    out.append("}  // namespace halvex")
    text = "\n".join(out) + "\n"
    write_if_changed(target, text)


if __name__ == "__main__":
    main()
