#!/usr/bin/env python3
"""Turns the identification tables in data/identification into C++.

usage: gen_identification_tables.py DATA_DIR OUT_DIR

Writes OUT_DIR/identification_tables.cpp and OUT_DIR/decoder/camera_rule_ids.h
(the camera rules' names, included as "decoder/camera_rule_ids.h").

Each table is one tab-separated file; lines starting with '#' are comments.
The script checks field widths and the shape of every row, so a bad edit of
a data file fails the build instead of producing a wrong table.
"""
import re
import sys
from pathlib import Path


def rows(path):
    out = []
    for number, line in enumerate(path.read_text(encoding="ascii").split("\n"), 1):
        if not line or line.startswith("#"):
            continue
        out.append((number, line.split("\t")))
    return out


def fail(path, number, message):
    sys.exit(f"{path}:{number}: {message}")


def c_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def check_text(path, number, text, capacity):
    if len(text) >= capacity:
        fail(path, number, f"text '{text}' does not fit {capacity} bytes with its terminator")
    if any(ord(c) < 0x20 or ord(c) > 0x7E for c in text):
        fail(path, number, f"text '{text}' is not printable ASCII")


def file_sizes(path):
    out = []
    seen = set()
    for number, f in rows(path):
        if len(f) != 14:
            fail(path, number, f"expected 14 columns, found {len(f)}")
        size, rw, rh, left, top, right, bottom, flags_l, filt, shift, flags, make, model, offset = f
        ints = [int(x) for x in (size, rw, rh, left, top, right, bottom, flags_l, filt, shift, flags, offset)]
        for v, limit in zip(ints, (2**32, 2**16, 2**16, 256, 256, 256, 256, 256, 256, 256, 256, 2**16)):
            if not 0 <= v < limit:
                fail(path, number, f"value {v} out of range")
        if ints[0] in seen:
            fail(path, number, f"file size {ints[0]} appears twice")
        seen.add(ints[0])
        check_text(path, number, make, 10)
        check_text(path, number, model, 20)
        out.append(
            "  {%du, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %s, %s, %d},"
            % (*ints[:11], c_text(make), c_text(model), ints[11])
        )
    return out


def model_ids(path, base):
    out = []
    for number, f in rows(path):
        if len(f) != 2:
            fail(path, number, f"expected 2 columns, found {len(f)}")
        ident = int(f[0], base)
        if not 0 <= ident < 2**16:
            fail(path, number, f"identifier {ident} out of range")
        check_text(path, number, f[1], 20)
        out.append("  {0x%03x, %s}," % (ident, c_text(f[1])))
    return out


def aliases(path):
    out = []
    for number, f in rows(path):
        if len(f) != 1:
            fail(path, number, "expected one text per line")
        check_text(path, number, f[0], 12)
        out.append(f"  {c_text(f[0])},")
    if out and not out[0].strip().startswith('"@'):
        fail(path, 1, "the first text must name a model with @")
    return out


SUBJECTS = {"make", "model", "make_nocase", "model_nocase", "size_key", "layered_sensor"}
ALSO = {
    "bits_per_sample=": "bits_per_sample_is",
    "raw_width=": "raw_width_is",
    "raw_width!=": "raw_width_is_not",
    "raw_height=": "raw_height_is",
}
TESTS = {"=": "equals", "^": "begins", "*": "contains"}
GROUPS = {"canon_nikon_fujifilm", "other"}
PATTERN = re.compile(r'([=^*])"([^"]*)"')
RULE_NAME = re.compile(r"[a-z][a-z0-9_]*")


def camera_rules(path, names):
    out = []
    expected = 1
    for number, f in rows(path):
        if len(f) != 6:
            fail(path, number, f"expected 6 columns, found {len(f)}")
        rule, name, subject, patterns, also, group = f
        if int(rule) != expected:
            fail(path, number, f"rule {rule} out of order, expected {expected}")
        expected += 1
        if not RULE_NAME.fullmatch(name) or name == "none":
            fail(path, number, f"rule name {name} is not a lower-case identifier other than none")
        if name in names:
            fail(path, number, f"rule name {name} appears twice")
        names.append(name)
        if subject not in SUBJECTS:
            fail(path, number, f"unknown subject {subject}")
        if group not in GROUPS:
            fail(path, number, f"unknown corrections group {group}")
        size_key = 0
        texts = []
        if subject == "size_key":
            size_key = int(patterns)
        elif subject == "layered_sensor":
            if patterns != "nonzero":
                fail(path, number, "layered_sensor takes the pattern nonzero")
        else:
            for part in patterns.split("|"):
                m = PATTERN.fullmatch(part)
                if not m:
                    fail(path, number, f"bad pattern {part}")
                check_text(path, number, m.group(2), 64)
                texts.append("{PatternTest::%s, %s}" % (TESTS[m.group(1)], c_text(m.group(2))))
            if not 1 <= len(texts) <= 4:
                fail(path, number, "a rule takes one to four patterns")
        also_kind, also_value = "none", 0
        if also == "load_raw=none":
            also_kind = "no_loader"
        elif also != "-":
            for prefix, kind in sorted(ALSO.items(), key=lambda kv: -len(kv[0])):
                if also.startswith(prefix):
                    also_kind, also_value = kind, int(also[len(prefix):])
                    break
            else:
                fail(path, number, f"unknown further condition {also}")
        out.append(
            "  {%d, RuleSubject::%s, %d, {%s}, %d, RuleAlso::%s, %d, RuleGroup::%s},"
            % (int(rule), subject, len(texts), ", ".join(texts), size_key, also_kind, also_value, group)
        )
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data = Path(sys.argv[1])
    sizes = file_sizes(data / "file-sizes.tsv")
    canon = model_ids(data / "canon-model-ids.tsv", 16)
    sony = model_ids(data / "sony-model-ids.tsv", 10)
    panasonic = aliases(data / "panasonic-aliases.tsv")
    rule_names = []
    rules = camera_rules(data / "camera-rules.tsv", rule_names)
    text = f"""// Generated by tools/gen_identification_tables.py from data/identification.
// Do not edit: change the data files instead.
#include "decoder/identify/identification_tables.h"

namespace halvex::ident {{

const FileSizeRow kFileSizeTable[] = {{
{chr(10).join(sizes)}
}};
const size_t kFileSizeTableRows = sizeof kFileSizeTable / sizeof kFileSizeTable[0];

const ModelIdRow kCanonModelIds[] = {{
{chr(10).join(canon)}
}};
const size_t kCanonModelIdRows = sizeof kCanonModelIds / sizeof kCanonModelIds[0];

const ModelIdRow kSonyModelIds[] = {{
{chr(10).join(sony)}
}};
const size_t kSonyModelIdRows = sizeof kSonyModelIds / sizeof kSonyModelIds[0];

const char kPanasonicAliases[][12] = {{
{chr(10).join(panasonic)}
}};
const size_t kPanasonicAliasRows = sizeof kPanasonicAliases / sizeof kPanasonicAliases[0];

const CameraRule kCameraRules[] = {{
{chr(10).join(rules)}
}};
const size_t kCameraRuleRows = sizeof kCameraRules / sizeof kCameraRules[0];

}}  // namespace halvex::ident
"""
    enumerators = "\n".join(f"  {name} = {i}," for i, name in enumerate(rule_names, 1))
    name_texts = "\n".join(f"    {c_text(name)}," for name in rule_names)
    header = f"""// Generated by tools/gen_identification_tables.py from data/identification/camera-rules.tsv.
// Do not edit: change the data file instead.
#pragma once

#include <cstdint>

namespace halvex::ident {{

// The per-camera rules by the name column of the data; each value is the
// rule's number in the chain, so inserting a row renumbers nothing in code.
enum class CameraRuleId : uint8_t {{
  none = 0,
{enumerators}
}};

// The names as the data file spells them, by rule number (0: none).
inline constexpr const char* kCameraRuleNames[] = {{
    "none",
{name_texts}
}};

}}  // namespace halvex::ident
"""
    out_dir = Path(sys.argv[2])
    write_if_changed(out_dir / "identification_tables.cpp", text)
    write_if_changed(out_dir / "decoder" / "camera_rule_ids.h", header)


def write_if_changed(out, text):
    out.parent.mkdir(parents=True, exist_ok=True)
    if not out.exists() or out.read_text() != text:
        out.write_text(text)


if __name__ == "__main__":
    main()
