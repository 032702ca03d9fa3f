"""docs/python.md as written: every `pycon` block runs, in order and sharing its names, and prints
what the page shows."""

import doctest
import re


def pycon_blocks(text):
    return re.findall(r"^```pycon\n(.*?)^```$", text, flags=re.S | re.M)


def test_the_tour_prints_what_it_shows(source_dir):
    page = source_dir / "docs/python.md"
    blocks = pycon_blocks(page.read_text())
    assert blocks, "docs/python.md has no pycon block"
    parser = doctest.DocTestParser()
    test = parser.get_doctest("\n".join(blocks), {}, "docs/python.md", str(page), 0)
    runner = doctest.DocTestRunner()
    runner.run(test)
    failed, attempted = runner.summarize(verbose=False)
    assert attempted > 0 and failed == 0
