"""Writes the stub corvex/__init__.pyi from the built module's own signatures and docstrings, so
that editors show them; test_stub.py checks the stub in the tree is what this writes.

    PYTHONPATH=build/dev/python python3 python/tests/stubgen.py > python/corvex/__init__.pyi
    PYTHONPATH=build/dev/python python3 python/tests/stubgen.py diagnostics > python/corvex/diagnostics.pyi
"""

import inspect
import re
import sys
import types

import corvex

HEADER = '''"""{doc}"""

# Written by python/tests/stubgen.py from the module's signatures and docstrings: run it again after
# changing the bindings.

from typing import Any, Callable, ClassVar, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union, overload

import numpy
import numpy.typing

from corvex import diagnostics as diagnostics
'''

# pybind11's names of types, as the stub writes them.
TYPE_NAMES = [
    (r"corvex\._corvex\.diagnostics\.", ""),
    (r"corvex\._corvex\.", ""),
    (r"corvex\.diagnostics\.", ""),
    (r"corvex\.", ""),
    (r"numpy\.ndarray\[numpy\.(\w+)\]", r"numpy.typing.NDArray[numpy.\1]"),
    (r"\bhandle\b", "Any"),
    (r"\bobject\b", "Any"),
    (r"\bfunction\b", "Callable[..., Any]"),
    (r"\biterator\b", "Iterator[Any]"),
    (r"\bargs\b", "Any"),
]
SIGNATURE = re.compile(r"^(?:\d+\. )?(\w+)\((.*)\)(?: -> (.+))?$")


def type_name(text):
    for pattern, replacement in TYPE_NAMES:
        text = re.sub(pattern, replacement, text)
    return text


def split_top_level(text):
    """Splits a parameter list at the commas outside brackets and parentheses."""
    parts, depth, current = [], 0, ""
    for c in text:
        if c in "[(<":
            depth += 1
        elif c in "])>":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
    if current.strip():
        parts.append(current.strip())
    return parts


def parameter(text, first_of_method):
    if text.startswith("*"):
        return text.split(":")[0]
    name, _, rest = text.partition(":")
    annotation, _, default = rest.partition("=")
    if first_of_method and name.strip() == "self":
        return "self"
    out = f"{name.strip()}: {type_name(annotation.strip())}"
    return out + (" = ..." if default else "")


def docstring(text, indent):
    """A docstring as the stub writes it, or nothing."""
    text = text.strip()
    if not text:
        return []
    text = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    lines = text.splitlines()
    pad = " " * indent
    if len(lines) == 1:
        return [f'{pad}"""{lines[0]}"""']
    return [f'{pad}"""{lines[0]}'] + [(pad + line).rstrip() for line in lines[1:]] + [f'{pad}"""']


def overloads(doc):
    """The (signature, docstring) of each overload of a pybind11 function's docstring."""
    lines = (doc or "").splitlines()
    if len(lines) > 1 and lines[1] == "Overloaded function.":
        lines = lines[3:]
    found, current = [], None
    for line in lines:
        match = SIGNATURE.match(line)
        if match and (current is None or line.startswith(f"{len(found) + 1}. ") or not found):
            current = [match, []]
            found.append(current)
        elif current is not None:
            current[1].append(line)
    return [(match, "\n".join(body)) for match, body in found]


def function(name, value, indent, method, static=False):
    pad = " " * indent
    found = overloads(value.__doc__)
    out = []
    for match, body in found:
        parameters = split_top_level(match.group(2))
        written = [parameter(p, method and not static and i == 0) for i, p in enumerate(parameters)]
        returns = type_name(match.group(3) or "None")
        if len(found) > 1:
            out.append(f"{pad}@overload")
        if static:
            out.append(f"{pad}@staticmethod")
        out.append(f"{pad}def {name}({', '.join(written)}) -> {returns}:")
        out += docstring(body, indent + 4) or [f"{pad}    ..."]
        if docstring(body, indent + 4):
            out.append(f"{pad}    ...")
    return out


def property_type(value):
    getter = value.fget
    match = re.match(r"^\(.*?\) -> (.+)$", (getter.__doc__ or "").splitlines()[0]) if getter else None
    return type_name(match.group(1)) if match else "Any"


def is_enum(cls):
    return hasattr(cls, "__members__") and isinstance(getattr(cls, "__members__"), dict)


def class_lines(name, cls, indent):
    pad = " " * indent
    bases = [b.__name__ for b in cls.__bases__ if b.__name__ not in ("object", "pybind11_object")]
    out = [f"{pad}class {name}{'(' + ', '.join(bases) + ')' if bases else ''}:"]
    doc = cls.__doc__ or ""
    if is_enum(cls):
        doc = doc.split("\n\nMembers:")[0]
    out += docstring(doc, indent + 4)
    body = []
    if is_enum(cls):
        for member in cls.__members__:
            body.append(f"{pad}    {member}: ClassVar[{name}]")
        body += [f"{pad}    name: str", f"{pad}    value: int", f"{pad}    def __init__(self, value: int) -> None: ..."]
        body += [f"{pad}    def __int__(self) -> int: ...", f"{pad}    def __index__(self) -> int: ..."]
    for attribute, value in cls.__dict__.items():
        if is_enum(cls) and (attribute in cls.__members__ or attribute in ("name", "value", "__init__")):
            continue
        if attribute.startswith("__") and attribute not in (
            "__init__", "__eq__", "__len__", "__iter__", "__getitem__", "__enter__", "__exit__", "__contains__", "__bool__",
        ):
            continue
        # Private names stay out; Jupyter's display hooks (_repr_svg_) are public protocol.
        if attribute.startswith("_") and not attribute.startswith(("__", "_repr_")):
            continue
        if isinstance(value, type):
            body += class_lines(attribute, value, indent + 4)
        elif isinstance(value, property):
            writable = value.fset is not None
            kind = property_type(value)
            if writable:
                body.append(f"{pad}    {attribute}: {kind}")
                body += docstring(value.__doc__ or "", indent + 4)
            else:
                body.append(f"{pad}    @property")
                body.append(f"{pad}    def {attribute}(self) -> {kind}:")
                body += docstring(value.__doc__ or "", indent + 8) or [f"{pad}        ..."]
                if value.__doc__ and value.__doc__.strip():
                    body.append(f"{pad}        ...")
        elif isinstance(value, staticmethod):
            body += function(attribute, value.__func__, indent + 4, True, static=True)
        elif callable(value) and value.__doc__:
            body += function(attribute, value, indent + 4, True)
        elif isinstance(value, int):
            body.append(f"{pad}    {attribute}: ClassVar[int]")
    return out + (body or [f"{pad}    ..."])


def module_lines(module, skip=()):
    classes, functions, constants = [], [], []
    for name in sorted(n for n in dir(module) if not n.startswith("_") and n not in skip):
        value = getattr(module, name)
        if isinstance(value, types.ModuleType):
            continue
        if isinstance(value, type):
            classes += [""] + class_lines(name, value, 0)
        elif callable(value):
            functions += [""] + function(name, value, 0, False)
        elif isinstance(value, int):
            constants.append(f"{name}: int")
    return constants + [""] + classes + functions


def refused_lines():
    out = ["class Refused(ValueError):"] + docstring(corvex.Refused.__doc__, 4)
    for attribute, kind in [
        ("kind", "Optional[str]"), ("payload", "Optional[Any]"), ("debug", "str"), ("error", "Any"),
        ("transfer", "int"), ("reason", "str"), ("prerequisite", "int"),
    ]:
        out.append(f"    {attribute}: {kind}")
    return out


def stub():
    lines = HEADER.format(doc=corvex.__doc__.strip()).splitlines() + [""]
    lines += module_lines(corvex._corvex, skip=("Refused",))
    lines += [""] + refused_lines()
    return "\n".join(lines) + "\n"


def diagnostics_stub():
    doc = corvex.diagnostics.__doc__ or "Diagnostics"
    lines = [f'"""{doc.strip()}"""', "", "from typing import Any, ClassVar, Dict, List, Optional, Tuple, Union", ""]
    lines += ["# Written by python/tests/stubgen.py from the module's signatures and docstrings."]
    lines += module_lines(corvex.diagnostics)
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.stdout.write(diagnostics_stub() if sys.argv[1:] == ["diagnostics"] else stub())
