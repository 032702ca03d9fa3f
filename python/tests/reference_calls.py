"""The helpers that the calls of reference.cpp use, as Python, and show(), which writes a result
as reference.cpp writes the C++ one."""

import zlib

import numpy as np

import corvex
from patterns import halo, ring  # noqa: F401 (the calls use them)

c600 = corvex.Topology.c600()


def W(*words):
    return list(words)


R = L = W


def transfer(sender, receivers, count, source_address, destination_address, depends_on=()):
    return corvex.Transfer(sender, receivers, count, source_address, destination_address, depends_on)


def is_none(optional):
    return optional is None


def value(result):
    """C++ unwraps an optional or a result; Python already has the value (or has raised)."""
    if result is None:
        raise ValueError("no value")
    return result


def first(values):
    return values[0] if values else None


def repeated(word, times):
    return [word] * times


def instruction(kind, *operands):
    return corvex.Instruction(kind, list(operands))


def thorough():
    return corvex.PhaseOptions(corvex.PhaseEffort.thorough)


def patched(patch, row, *arguments):
    """The row after an operation that changes it in place."""
    changed = np.array(row, dtype=np.uint32)
    patch(changed, *arguments)
    return changed


def normalized(words):
    changed = np.array(words, dtype=np.uint32)
    return corvex.normalize_sender_instruction(changed), changed


advanced = corvex.set_instruction_advance
completed = corvex.append_local_host_completion


def built(rows, horizon):
    builder = corvex.PlanProgramBuilder()
    for row in rows:
        builder.append_scheduled_row(row)
    return builder.finish(horizon)


def sent_by_first_send(step):
    return step.event_of(step.sends[0])


def cycles_of(rows):
    builder = corvex.PlanProgramBuilder()
    builder.reserve(9 * len(rows))
    for row in rows:
        builder.append_scheduled_row(row)
    return builder.event_cycles()


def request(kind, tiles, count, root=0):
    return corvex.CollectiveRequest(kind, tiles, count, 0x10000, 0x50000, root)


def first_tiles(n):
    return list(range(n))


def explained(transfers):
    try:
        corvex.compile_phase(c600, transfers)
    except corvex.Refused as refusal:
        return str(refusal)
    return "compiled"


def header_of(tile_address, host_offset, count):
    return corvex.tile_to_host_packet(2, host_offset, count)


def refusing_header(tile_address, host_offset, count):
    corvex.validate_count(0)


def written(tile, address, words):
    memory = corvex.TileMemory()
    memory.write(tile, address, words)
    return memory


def source_memory(transfers):
    """Every sender's source words: word i of tile t is t * 65536 + i."""
    memory = corvex.TileMemory()
    for t in transfers:
        memory.write(t.sender, t.source_address, np.arange(t.count, dtype=np.uint32) + t.sender * 65536)
    return memory


def run(transfers):
    phase = corvex.compile_phase(c600, transfers)
    return corvex.emulate(c600, [phase], source_memory(transfers))


def TimelineReader(topology):
    return corvex.TimelineReader(topology)


# ---- Showing results ---------------------------------------------------------------------------


def crc(words, start=0):
    return zlib.crc32(np.asarray(words, dtype="<u4").tobytes(), start)


def show_event(e):
    return (
        f"{e.kind.name}({e.start}-{e.end}, words {e.word}-{e.last_word}, tile {e.sender}, "
        f"count {e.count}, address {e.address}, link {e.link})"
    )


def show_phase(phase):
    out = (
        f"phase(steps={len(phase.steps)}, total={phase.total_cycles}, "
        f"bounds={phase.lower_bound_cycles}/{phase.structural_bound_cycles}"
    )
    for step in phase.steps:
        out += (
            f", step(horizon={step.horizon}, programs={step.program_count()}, "
            f"words={len(step.words)}, crc={crc(step.words)})"
        )
    placements = 0
    for p in phase.placements:
        placements = crc(p.receive_cycles, crc([p.step, p.start_cycle], placements))
    return out + f", placements={placements})"


def show_memory(memory):
    checksum = 0
    for block in memory.blocks():
        checksum = crc(block.words, crc([block.tile, block.address], checksum))
    return f"memory(words={memory.word_count()}, crc={checksum})"


def show(result):
    if isinstance(result, bool):
        return str(result)
    if isinstance(result, (int, np.integer)):
        return str(int(result))
    if result is None:
        return "None"
    if isinstance(result, str):
        return result.replace("\\", "\\\\").replace("\n", "\\n")
    if isinstance(result, np.ndarray) and result.dtype == np.uint32:
        return "[" + ", ".join(f"0x{int(w):08x}" for w in result) + "]"
    if isinstance(result, tuple):
        return "(" + ", ".join(show(item) for item in result) + ")"
    if isinstance(result, list):
        return "[" + ", ".join(show(item) for item in result) + "]"
    if isinstance(result, corvex.HostPacketSize):
        return result.name
    if isinstance(result, corvex.Instruction):
        return f"{result.kind.name}[{', '.join(str(o) for o in result.operands)}]"
    if isinstance(result, corvex.ExchangePhase):
        return show_phase(result)
    if isinstance(result, corvex.CollectivePlan):
        transfers = sum(len(phase) for phase in result.phases)
        return (
            f"plan({result.algorithm.name}, '{result.shape}', phases={len(result.phases)}, "
            f"transfers={transfers}, at_least={result.cycles_at_least}, scratch={result.scratch_bytes})"
        )
    if isinstance(result, corvex.CollectiveProgram):
        out = (
            f"collective({result.algorithm.name}, '{result.shape}', total={result.total_cycles}, "
            f"bound={result.lower_bound_cycles}, words={result.program_words()}, "
            f"candidates={len(result.candidates)}"
        )
        return out + "".join(", " + show_phase(p.phase) for p in result.phases) + ")"
    if isinstance(result, corvex.TileMemory):
        return show_memory(result)
    if isinstance(result, corvex.Emulation):
        return f"emulation({show_memory(result.memory)}, findings={show(result.findings)})"
    if isinstance(result, corvex.TimelineEvent):
        return show_event(result)
    if isinstance(result, corvex.ProgramTimeline):
        return (
            f"timeline(end={result.end_cycle}, events={show(result.events)}, "
            f"findings={len(result.findings)})"
        )
    if isinstance(result, corvex.StepTimeline):
        linked = sum(1 for e in result.events if e.link != corvex.NO_INDEX)
        return (
            f"step(programs={len(result.programs)}, events={len(result.events)}, "
            f"sends={len(result.sends)}, linked={linked}, findings={len(result.findings)})"
        )
    return show(str(result))


def evaluate(call):
    """The result of a call of reference.cpp, shown as it shows the C++ one."""
    names = {name: getattr(corvex, name) for name in corvex.__all__}
    names.update({name: item for name, item in globals().items() if not name.startswith("_")})
    try:
        return show(eval(call.replace("::", "."), names))  # the calls are our own test table
    except corvex.Refused as refusal:
        return "!" + refusal.debug
