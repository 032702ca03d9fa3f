"""Every bound operation against the C++ library: each call of reference.cpp, a main path and a
refusal for each operation, gives the same words, values and refusals from Python."""

import os
import subprocess

import pytest

from reference_calls import evaluate


def reference_lines():
    helper = os.environ.get("CORVEX_REFERENCE")
    if not helper:
        pytest.skip("CORVEX_REFERENCE names no reference program (CTest sets it)")
    output = subprocess.run([helper], check=True, capture_output=True, text=True).stdout
    return [line.split("\t", 1) for line in output.splitlines()]


LINES = reference_lines() if os.environ.get("CORVEX_REFERENCE") else []


@pytest.mark.parametrize("call, want", LINES, ids=[call for call, _ in LINES])
def test_call_gives_what_cpp_gives(call, want):
    assert evaluate(call) == want
