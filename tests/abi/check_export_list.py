#!/usr/bin/python3
"""The export list (cmake/exports.list) against everything that names the
exports: the headers' CORVANE_API declarations, the linker's version script
and the Python package's prototypes, whose ctypes argument and result types
must be those the header declares.

  check_export_list.py REPO
"""
import ctypes
import re
import sys
from pathlib import Path

repo = Path(sys.argv[1])
sys.path.insert(0, str(repo / "python"))
from corvane._lib import OPTIONS_POINTER, PROTOTYPES, SCENARIO_POINTER, TRUTH_POINTER  # noqa: E402

listed = [l.strip() for l in (repo / "cmake/exports.list").read_text().splitlines()
          if l.strip() and not l.lstrip().startswith("#")]
problems = []
if len(set(listed)) != len(listed):
    problems.append("cmake/exports.list names an export twice")

# The declarations: CORVANE_API <result> <name>(<parameters>);
headers = "".join((repo / "include" / h).read_text() for h in ("corvane.h", "corvane_ext.h"))
headers = re.sub(r"/\*.*?\*/", "", headers, flags=re.S)
declared = {}
for m in re.finditer(r"CORVANE_API\s+([A-Za-z_][\w\s\*]*?)\s*\b(\w+)\s*\(([^)]*)\)\s*;", headers):
    declared[m.group(2)] = (m.group(1).strip(), [p.strip() for p in m.group(3).split(",") if p.strip()])

C_TYPES = {
    "void": None,
    "MergeResult": ctypes.c_int32,
    "int32_t": ctypes.c_int32,
    "int64_t": ctypes.c_int64,
    "uint32_t": ctypes.c_uint32,
    "double": ctypes.c_double,
    "const char*": ctypes.c_char_p,
    "char*": ctypes.c_char_p,  # a buffer the call fills
    "const double*": ctypes.POINTER(ctypes.c_double),
    "double*": ctypes.POINTER(ctypes.c_double),
    "size_t": ctypes.c_size_t,
    "corvane_options*": OPTIONS_POINTER,
    "const corvane_options*": OPTIONS_POINTER,
    "const corvane_scenario*": SCENARIO_POINTER,
    "corvane_link_truth*": TRUTH_POINTER,
}


def ctype(decl):
    """The ctypes type of a parameter declaration (its name dropped) or a result type."""
    t = re.sub(r"\s+", " ", decl).replace(" *", "*")
    t = re.sub(r"\s*\b\w+$", "", t) if t not in C_TYPES else t
    if t not in C_TYPES:
        raise KeyError(f"no ctypes type for '{decl}'")
    return C_TYPES[t]


def compare(name):
    result, params = declared[name]
    want_args = [ctype(p) for p in params]
    want_result = ctype(result)
    args, res = PROTOTYPES[name]
    if list(args) != want_args:
        problems.append(f"python prototype of {name}: arguments {args} but the header declares {params}")
    if res != want_result:
        problems.append(f"python prototype of {name}: result {res} but the header declares {result}")


for name in listed:
    if name not in declared:
        problems.append(f"{name} is listed but no header declares it")
    if name not in PROTOTYPES:
        problems.append(f"{name} is listed but python/corvane/_lib.py has no prototype for it")
    if name in declared and name in PROTOTYPES:
        try:
            compare(name)
        except KeyError as e:
            problems.append(f"{name}: {e}")
for name in declared:
    if name not in listed:
        problems.append(f"{name} is declared CORVANE_API but not listed")
for name in PROTOTYPES:
    if name not in listed:
        problems.append(f"python/corvane/_lib.py has a prototype for {name}, which is not listed")

vmap = (repo / "cmake/exports.map").read_text()
glob = re.search(r"global:(.*?)local:", vmap, re.S)
mapped = re.findall(r"[A-Za-z_]\w*", glob.group(1)) if glob else []
if sorted(mapped) != sorted(listed):
    problems.append(f"cmake/exports.map exports {sorted(set(mapped) ^ set(listed))} unlike the list")

for p in problems:
    print(p)
print(f"{len(listed)} exports checked: {'ok' if not problems else str(len(problems)) + ' problem(s)'}")
sys.exit(1 if problems else 0)
