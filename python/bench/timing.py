"""What a call costs from Python against the same call in C++, measured in one run: a
point-to-point plan, and compiling the halo of the phase benchmarks from a Python list of its 5888
transfers. The C++ figures come from the Google Benchmark programs of a release build.

    PYTHONPATH=build/release/python python3 python/bench/timing.py build/release/bench

A measurement for the developers' notes, not a test: it prints figures and checks nothing.
"""

import json
import pathlib
import subprocess
import sys
import time

import corvex

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "tests"))
from patterns import halo  # noqa: E402 (the tests' patterns, beside this directory)


def best_per_call(call, calls, repeats=7):
    """The fastest of several runs of `calls` calls, per call, in seconds."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call(calls)
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def python_point_to_point(calls):
    chip = corvex.Topology.c600()
    plan = chip.point_to_point
    tiles = chip.tile_count()
    # The sweep of the C++ benchmark: every sender, a distance and a count that move on.
    sender, distance, count = 0, 1, 1
    for _ in range(calls):
        plan(sender, (sender + distance) % tiles, count)
        sender += 1
        if sender == tiles:
            sender, distance = 0, distance % (tiles - 1) + 1
        count = count % 4148 + 1


def python_point_to_point_fixed(calls):
    plan = corvex.Topology.c600().point_to_point
    for _ in range(calls):
        plan(0, 1286, 3)


def cpp_seconds(program, name):
    """The C++ benchmark's fastest repetition, per iteration, in seconds: the same measure as
    best_per_call's, on a machine others share."""
    output = subprocess.run(
        [program, f"--benchmark_filter=^{name}$", "--benchmark_format=json", "--benchmark_repetitions=5"],
        check=True, capture_output=True, text=True,
    ).stdout
    runs = [r for r in json.loads(output)["benchmarks"] if r.get("run_type") == "iteration"]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    return min(r["real_time"] * scale[r["time_unit"]] for r in runs)


def main():
    bench = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else None
    chip = corvex.Topology.c600()
    transfers = halo()
    # Python and C++ in turn, a few rounds, each figure the fastest it took: others share the
    # machine, and a busy moment should not fall on one side alone.
    figures = {}
    for _ in range(3):
        measured = {
            "p2p": best_per_call(python_point_to_point, 200_000),
            "p2p_fixed": best_per_call(python_point_to_point_fixed, 200_000),
            "build": best_per_call(lambda n: [halo() for _ in range(n)], 3, repeats=3),
            "halo": best_per_call(lambda n: [corvex.compile_phase(chip, transfers) for _ in range(n)], 3, repeats=5),
        }
        if bench:
            measured["cpp_p2p"] = cpp_seconds(str(bench / "exchange_bench"), "BM_PointToPoint")
            measured["cpp_halo"] = cpp_seconds(str(bench / "phase_bench"), "BM_Compile/halo")
        figures = {k: min(v, figures.get(k, v)) for k, v in measured.items()}

    f = figures
    print(f"point-to-point plan from Python: {f['p2p'] * 1e9:.0f} ns per call (sweep), "
          f"{f['p2p_fixed'] * 1e9:.0f} ns (one pair)")
    print(f"halo ({len(transfers)} transfers): building the list in Python {f['build'] * 1e3:.1f} ms, "
          f"compile_phase from the list {f['halo'] * 1e3:.1f} ms")
    if bench:
        print(f"C++: point-to-point {f['cpp_p2p'] * 1e9:.0f} ns per call, halo compile {f['cpp_halo'] * 1e3:.1f} ms")
        print(f"Python / C++: point-to-point {f['p2p'] / f['cpp_p2p']:.1f}x (+{(f['p2p'] - f['cpp_p2p']) * 1e9:.0f} ns), "
              f"halo compile {f['halo'] / f['cpp_halo']:.2f}x")


if __name__ == "__main__":
    main()
