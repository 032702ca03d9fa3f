"""The long operations from several Python threads at once: each gives what it gives alone, and
each lets other Python threads run while it works (it releases the GIL)."""

import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import corvex
from patterns import halo, ring


def source_memory(transfers):
    memory = corvex.TileMemory()
    for t in transfers:
        memory.write(t.sender, t.source_address, np.arange(t.count, dtype=np.uint32) + (t.sender << 16))
    return memory


def work(topology, transfers, memory):
    """Compile, verify and run a phase, and compile a collective: what a thread does, as a
    comparable summary."""
    collective = corvex.compile_collective(
        topology, corvex.CollectiveRequest(corvex.Collective.broadcast, list(range(0, 1472, 7)), 64, 0x10000, 0x50000)
    )
    phase = corvex.compile_phase(topology, transfers)
    findings = corvex.verify_phase(topology, transfers, phase)
    emulation = corvex.emulate(topology, [phase], memory)
    steps = [(s.horizon, s.words.tobytes()) for s in phase.steps]
    return (
        steps,
        phase.total_cycles,
        findings,
        emulation.memory == memory,
        len(emulation.findings),
        collective.total_cycles,
        collective.program_words(),
    )


def test_threads_at_once_give_what_one_thread_gives(topology):
    cases = [(halo(),), (ring(),)]
    inputs = [(transfers, source_memory(transfers)) for (transfers,) in cases]
    alone = [work(topology, transfers, memory) for transfers, memory in inputs]
    jobs = inputs * 3
    with ThreadPoolExecutor(max_workers=len(jobs)) as pool:
        together = list(pool.map(lambda job: work(topology, *job), jobs))
    assert together == alone * 3
    assert all(summary[2] == [] and summary[4] == 0 for summary in alone)


LONG_CALLS = {
    "compile_phase": lambda c, t, p, m: corvex.compile_phase(c, t, corvex.PhaseOptions(corvex.PhaseEffort.thorough)),
    "verify_phase": lambda c, t, p, m: [corvex.verify_phase(c, t, p) for _ in range(4)],
    "emulate": lambda c, t, p, m: corvex.emulate(c, [p], m),
    "read_step": lambda c, t, p, m: [corvex.read_step(c, p.steps[0]) for _ in range(4)],
    "compile_collective": lambda c, t, p, m: corvex.compile_collective(
        c, corvex.CollectiveRequest(corvex.Collective.all_gather, list(range(0, 1472, 23)), 32, 0x10000, 0x50000)
    ),
}


@pytest.fixture
def no_forced_switches():
    """Python switches threads only where one waits or releases the GIL: with none forced, a call
    that kept the GIL would let no other thread run until it returned."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    yield
    sys.setswitchinterval(interval)


@pytest.mark.parametrize("name", LONG_CALLS)
def test_a_long_call_lets_other_threads_run(topology, name, no_forced_switches):
    transfers = halo()
    phase = corvex.compile_phase(topology, transfers)
    memory = source_memory(transfers)
    call = LONG_CALLS[name]
    # The main thread notes the time every millisecond while another thread makes the call, again
    # and again for at least 100 ms: some note must fall within a call. A call that kept the GIL
    # would let the main thread note nothing until the last call returned, however long the run.
    spans = []

    def timed():
        started = time.perf_counter()
        while not spans or time.perf_counter() - started < 0.1:
            start = time.perf_counter()
            call(topology, transfers, phase, memory)
            spans.append((start, time.perf_counter()))

    worker = threading.Thread(target=timed)
    notes = []
    worker.start()
    while worker.is_alive():
        notes.append(time.perf_counter())
        time.sleep(0.001)
    worker.join()
    if any(start < note < end for start, end in spans for note in notes):
        return
    pytest.fail(f"no other thread ran during {len(spans)} calls of {name}")
