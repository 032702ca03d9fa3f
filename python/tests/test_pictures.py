"""Pictures in notebooks: _repr_svg_ draws what the corvex tool draws for the same thing, gives
well-formed SVG for phases, programs and collectives, and None when there is nothing to draw."""

import os
import re
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

import corvex
from patterns import SOURCE, WINDOW

# The heading's text: the tool titles a picture with its command line, the module with the
# transfer it draws, and that line is all the two may differ in.
HEADING = re.compile(r'(<text x="12.0" y="22.0" font-size="15" font-weight="bold">)[^<]*(</text>)')


def heading(svg):
    return HEADING.search(svg).group(0)


def tool_svg(tmp_path, arguments):
    tool = os.environ.get("CORVEX_TOOL")
    if not tool:
        pytest.skip("CORVEX_TOOL is not set: the corvex tool is not built")
    path = tmp_path / "picture.svg"
    subprocess.run([tool, *arguments, "--svg", str(path)], check=True, stdout=subprocess.DEVNULL)
    return path.read_text()


SAME_AS_TOOL = [
    # tool arguments, the module's plan, the module's title
    (["p2p", "0", "1286", "3"], lambda c: c.point_to_point(0, 1286, 3), "point-to-point: 3 words from tile 0 to tile 1286"),
    (["p2p", "700", "5", "1"], lambda c: c.point_to_point(700, 5, 1), "point-to-point: 1 word from tile 700 to tile 5"),
    (["multicast", "3", "1,2,900", "16"], lambda c: c.multicast(3, [1, 2, 900], 16, 0), "multicast: 16 words from tile 3 to 3 tiles"),
]


@pytest.mark.parametrize("arguments, plan, title", SAME_AS_TOOL)
def test_a_plan_is_drawn_as_the_tool_draws_it(topology, tmp_path, arguments, plan, title):
    svg = plan(topology)._repr_svg_()
    assert heading(svg).endswith(f">{title}</text>")
    assert svg == HEADING.sub(lambda m: heading(svg), tool_svg(tmp_path, arguments), count=1)


def compiled_phase(c):
    return corvex.compile_phase(c, [corvex.Transfer(0, [1, 2, 40], 8, SOURCE, WINDOW), corvex.Transfer(9, [0], 4, SOURCE, WINDOW)])


def all_gather(c):
    request = corvex.CollectiveRequest(corvex.Collective.all_gather, list(range(8)), 16, 0x10000, 0x50000)
    return corvex.compile_collective(c, request)


DRAWN = [
    # what, its title
    (compiled_phase, "exchange phase: 2 transfers, "),
    (lambda c: compiled_phase(c).steps[0].find(0), "tile 0: "),
    (all_gather, "all_gather by "),
]


@pytest.mark.parametrize("thing, title", DRAWN)
def test_a_phase_program_or_collective_is_well_formed_svg_with_its_title(topology, thing, title):
    svg = thing(topology)._repr_svg_()
    root = ElementTree.fromstring(svg)
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    assert title in heading(svg)


NOTHING_TO_DRAW = [
    # a plan made by hand knows no tiles
    lambda c: corvex.Plan(c.point_to_point(0, 1, 3).sender, c.point_to_point(0, 1, 3).receiver),
    lambda c: corvex.MulticastPlan(c.multicast(0, [1], 3, 0).sender, c.multicast(0, [1], 3, 0).receivers),
    # a program for a tile the chip does not have is refused
    lambda c: corvex.TileProgram(1472, c.point_to_point(0, 1, 3).sender),
]


@pytest.mark.parametrize("thing", NOTHING_TO_DRAW)
def test_what_cannot_be_drawn_gives_none(topology, thing):
    assert thing(topology)._repr_svg_() is None
