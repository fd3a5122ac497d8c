#!/usr/bin/env python3
"""Unity-batch check of the program's libraries: lists names a batch could mix up silently.
For every batch (CMake's Unity/unity_N_cxx.cxx of a library) it compares the objects of the
same sources built file by file (at -O0, so that no function is inlined away):
  - a file-local function name defined in two sources of the batch;
  - a file-local function name of one source that another source of the batch calls as an
    external function (a call that may resolve to the file-local one in the batch).
A clash of two file-local names of the same kind fails the unity compile by itself; what it
cannot show is an overload: two file-local functions of one name with different parameters, or
a file-local function named like an external one, where a call may pick the other file's.

usage: scripts/unity_audit.py <unity build dir> <file-by-file -O0 build dir> <source root> [library...]
  e.g. (after scripts/test has configured build/test):
    cmake -S . -B build/audit -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQMX_EXAMPLES=OFF -DQMX_LIB_UNITY=OFF
    ninja -C build/audit qmx
    scripts/unity_audit.py build/test build/audit . qmx_router
Exits 1 when it lists any name."""
import glob, os, re, subprocess, sys
ub, ob, root = sys.argv[1:4]
targets = sys.argv[4:]

def base(sym):
    n = sym.replace("(anonymous namespace)::", "")
    return n.split("(")[0]

def skip(n, full):
    return (n.startswith(("__", "_GLOBAL", "std::", "decltype")) or "$_" in full or "lambda" in full
            or "__cxx_global" in n or " " in n or ")::" in full.replace("(anonymous namespace)::", ""))

found = 0
for d in sorted(glob.glob(f"{ub}/**/CMakeFiles/qmx_*.dir", recursive=True)):
    t = os.path.basename(d)[:-4]
    if targets and t not in targets: continue
    libdir = os.path.relpath(os.path.dirname(os.path.dirname(d)), ub)  # the library's folder
    for cxx in sorted(glob.glob(f"{d}/Unity/unity_*.cxx")):
        srcs = re.findall(r'#include "([^"]+\.cpp)"', open(cxx).read())
        local = {}   # name -> files defining it file-locally
        called = {}  # name -> files calling it as an external function
        for s in srcs:
            rel = os.path.relpath(s, os.path.join(root, libdir))
            obj = os.path.normpath(f"{ob}/{libdir}/CMakeFiles/{t}.dir/{rel}.o")
            if not os.path.exists(obj):
                print("missing object", obj); continue
            f = os.path.basename(s)
            out = subprocess.run(["nm", "-C", obj], capture_output=True, text=True).stdout
            for line in out.splitlines():
                line = line.strip()
                if line.startswith("U "):
                    full = line[2:]
                    n = base(full)
                    if "(" in full and not skip(n, full): called.setdefault(n, set()).add(f)
                    continue
                parts = line.split(" ", 2)
                if len(parts) < 3 or parts[1] != "t": continue
                n = base(parts[2])
                if skip(n, parts[2]): continue
                local.setdefault(n, set()).add(f)
        name = f"{t} {os.path.basename(cxx)}"
        for n, fs in sorted(local.items()):
            if len(fs) > 1:
                found += 1
                print(f"{name}: {n}: file-local in {', '.join(sorted(fs))}")
            others = called.get(n, set()) - fs
            if others:
                found += 1
                print(f"{name}: {n}: file-local in {', '.join(sorted(fs))}; called as external by {', '.join(sorted(others))}")
print(f"{found} names")
sys.exit(1 if found else 0)
