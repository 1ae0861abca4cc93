#!/usr/bin/env python3
"""Turns the camera data files into the C++ tables g_aCameraRecords and
g_aCameraProfiles.

Usage: generate_camera_tables.py SUPPORTED_TSV PROFILES_TSV GEOMETRY_TSV OUT_DIR

Writes OUT_DIR/camera_records_table.cpp and OUT_DIR/camera_profiles_table.cpp.
Any malformed line stops the build with a message naming file and line.
"""

import os
import re
import sys

RECORD_ROWS = 395
PROFILE_ROWS = 436
NUMBER = re.compile(r"^-?[0-9]+(\.[0-9]+)?$")
INTEGER = re.compile(r"^-?[0-9]+$")


def fail(path, line_no, message):
    sys.exit(f"{path}:{line_no}: {message}")


def read_tsv(path, header):
    with open(path, encoding="ascii", newline="") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if not lines or lines[0].split("\t")[: len(header)] != header:
        fail(path, 1, f"header must start with {header}")
    width = len(lines[0].split("\t"))
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split("\t")
        if len(fields) != width:
            fail(path, number, f"expected {width} fields, found {len(fields)}")
        rows.append((number, fields))
    return rows


def c_string(text, path, line_no):
    if not text or any(ord(c) < 32 or ord(c) > 126 for c in text):
        fail(path, line_no, "names must be non-empty printable ASCII")
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def c_float(text, path, line_no):
    if not NUMBER.match(text):
        fail(path, line_no, f"not a decimal number: {text!r}")
    return (text if "." in text else text + ".0") + "f"


def c_int(text, path, line_no):
    if not INTEGER.match(text):
        fail(path, line_no, f"not an integer: {text!r}")
    return text


def matrix(values, path, line_no):
    rows = []
    for r in range(4):
        rows.append("{" + ", ".join(c_float(v, path, line_no) for v in values[3 * r : 3 * r + 3]) + "}")
    return "{" + ", ".join(rows) + "}"


def write_if_changed(path, text):
    try:
        with open(path, encoding="ascii") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


def records_source(path):
    rows = read_tsv(path, ["model", "noise_db_iso200", "noise_db_iso400"])
    if len(rows) != RECORD_ROWS:
        fail(path, len(rows) + 1, f"expected {RECORD_ROWS} models, found {len(rows)}")
    out = [
        "// Generated from data/supported-cameras.tsv by tools/camera_tables/generate_camera_tables.py.",
        '#include "rawconverterlib/camera/camera_tables.h"',
        "",
        "namespace halvex {",
        "",
        "const CameraRecord g_aCameraRecords[kCameraRecordCount] = {",
    ]
    for line_no, (model, iso200, iso400) in rows:
        out.append(
            f"    {{{c_string(model, path, line_no)}, {c_float(iso200, path, line_no)}, "
            f"{c_float(iso400, path, line_no)}}},"
        )
    out += ['    {"", 0.0f, 0.0f},', "};", "", "}  // namespace halvex", ""]
    return "\n".join(out)


def profiles_source(profiles_path, geometry_path):
    header = ["row", "name"] + [f"cm1_{i}" for i in range(12)] + [f"cm2_{i}" for i in range(12)]
    rows = read_tsv(profiles_path, header)
    if len(rows) != PROFILE_ROWS:
        fail(profiles_path, len(rows) + 1, f"expected {PROFILE_ROWS} rows, found {len(rows)}")

    geometry = {}
    geometry_header = ["name", "active_top", "active_left", "active_bottom", "active_right",
                       "crop_width", "crop_height", "crop_x", "crop_y"]
    for line_no, fields in read_tsv(geometry_path, geometry_header):
        geometry[fields[0]] = [c_int(v, geometry_path, line_no) for v in fields[1:9]]
    names = {fields[1] for _, fields in rows}
    for name in geometry:
        if name not in names:
            fail(geometry_path, 0, f"geometry for unknown profile {name!r}")

    out = [
        "// Generated from data/camera-profiles.tsv and data/camera-profile-geometry.tsv",
        "// by tools/camera_tables/generate_camera_tables.py.",
        '#include "rawconverterlib/camera/camera_tables.h"',
        "",
        "namespace halvex {",
        "",
        "const CameraProfileEntry g_aCameraProfiles[kCameraProfileCount] = {",
    ]
    for expected, (line_no, fields) in enumerate(rows, start=1):
        if fields[0] != str(expected):
            fail(profiles_path, line_no, f"row number {fields[0]!r}, expected {expected}")
        name = c_string(fields[1], profiles_path, line_no)
        g = geometry.get(fields[1], ["0"] * 8)
        out.append(
            f"    {{{name},\n"
            f"     {matrix(fields[2:14], profiles_path, line_no)},\n"
            f"     {matrix(fields[14:26], profiles_path, line_no)},\n"
            f"     {{{', '.join(g[0:4])}}}, {{{', '.join(g[4:6])}}}, {{{', '.join(g[6:8])}}}}},"
        )
    out += ["    {nullptr, {}, {}, {}, {}, {}},", "};", "", "}  // namespace halvex", ""]
    return "\n".join(out)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    supported, profiles, geometry, out_dir = sys.argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    write_if_changed(os.path.join(out_dir, "camera_records_table.cpp"), records_source(supported))
    write_if_changed(os.path.join(out_dir, "camera_profiles_table.cpp"), profiles_source(profiles, geometry))


if __name__ == "__main__":
    main()
