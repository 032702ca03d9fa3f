"""The stub corvex/__init__.pyi (and diagnostics.pyi) that editors read: what stubgen.py writes
from the module as built, every public name in it with a docstring, every annotation resolvable."""

import ast
import typing

import pytest

import corvex
import stubgen

STUBS = [("__init__.pyi", stubgen.stub, corvex), ("diagnostics.pyi", stubgen.diagnostics_stub, corvex.diagnostics)]


@pytest.fixture(params=STUBS, ids=[name for name, _, _ in STUBS])
def stub(request, source_dir):
    name, write, module = request.param
    return (source_dir / "python/corvex" / name).read_text(), write, module


def test_the_stub_is_what_the_module_gives(stub):
    text, write, _ = stub
    assert text == write(), "the stub is behind the module: run python/tests/stubgen.py again"


def public(module):
    return {n for n in dir(module) if not n.startswith("_") and n != "diagnostics"}


def documented(node):
    return bool(ast.get_docstring(node))


def test_every_public_name_is_in_the_stub_with_a_docstring(stub):
    text, _, module = stub
    tree = ast.parse(text)
    defined = {n.name for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    defined |= {n.target.id for n in tree.body if isinstance(n, ast.AnnAssign)}
    assert defined == public(module)
    undocumented = []
    for node in ast.walk(tree):
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)) and not node.name.startswith("_"):
            if not documented(node) and not any(
                isinstance(d, ast.Name) and d.id == "property" for d in getattr(node, "decorator_list", [])
            ):
                undocumented.append(node.name)
    assert not undocumented, f"without a docstring: {undocumented}"


def test_every_annotation_of_the_stub_names_a_type(stub):
    text, _, module = stub
    namespace = {"__name__": "stub", "diagnostics": corvex.diagnostics}
    exec(compile("from __future__ import annotations\n" + text, "stub", "exec"), namespace)
    unresolved = []
    for name in public(module):
        item = namespace.get(name)  # constants are annotations alone
        scope = {**namespace, **vars(item)} if isinstance(item, type) else namespace
        members = list(vars(item).values()) if isinstance(item, type) else [item]
        for member in members:
            member = member.fget if isinstance(member, property) else getattr(member, "__func__", member)
            if getattr(member, "__module__", None) != "stub" or isinstance(member, type):
                continue
            for signature in typing.get_overloads(member) or [member]:
                try:
                    typing.get_type_hints(signature, namespace, scope)
                except NameError as error:
                    unresolved.append(f"{name}.{member.__name__}: {error}")
    assert not unresolved, "\n".join(unresolved)
