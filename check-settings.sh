#!/usr/bin/env bash
# Fails when the code reads a platform setting that has no row in the table
# at the top of platform/Settings.h, naming the key and where it is read.
# Fast: run by CI before the build.
#
# A read is a call of getString, getInt, getIntClamped, getBool or has on the settings
# (Settings::instance(), or a variable of type Settings). Its key is worked
# out from the first argument: a string literal; a named constant (k...)
# defined with a string literal somewhere in the tree; or a literal prefix
# with something added ("telemetry.host." + name), which needs a pattern row
# whose key goes on from that prefix with a <placeholder> unless the keys are
# named as below. Any other key (a parameter, a field, a computed suffix) is
# named by a comment "// settings-keys: key1 key2" on the read's lines or
# above it in the same paragraph (no blank line between); each key named
# there needs a row too.
#
# A row is a line "//   key = default" followed by a line
# "//       layer/File: what it sets", in the leading comment of
# platform/Settings.h; a key part in angle brackets (proxy.<scheme>.host)
# stands for any name.
set -euo pipefail
cd "$(dirname "$0")"
exec python3 - "$@" <<'PY'
import re
import subprocess
import sys

TABLE = "platform/Settings.h"
KEY = r"[a-z][a-z0-9_]*(?:\.(?:[a-z0-9_]+|<[a-z_]+>))+"
PART = "[A-Za-z0-9_-]+"

def line_of(text, pos):
    return text.count("\n", 0, pos) + 1

def read_table():
    problems, rows = [], {}
    lines = open(TABLE, encoding="utf-8").read().split("\n")
    for i, line in enumerate(lines):
        if not line.startswith("//"):
            break
        m = re.match(r"//   (\S.*)$", line)
        if not m or line.startswith("//    "):
            continue
        row = re.match(r"//   (" + KEY + r") = (\S.*)$", line)
        layer = i + 1 < len(lines) and re.match(r"//       [a-z]+(?:/[A-Za-z0-9_]+)+: ", lines[i + 1])
        if not row or not layer:
            old = re.match(r"//   (" + KEY + r")\b", line)
            if old:
                rows[old.group(1)] = i + 1
                problems.append(f"{TABLE}:{i + 1}: the row of {old.group(1)} does not say its default and "
                                "the layer that reads it: write it as \"//   key = default\", then "
                                "\"//       layer/File: what it sets\"")
            continue
        rows[row.group(1)] = i + 1
    return rows, problems

def pattern_of(row_key):
    return re.compile("^" + "".join(PART if p.startswith("<") else re.escape(p)
                                     for p in re.split(r"(<[a-z_]+>)", row_key) if p) + "$")

def has_row(rows, key):
    if key in rows:
        return True
    if "<" in key:
        return False
    return any("<" in r and pattern_of(r).match(key) for r in rows)

def has_prefix_row(rows, prefix):
    return any(r.startswith(prefix) and r[len(prefix):].startswith("<") for r in rows)

def strip_comments(text):
    # Blanks out comments, keeping strings, offsets and line breaks.
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)

def first_argument(code, start):
    # The text of the first argument of the call whose "(" is at start - 1.
    depth, i = 0, start
    while i < len(code):
        c = code[i]
        if c in "\"'":
            j = i + 1
            while j < len(code) and code[j] != c:
                j += 2 if code[j] == "\\" else 1
            i = j + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c == "," and depth == 0:
            break
        i += 1
    return " ".join(code[start:i].split()), i

listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "*.cpp", "*.h", "*.c"],
                        capture_output=True, text=True, check=True).stdout.split("\n")
files = [f for f in listed if f and not f.endswith("_test.cpp") and f not in (TABLE, "platform/Settings.cpp")]
texts = {}
for f in files:
    try:
        texts[f] = open(f, encoding="utf-8", errors="replace").read()
    except FileNotFoundError:
        pass
codes = {f: strip_comments(t) for f, t in texts.items()}

definitions = {}  # constant name -> [(file, qualified text, value)]
for f, code in codes.items():
    for m in re.finditer(r"((?:\b\w+::)*)\b(k[A-Z]\w*)\s*(?:\[\s*\])?\s*(?:=\s*|\(\s*|\{\s*)"
                         r"\"((?:[^\"\\]|\\.)*)\"", code):
        definitions.setdefault(m.group(2), []).append((f, m.group(1), m.group(3)))

def stem(path):
    return re.sub(r"\.(cpp|h|c)$", "", path)

def resolve(name, qualifier, f):
    found = definitions.get(name, [])
    if qualifier:
        cls = qualifier.rstrip(":").split("::")[-1]
        found = [d for d in found if d[1].endswith(cls + "::") or stem(d[0]).endswith("/" + cls)] or found
    near = [d for d in found if stem(d[0]) == stem(f)]
    return sorted({d[2] for d in (near or found)})

def annotation(text, first_line, last_line):
    # The keys named in "settings-keys:" comments on the read's lines and on
    # the lines above it up to the nearest blank line (the read's paragraph).
    lines = text.split("\n")
    keys = []
    n = last_line
    while n >= 1 and (n >= first_line or lines[n - 1].strip()):
        keys += re.findall(r"//.*?settings-keys:\s*(.*)$", lines[n - 1])
        n -= 1
    return [k for group in keys for k in re.split(r"[\s,]+", group) if k]

rows, failures = read_table()
notes, read_keys = [], set()
call = re.compile(r"(?:(?:platform::)?Settings::instance\(\)|\b(?P<var>[A-Za-z_]\w*))\s*(?:\.|->)\s*"
                  r"(?P<fn>getString|getIntClamped|getInt|getBool|has)\s*\(")
for f, code in sorted(codes.items()):
    variables = set(re.findall(r"\b(?:platform::)?Settings\s*(?:const\s*)?[&*]\s*(\w+)\s*(?=[,)=;{])", code))
    variables |= set(re.findall(r"\b(?:platform::)?Settings\s+(\w+)\s*(?=[;{(=])", code))
    variables |= set(re.findall(r"\bauto\s*[&*]?\s*(\w+)\s*=\s*(?:platform::)?Settings::instance\(\)", code))
    for m in call.finditer(code):
        if m.group("var") and m.group("var") not in variables:
            continue
        argument, end = first_argument(code, m.end())
        where = f"{f}:{line_of(code, m.start())}"
        named = annotation(texts[f], line_of(code, m.start()), line_of(code, end))
        literal = re.fullmatch(r'"((?:[^"\\]|\\.)*)"', argument)
        constant = re.fullmatch(r"((?:\w+::)*)(k[A-Z]\w*)", argument)
        prefix = re.match(r'(?:std::string\s*\(\s*)?"((?:[^"\\]|\\.)*)"\s*\)?\s*\+', argument)
        if literal or constant:
            keys = [literal.group(1)] if literal else resolve(constant.group(2), constant.group(1), f)
            if not keys:
                failures.append(f"{where}: reads a setting through {argument}, whose value the check cannot find "
                                "(a constant defined with a string literal); or name the key in a "
                                "\"// settings-keys: key\" comment above the read")
            for key in keys:
                read_keys.add(key)
                if not has_row(rows, key):
                    failures.append(f"{where}: reads the setting \"{key}\""
                                    + ("" if literal else f" (through {argument})")
                                    + f", which has no row in the table at the top of {TABLE}")
        elif prefix and not any(k.startswith(prefix.group(1)) for k in named):
            read_keys.add(prefix.group(1) + "<>")
            if not has_prefix_row(rows, prefix.group(1)):
                failures.append(f"{where}: reads settings whose keys start with \"{prefix.group(1)}\" "
                                f"({argument}), which have no pattern row (\"{prefix.group(1)}<name> = ...\") "
                                f"in the table at the top of {TABLE}")
        elif named:
            for key in [k for k in named if not prefix or k.startswith(prefix.group(1))]:
                read_keys.add(key)
                if not has_row(rows, key):
                    failures.append(f"{where}: reads the setting \"{key}\" (named in its settings-keys comment), "
                                    f"which has no row in the table at the top of {TABLE}")
        else:
            failures.append(f"{where}: reads a setting whose key the check cannot work out ({argument}): name "
                            "the keys it may take in a \"// settings-keys: key1 key2\" comment above the read "
                            f"(in its paragraph), and give each a row in the table at the top of {TABLE}")

for row, line in sorted(rows.items()):
    matcher = pattern_of(row)
    if not any(k == row or matcher.match(k) or (k.endswith("<>") and row.startswith(k[:-2])) for k in read_keys):
        notes.append(f"{TABLE}:{line}: note: no read of \"{row}\" was found in the code")

for note in notes:
    print(note)
for failure in failures:
    print(failure, file=sys.stderr)
if failures:
    print(f"check-settings: {len(failures)} problem(s) with the settings table in {TABLE}.", file=sys.stderr)
    sys.exit(1)
print(f"Every setting the code reads has its row in {TABLE} ({len(rows)} rows).")
PY
