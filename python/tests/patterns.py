"""Exchange patterns of the phase benchmarks (bench/phase_patterns.hpp), built in Python: each
transfer reads its own words and writes where no other transfer to the same tile writes."""

import corvex

TILES = 1472
SOURCE = 0x10000
WINDOW = 0x50000


def halo():
    """A 46 x 32 torus of all tiles (tile y * 46 + x); each sends 128 words to its four
    neighbours: 5888 transfers."""
    width, height = 46, 32

    def at(x, y):
        return ((y + height) % height) * width + (x + width) % width

    steps = ((1, 0), (-1, 0), (0, 1), (0, -1))
    return [
        corvex.Transfer(at(x, y), [at(x + dx, y + dy)], 128, SOURCE + 4 * 128 * d, WINDOW + 4 * 128 * (d ^ 1))
        for y in range(height)
        for x in range(width)
        for d, (dx, dy) in enumerate(steps)
    ]


def ring():
    """Each tile sends 64 words to both its neighbours in logical order: 2944 transfers."""
    transfers = []
    for t in range(TILES):
        transfers.append(corvex.Transfer(t, [(t + 1) % TILES], 64, SOURCE, WINDOW))
        transfers.append(corvex.Transfer(t, [(t + TILES - 1) % TILES], 64, SOURCE, WINDOW + 4 * 64))
    return transfers
