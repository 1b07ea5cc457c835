#!/usr/bin/env python3
"""Checks the source tree's includes against the graph its CMake files declare.

Every folder of src/ with a CMakeLists.txt holds targets; a file belongs to the
target whose source list names it. A file may include the headers of its own
target and of the targets its target reaches through target_link_libraries:
its direct links of any kind, and from there the PUBLIC and INTERFACE links
further down, as the compiler's include path and the linker see them. The
check fails on
  - an include of one of our headers (quoted, naming its folder from src/) that
    the including target does not reach,
  - an include of an external library's header (Qt, D-Bus, Avahi, ...) by a
    target that does not reach that library,
  - a declared link to one of our targets or to a known external library that
    no file of the linking target includes,
  - a source file in no source list, or in a subfolder that has no
    CMakeLists.txt of its own, and an include that names no folder,
  - a target that reaches itself through its links,
  - a test folder with a CMakeLists.txt that the folder above does not add.

Run as: check_layers.py SOURCE_DIR [--qt-include DIR]
DIR holds Qt's module folders (QtCore, QtWidgets, ...); without it the Qt
modules are looked for where Debian puts them.
"""
import argparse
import os
import re
import sys

# External link items: the include names that show a use of each. A pattern
# is matched against the text between < and >; "qt:" patterns name a Qt
# module whose headers are the files of its folder. None: a library no header
# names (the include check cannot see its use), accepted without a check.
# Each also brings what it links publicly. A new external library is a line
# here.
EXTERNALS = {
    "Qt6::Core": ("qt:QtCore", []),
    "Qt6::Gui": ("qt:QtGui", ["Qt6::Core"]),
    "Qt6::Widgets": ("qt:QtWidgets", ["Qt6::Gui", "Qt6::Core"]),
    "Qt6::DBus": ("qt:QtDBus", ["Qt6::Core"]),
    "Qt6::Svg": ("qt:QtSvg", ["Qt6::Gui", "Qt6::Core"]),
    "Qt6::Test": ("qt:QtTest", ["Qt6::Core"]),
    "PkgConfig::DBUS": (r"dbus/", []),
    "PkgConfig::AVAHI_CLIENT": (r"avahi-(client|common)/", []),
    "OpenSSL::SSL": (r"openssl/", ["OpenSSL::Crypto"]),
    "OpenSSL::Crypto": (r"openssl/", []),
    "${CMAKE_DL_LIBS}": (r"dlfcn\.h$", []),
    "Threads::Threads": (None, []),
    "rt": (None, []),
}
SOURCE_EXT = (".cpp", ".h", ".c")
VISIBILITY = ("PUBLIC", "PRIVATE", "INTERFACE")


def cmake_commands(text):
    """(name, [arguments]) of every command of a CMake file."""
    text = re.sub(r"#[^\n]*", "", text)
    out = []
    for m in re.finditer(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(", text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        args = re.findall(r'"[^"]*"|[^\s"]+', text[m.end():i - 1])
        out.append((m.group(1), [a.strip('"') for a in args]))
    return out


class Target:
    def __init__(self, name, folder):
        self.name, self.folder = name, folder
        self.sources = []  # paths relative to src/
        self.links = []  # (item, visibility)


def read_targets(src):
    """Every target defined under src/, by name."""
    targets = {}
    for root, _, files in os.walk(src):
        if "CMakeLists.txt" not in files:
            continue
        folder = os.path.relpath(root, src)
        with open(os.path.join(root, "CMakeLists.txt")) as f:
            commands = cmake_commands(f.read())
        for name, args in commands:
            if name in ("add_library", "add_executable") and args:
                targets[args[0]] = Target(args[0], folder)
        for name, args in commands:
            if not args or args[0] not in targets:
                continue
            t = targets[args[0]]
            if name in ("add_library", "add_executable", "target_sources"):
                t.sources += [os.path.normpath(os.path.join(folder, a)) for a in args[1:]
                              if a.endswith(SOURCE_EXT) and "$" not in a]
            elif name == "target_link_libraries":
                vis = "PUBLIC"
                for a in args[1:]:
                    if a in VISIBILITY:
                        vis = a
                    else:
                        t.links.append((a, vis))
    return targets


def reach(targets, name):
    """Our targets and external items a target's files may use."""
    seen = {name}
    todo = [a for a, _ in targets[name].links] if name in targets else []
    while todo:
        item = todo.pop()
        if item in seen:
            continue
        seen.add(item)
        if item in targets:
            todo += [a for a, v in targets[item].links if v != "PRIVATE"]
        elif item in EXTERNALS:
            todo += EXTERNALS[item][1]
    return seen


def external_of(header, qt_include):
    """The external items whose headers include <header> names."""
    found = []
    for item, (pattern, _) in EXTERNALS.items():
        if pattern is None:
            continue
        if pattern.startswith("qt:"):
            module = pattern[3:]
            name = header[len(module) + 1:] if header.startswith(module + "/") else header
            if "/" not in name and os.path.isfile(os.path.join(qt_include, module, name)):
                found.append(item)
        elif re.search(pattern, header):
            found.append(item)
    return found


def includes(path):
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r'\s*#\s*include\s*(["<])([^">]+)[">]', line)
            if m:
                yield m.group(1), m.group(2)


def check_tests_listed(root, faults):
    """Every folder under tests/ with a CMakeLists.txt is added by the nearest
    folder above it that has one."""
    tests = os.path.join(root, "tests")
    if not os.path.isdir(tests):
        return
    for sub, _, files in os.walk(tests):
        if sub == tests or "CMakeLists.txt" not in files:
            continue
        parent = os.path.dirname(sub)
        while not os.path.isfile(os.path.join(parent, "CMakeLists.txt")):
            parent = os.path.dirname(parent)
        with open(os.path.join(parent, "CMakeLists.txt")) as f:
            added = {os.path.normpath(a[0]) for n, a in cmake_commands(f.read())
                     if n == "add_subdirectory" and a}
        rel = os.path.relpath(sub, parent)
        if rel not in added:
            faults.append(f"{os.path.relpath(sub, root)}: has a CMakeLists.txt that "
                          f"{os.path.relpath(parent, root)}/CMakeLists.txt does not add")


def check(root, qt_include):
    src = os.path.join(root, "src")
    targets = read_targets(src)
    owner = {}
    for t in targets.values():
        for s in t.sources:
            owner.setdefault(s, []).append(t.name)
    folders = {t.folder for t in targets.values()}
    faults = []
    used = {name: set() for name in targets}
    for dirpath, _, files in os.walk(src):
        for fname in sorted(files):
            if not fname.endswith(SOURCE_EXT):
                continue
            path = os.path.relpath(os.path.join(dirpath, fname), src)
            folder = os.path.dirname(path)
            if folder not in folders:
                faults.append(f"src/{path}: in a folder that is no target's")
                continue
            if path not in owner:
                faults.append(f"src/{path}: not in {folder}/CMakeLists.txt's source lists")
                continue
            for own in owner[path]:
                allowed = reach(targets, own)
                for kind, inc in includes(os.path.join(src, path)):
                    if kind == '"':
                        if "/" not in inc:
                            faults.append(f'src/{path}: "{inc}" names no folder')
                            continue
                        others = owner.get(os.path.normpath(inc))
                        if not others:
                            faults.append(f'src/{path}: "{inc}" is in no source list')
                            continue
                        if not any(o in allowed for o in others):
                            faults.append(f'src/{path}: "{inc}" of {" ".join(others)}, which '
                                          f'{own} does not link')
                        used[own].update(others)
                    else:
                        libs = external_of(inc, qt_include)
                        if libs and not any(lib in allowed for lib in libs):
                            faults.append(f"src/{path}: <{inc}> of {' '.join(libs)}, which "
                                          f"{own} does not link")
                        used[own].update(libs)
    for t in targets.values():
        if any(t.name in reach(targets, a) for a, _ in t.links if a in targets):
            faults.append(f"src/{t.folder}/CMakeLists.txt: {t.name} reaches itself through "
                          "its links")
        for item, _ in t.links:
            if item not in targets and item not in EXTERNALS:
                faults.append(f"src/{t.folder}/CMakeLists.txt: {t.name} links {item}, which "
                              "this check does not know (add it to EXTERNALS in "
                              "tests/layers/check_layers.py)")
            elif (item in targets or EXTERNALS[item][0]) and item not in used[t.name]:
                faults.append(f"src/{t.folder}/CMakeLists.txt: {t.name} links {item}, which "
                              "none of its files includes")
    check_tests_listed(root, faults)
    return targets, faults


def main():
    p = argparse.ArgumentParser()
    p.add_argument("source_dir")
    p.add_argument("--qt-include", default="/usr/include/x86_64-linux-gnu/qt6")
    a = p.parse_args()
    if not os.path.isdir(os.path.join(a.qt_include, "QtCore")):
        print(f"no Qt headers in {a.qt_include}", file=sys.stderr)
        return 2
    targets, faults = check(a.source_dir, a.qt_include)
    if not targets:
        print("no targets found under src/", file=sys.stderr)
        return 2
    for f in faults:
        print(f)
    if faults:
        return 1
    for name in sorted(targets):
        ours = sorted(a for a, _ in targets[name].links if a in targets)
        print(f"{name}: {' '.join(ours) if ours else '-'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
