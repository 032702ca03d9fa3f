#!/usr/bin/env python3
"""Checks what a shared libcorvex exports: its public interface and none of its internals.

    exported_symbols.py NM LIBRARY INCLUDE_DIR

Reads the library's exported symbols (nm -D --defined-only, demangled) and fails when
- a symbol names a corvex namespace or class that the public headers do not declare (detail,
  phase_detail, phase_check, an unnamed namespace, ...), but for the two names that the inline
  code of corvex/diagnostics.hpp reaches;
- a symbol is neither corvex's nor the standard library's own (whose template instantiations
  libstdc++ exports by design);
- a function that a public header marks CORVEX_EXPORT is missing;
- a friend function that a public header declares without a body is not marked CORVEX_EXPORT
  (the class's mark does not reach its friends, so it would stay hidden).
"""
import pathlib
import re
import subprocess
import sys

# The inline level_enabled and emit of corvex/diagnostics.hpp read these from the library, so
# a program that emits events needs them exported.
REACHED_BY_PUBLIC_INLINE_CODE = (
    "corvex::diagnostics::detail::wanted_levels",
    "corvex::diagnostics::detail::subscriber_for(",
)
PUBLIC_NAMESPACES = {"diagnostics"}
# What the linker itself defines in some libraries.
LINKER_SYMBOLS = {"__bss_start", "_edata", "_end", "_init", "_fini"}
# "typeinfo for X", "VTT for X", "construction vtable for X-in-Y", ...: X is what counts.
SPECIAL_PREFIX = re.compile(r"^[a-zA-Z ]+ for ")
STANDARD_LIBRARY = re.compile(r"^(std::|__gnu_cxx::|__cxxabiv1::)")
CORVEX_SCOPE = re.compile(r"\bcorvex::((?:[A-Za-z_]\w*::|\(anonymous namespace\)::)*)")


def public_declarations(include_dir):
    """The class, struct and enum names of the public headers, the names of the functions they
    mark CORVEX_EXPORT, and the friends they declare out of line without the mark."""
    types, functions, unmarked_friends = set(), set(), []
    for header in sorted(pathlib.Path(include_dir).glob("corvex/*.hpp")):
        text = header.read_text()
        types.update(re.findall(
            r"^\s*(?:class|struct|enum class|enum)\s+(?:CORVEX_EXPORT\s+)?(\w+)", text, re.M))
        for declaration in re.findall(r"^\s*(?:friend\s+)?CORVEX_EXPORT\s+([^;{]*?)\(", text, re.M):
            name = re.search(r"(operator\S+|\w+)\s*$", declaration)
            if name:
                functions.add(name.group(1))
        for friend in re.findall(r"^\s*(friend\s[^;{]*);", text, re.M):
            out_of_line = "(" in friend and not re.search(r"=\s*default$", friend)
            if out_of_line and "CORVEX_EXPORT" not in friend:
                unmarked_friends.append(f"{header.name}: {' '.join(friend.split())}")
    return types, functions, unmarked_friends


def exported(nm, library):
    listing = subprocess.run([nm, "-D", "--defined-only", "-C", library], check=True,
                             capture_output=True, text=True).stdout
    symbols = []
    for line in listing.splitlines():
        parts = line.split(maxsplit=2)
        if len(parts) == 3:
            symbols.append(parts[2])
    return symbols


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    nm, library, include_dir = sys.argv[1:]
    types, functions, unmarked_friends = public_declarations(include_dir)
    symbols = exported(nm, library)
    allowed_scopes = PUBLIC_NAMESPACES | types
    failures = []
    for symbol in symbols:
        if symbol.startswith(REACHED_BY_PUBLIC_INLINE_CODE):
            continue
        if "corvex::" not in symbol:
            if symbol in LINKER_SYMBOLS:
                continue
            if not STANDARD_LIBRARY.match(SPECIAL_PREFIX.sub("", symbol)):
                failures.append(f"outside corvex's namespace: {symbol}")
            continue
        for scope in CORVEX_SCOPE.findall(symbol):
            internal = [part for part in scope.split("::")[:-1] if part not in allowed_scopes]
            if internal:
                failures.append(f"internal ({'::'.join(internal)}): {symbol}")
                break
    failures += [f"a friend declared out of line without CORVEX_EXPORT: {friend}"
                 for friend in unmarked_friends]
    for function in sorted(functions):
        if not any(f"::{function}(" in s or f"::{function}[abi" in s for s in symbols):
            failures.append(f"marked CORVEX_EXPORT but not exported: {function}")

    corvex_symbols = sum("corvex::" in s for s in symbols)
    print(f"{library}: {len(symbols)} exported symbols, {corvex_symbols} of corvex, "
          f"{len(functions)} exported function names of the public headers")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
