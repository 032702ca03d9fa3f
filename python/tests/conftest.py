"""What the module's tests share: the chip and the paths CTest gives them."""

import os
import pathlib
import sys

import pytest

import corvex

# The patterns and the reference helpers beside the tests.
sys.path.insert(0, str(pathlib.Path(__file__).parent))


@pytest.fixture(scope="session")
def topology():
    return corvex.Topology.c600()


@pytest.fixture(scope="session")
def source_dir():
    """The repository root: the public headers and the docs."""
    return pathlib.Path(os.environ.get("CORVEX_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
