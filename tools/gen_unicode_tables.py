#!/usr/bin/env python3
"""Generates src/base/text/unicode_tables.cpp from the Unicode Character Database.

Rerun after an upgrade of Debian's unicode-data package (the tables name the version they
were made from):

    python3 tools/gen_unicode_tables.py [UCD folder, default /usr/share/unicode] \
        > src/base/text/unicode_tables.cpp
    clang-format -i src/base/text/unicode_tables.cpp

Reads UnicodeData.txt (simple lower-case mappings), SpecialCasing.txt (the unconditional
lower-case mappings, which win over the simple ones), DerivedCoreProperties.txt (Cased and
Case_Ignorable, for the final-sigma rule) and PropList.txt (White_Space).

The lower-case table is a sorted list of runs {first, count, stride, delta}: the code points
first, first + stride, ... (count of them) each map to themselves plus delta. Alternating
upper/lower pairs (stride 2) and contiguous blocks (stride 1) make most of the table. Mappings
to more than one character are listed apart as UTF-8 text. The generator decodes its own runs
again and stops if they do not give back every mapping.
"""

import os
import re
import sys

MAX_CP = 0x10FFFF


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield line


def version_of(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    m = re.search(r"-(\d+\.\d+\.\d+)\.txt", first)
    return m.group(1) if m else "unknown"


def read_simple_lower(ucd):
    """Code point -> list of code points, from field 13 of UnicodeData.txt."""
    lower = {}
    for line in data_lines(os.path.join(ucd, "UnicodeData.txt")):
        fields = line.split(";")
        if fields[13]:
            lower[int(fields[0], 16)] = [int(fields[13], 16)]
    return lower


def apply_special_casing(ucd, lower):
    for line in data_lines(os.path.join(ucd, "SpecialCasing.txt")):
        fields = [f.strip() for f in line.split(";")]
        # code; lower; title; upper; [condition;] -- a fifth non-empty field is a condition.
        if len(fields) > 4 and fields[4]:
            continue
        cp = int(fields[0], 16)
        mapped = [int(x, 16) for x in fields[1].split()]
        if mapped == [cp]:
            lower.pop(cp, None)
        else:
            lower[cp] = mapped


def read_property(path, name):
    cps = set()
    for line in data_lines(path):
        rng, prop = [x.strip() for x in line.split(";")[:2]]
        if prop != name:
            continue
        if ".." in rng:
            a, b = rng.split("..")
            cps.update(range(int(a, 16), int(b, 16) + 1))
        else:
            cps.add(int(rng, 16))
    return cps


def to_ranges(cps):
    ranges = []
    for cp in sorted(cps):
        if ranges and ranges[-1][1] + 1 == cp:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return ranges


def make_runs(single):
    """single: code point -> code point. Greedy runs of equal delta and stride 1 or 2."""
    runs = []
    cps = sorted(single)
    i = 0
    while i < len(cps):
        first = cps[i]
        delta = single[first] - first
        count, stride = 1, 0
        j = i + 1
        while j < len(cps):
            step = cps[j] - cps[j - 1]
            if single[cps[j]] - cps[j] != delta:
                break
            if stride == 0 and step in (1, 2):
                stride = step
            if step != stride:
                break
            count += 1
            j += 1
        runs.append((first, count, stride or 1, delta))
        i = j
    return runs


def check_runs(runs, single):
    decoded = {}
    for first, count, stride, delta in runs:
        for k in range(count):
            cp = first + k * stride
            decoded[cp] = cp + delta
    if decoded != single:
        sys.exit("gen_unicode_tables: runs do not reproduce the mapping")


def utf8_literal(cps):
    data = "".join(chr(c) for c in cps).encode("utf-8")
    return '"' + "".join("\\x%02x" % b for b in data) + '"'


def emit_ranges(out, name, ranges):
    out.append("const CodePointRange %s[] = {" % name)
    items = ["{0x%X, 0x%X}" % (a, b) for a, b in ranges]
    for k in range(0, len(items), 6):
        out.append("    " + ", ".join(items[k:k + 6]) + ",")
    out.append("};")
    out.append("const std::size_t %s_size = sizeof(%s) / sizeof(%s[0]);" % (name, name, name))
    out.append("")


def main():
    ucd = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    version = version_of(os.path.join(ucd, "DerivedCoreProperties.txt"))

    lower = read_simple_lower(ucd)
    apply_special_casing(ucd, lower)
    single = {cp: m[0] for cp, m in lower.items() if len(m) == 1}
    multi = {cp: m for cp, m in lower.items() if len(m) > 1}
    runs = make_runs(single)
    check_runs(runs, single)
    if any(abs(d) >= 2**31 or c >= 2**16 for _, c, _, d in runs):
        sys.exit("gen_unicode_tables: a run does not fit its fields")

    derived = os.path.join(ucd, "DerivedCoreProperties.txt")
    cased = to_ranges(read_property(derived, "Cased"))
    ignorable = to_ranges(read_property(derived, "Case_Ignorable"))
    white = to_ranges(read_property(os.path.join(ucd, "PropList.txt"), "White_Space"))

    out = []
    out.append("// Generated by tools/gen_unicode_tables.py from the Unicode Character Database %s;"
               % version)
    out.append("// do not edit. Rerun the generator to update.")
    out.append("#include \"base/text/unicode_tables.hpp\"")
    out.append("")
    out.append("namespace kelm::base::text::tables {")
    out.append("")
    out.append("const char kUnicodeVersion[] = \"%s\";" % version)
    out.append("")
    out.append("const LowerRun kLowerRuns[] = {")
    items = ["{0x%X, %d, %d, %d}" % r for r in runs]
    for k in range(0, len(items), 4):
        out.append("    " + ", ".join(items[k:k + 4]) + ",")
    out.append("};")
    out.append("const std::size_t kLowerRuns_size = sizeof(kLowerRuns) / sizeof(kLowerRuns[0]);")
    out.append("")
    out.append("const LowerSpecial kLowerSpecials[] = {")
    for cp in sorted(multi):
        out.append("    {0x%X, %s}," % (cp, utf8_literal(multi[cp])))
    out.append("};")
    out.append("const std::size_t kLowerSpecials_size = "
               "sizeof(kLowerSpecials) / sizeof(kLowerSpecials[0]);")
    out.append("")
    emit_ranges(out, "kCased", cased)
    emit_ranges(out, "kCaseIgnorable", ignorable)
    emit_ranges(out, "kWhiteSpace", white)
    out.append("}  // namespace kelm::base::text::tables")
    print("\n".join(out))


if __name__ == "__main__":
    main()
