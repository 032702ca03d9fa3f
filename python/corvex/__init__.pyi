"""corvex: exchange and host-transfer code generation for a 1472-tile processor.

Plans, programs and phases as NumPy uint32 words; refusals raise corvex.Refused (a ValueError)."""

# Written by python/tests/stubgen.py from the module's signatures and docstrings: run it again after
# changing the bindings.

from typing import Any, Callable, ClassVar, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union, overload

import numpy
import numpy.typing

from corvex import diagnostics as diagnostics

HOST_PAGE_BYTES: int
HOST_TO_TILE_STREAM_END_BITS: int
LONG_OPCODE_MASK: int
MAX_OPERANDS: int
NO_ADDRESS: int
NO_INDEX: int
RETURN_WORD: int
ROW_ENTRY_WORD: int
SCHEDULE_CONTEXT_COUNT: int
SEND_OFF_OPCODE: int
SEND_OPCODE: int
SYNC_ALL_INSTRUCTION: int
SYNC_HOST_INSTRUCTION: int
TILE_MEMORY_BYTES: int
TILE_TO_HOST_MAX_BYTES: int


class Algorithm:
    """How a collective is run."""
    automatic: ClassVar[Algorithm]
    direct: ClassVar[Algorithm]
    hierarchical: ClassVar[Algorithm]
    staged: ClassVar[Algorithm]
    pairwise: ClassVar[Algorithm]
    name: str
    value: int
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: Any) -> bool:
        ...

class AssemblyError:
    """Where and why assembly text was refused."""
    def __init__(self, line: int = ..., column: int = ..., message: str = ...) -> None:
        ...
    line: int
    column: int
    message: str
    def __eq__(self, arg0: AssemblyError) -> bool:
        ...

class BranchIfZeroFields:
    """brz_m_immediate: a branch taken when a register is zero."""
    def __init__(self, tested: int = ..., target_address: int = ...) -> None:
        ...
    tested: int
    target_address: int
    def __eq__(self, arg0: BranchIfZeroFields) -> bool:
        ...

class BranchRegisterFields:
    """br_m: a register branch."""
    def __init__(self, reg: int = ...) -> None:
        ...
    reg: int
    def __eq__(self, arg0: BranchRegisterFields) -> bool:
        ...

class CallFields:
    """call_m_immediate."""
    def __init__(self, return_register: int = ..., target_address: int = ...) -> None:
        ...
    return_register: int
    target_address: int
    def __eq__(self, arg0: CallFields) -> bool:
        ...

class Collective:
    """What a collective moves."""
    broadcast: ClassVar[Collective]
    scatter: ClassVar[Collective]
    gather: ClassVar[Collective]
    all_gather: ClassVar[Collective]
    all_to_all: ClassVar[Collective]
    name: str
    value: int
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: Any) -> bool:
        ...

class CollectiveBuffer:
    """A buffer of a collective, as refusals name it."""
    source: ClassVar[CollectiveBuffer]
    destination: ClassVar[CollectiveBuffer]
    scratch: ClassVar[CollectiveBuffer]
    name: str
    value: int
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: Any) -> bool:
        ...

class CollectiveCandidate:
    """What became of one candidate in a choice."""
    class Outcome:
        """Whether it was compiled."""
        compiled: ClassVar[Outcome]
        skipped: ClassVar[Outcome]
        no_scratch: ClassVar[Outcome]
        name: str
        value: int
        def __init__(self, value: int) -> None: ...
        def __int__(self) -> int: ...
        def __index__(self) -> int: ...
        def __eq__(self, other: Any) -> bool:
            ...
    @property
    def algorithm(self) -> Algorithm:
        ...
    @property
    def shape(self) -> str:
        ...
    @property
    def outcome(self) -> CollectiveCandidate.Outcome:
        ...
    @property
    def phase_count(self) -> int:
        ...
    @property
    def total_cycles(self) -> int:
        ...
    @property
    def program_words(self) -> int:
        ...
    @property
    def scratch_bytes(self) -> int:
        ...
    @overload
    def __eq__(self, arg0: CollectiveCandidate) -> bool:
        ...
    @overload
    def __eq__(self, arg0: CollectiveCandidate) -> bool:
        ...

class CollectiveError:
    """Why a collective was refused. str() says what and why."""
    class Kind:
        """What was wrong."""
        no_tiles: ClassVar[Kind]
        tile: ClassVar[Kind]
        duplicate_tile: ClassVar[Kind]
        root: ClassVar[Kind]
        count: ClassVar[Kind]
        alignment: ClassVar[Kind]
        fit: ClassVar[Kind]
        overlap: ClassVar[Kind]
        scratch: ClassVar[Kind]
        algorithm: ClassVar[Kind]
        internal: ClassVar[Kind]
        name: str
        value: int
        def __init__(self, value: int) -> None: ...
        def __int__(self) -> int: ...
        def __index__(self) -> int: ...
        def __eq__(self, other: Any) -> bool:
            ...
    @property
    def kind(self) -> CollectiveError.Kind:
        ...
    @property
    def tile(self) -> int:
        ...
    @property
    def place(self) -> int:
        ...
    @property
    def other_place(self) -> int:
        ...
    @property
    def buffer(self) -> CollectiveBuffer:
        ...
    @property
    def other(self) -> CollectiveBuffer:
        ...
    @property
    def address(self) -> int:
        ...
    @property
    def bytes(self) -> int:
        ...
    @property
    def available(self) -> int:
        ...
    @property
    def phase_error(self) -> Optional[PhaseError]:
        ...
    def __eq__(self, arg0: CollectiveError) -> bool:
        ...

class CollectivePhase:
    """One compiled phase of a collective: its transfers and the phase."""
    @property
    def transfers(self) -> List[Transfer]:
        """As compile_phase took them."""
        ...
    @property
    def phase(self) -> ExchangePhase:
        """Compiled; its steps run in order."""
        ...

class CollectivePlan:
    """One way to run a collective, before compiling: its algorithm, its groups and each phase's transfers."""
    @property
    def algorithm(self) -> Algorithm:
        ...
    @property
    def shape(self) -> str:
        """The groups, e.g. '16 x 92' ('' for none)."""
        ...
    @property
    def phases(self) -> List[List[Transfer]]:
        """Each phase's transfers (copies)."""
        ...
    @property
    def scratch_bytes(self) -> int:
        ...
    @property
    def cycles_at_least(self) -> int:
        """A lower bound on the cycles of its compiled phases."""
        ...
    def __eq__(self, arg0: CollectivePlan) -> bool:
        ...

class CollectiveProgram:
    """A compiled collective: its phases, run one after the other, their cycles against a lower bound, and every candidate."""
    @property
    def kind(self) -> Collective:
        ...
    @property
    def algorithm(self) -> Algorithm:
        ...
    @property
    def shape(self) -> str:
        ...
    @property
    def phases(self) -> List[CollectivePhase]:
        ...
    @property
    def total_cycles(self) -> int:
        ...
    @property
    def lower_bound_cycles(self) -> int:
        ...
    @property
    def candidates(self) -> List[CollectiveCandidate]:
        ...
    def program_words(self) -> int:
        """The words of all programs of all phases."""
        ...
    def __eq__(self, arg0: CollectiveProgram) -> bool:
        ...
    def _repr_svg_(self) -> Optional[str]:
        """The timeline of its phases, one after the other, as an SVG document; None when it cannot be drawn. Drawn without the GIL."""
        ...

class CollectiveRequest:
    """A collective to compile; buffers lie at the same byte address on every tile."""
    def __init__(self, kind: Collective, tiles: List[int], count: int, source_address: int, destination_address: int, root: int = ..., scratch: Optional[Scratch] = ..., algorithm: Algorithm = ..., phase_options: PhaseOptions = ...) -> None:
        ...
    kind: Collective
    count: int
    source_address: int
    destination_address: int
    root: int
    scratch: Optional[Scratch]
    algorithm: Algorithm
    phase_options: PhaseOptions
    tiles: tuple
    """Logical tiles, in block order."""
    def __eq__(self, arg0: CollectiveRequest) -> bool:
        ...

class DelayFields:
    """A plain delay."""
    def __init__(self, advance: int = ...) -> None:
        ...
    advance: int
    def __eq__(self, arg0: DelayFields) -> bool:
        ...

class Emulation:
    """The outcome of a run: the memories and the findings."""
    memory: TileMemory
    """The initial memory with every receive's words."""
    findings: List[EmulationFinding]
    """Empty when the data flowed as the words say."""

class EmulationFinding:
    """One thing wrong with the programs run."""
    def __init__(self) -> None:
        ...
    phase: int
    step: int
    tile: int
    word: int
    issue: EmulationIssue
    message: str
    def __eq__(self, arg0: EmulationFinding) -> bool:
        ...

class EmulationIssue:
    """What a finding of the emulator is about."""
    program: ClassVar[EmulationIssue]
    missed_receive: ClassVar[EmulationIssue]
    unreceived_send: ClassVar[EmulationIssue]
    no_destination: ClassVar[EmulationIssue]
    read_before_write: ClassVar[EmulationIssue]
    overlapping_writes: ClassVar[EmulationIssue]
    outside_memory: ClassVar[EmulationIssue]
    unwritten_read: ClassVar[EmulationIssue]
    name: str
    value: int
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: Any) -> bool:
        ...

class EventKind:
    """What an event is."""
    row_entry: ClassVar[EventKind]
    send: ClassVar[EventKind]
    receive: ClassVar[EventKind]
    delay: ClassVar[EventKind]
    sync: ClassVar[EventKind]
    ret: ClassVar[EventKind]
    name: str
    value: int
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: Any) -> bool:
        ...

class ExchangeError:
    """What an operation refused: a kind and, for four kinds, a payload. str() gives the debug text, such as Count(0)."""
    class Kind:
        """Which limit was broken."""
        Tile: ClassVar[Kind]
        DuplicateTile: ClassVar[Kind]
        Count: ClassVar[Kind]
        ReceiverSet: ClassVar[Kind]
        Schedule: ClassVar[Kind]
        Address: ClassVar[Kind]
        HostPacket: ClassVar[Kind]
        name: str
        value: int
        def __init__(self, value: int) -> None: ...
        def __int__(self) -> int: ...
        def __index__(self) -> int: ...
        def __eq__(self, other: Any) -> bool:
            ...
    @staticmethod
    def tile(logical: int) -> ExchangeError:
        """Tile(logical): a logical tile the numbering does not contain."""
        ...
    @staticmethod
    def duplicate_tile() -> ExchangeError:
        """DuplicateTile: sender and receiver are the same tile."""
        ...
    @staticmethod
    def count(count: int) -> ExchangeError:
        """Count(count): a word count outside 1..4148."""
        ...
    @staticmethod
    def receiver_set() -> ExchangeError:
        """ReceiverSet: an empty receiver list, or one that repeats a tile, names the sender or names a tile the numbering does not contain."""
        ...
    @staticmethod
    def schedule(context: ScheduleContext) -> ExchangeError:
        """Schedule(context): what could not be encoded, named by its context."""
        ...
    @staticmethod
    def address(byte_address: int) -> ExchangeError:
        """Address(byte_address): an address that cannot be patched into a row."""
        ...
    @staticmethod
    def host_packet() -> ExchangeError:
        """HostPacket: a host transfer, packet or program request that cannot be encoded."""
        ...
    def kind(self) -> ExchangeError.Kind:
        """Which limit was broken."""
        ...
    def number(self) -> int:
        """The payload of Tile, Count and Address; else 0."""
        ...
    def context(self) -> ScheduleContext:
        """The context of a Schedule error; meaningful only for that kind."""
        ...
    def context_text(self) -> str:
        """The context text of a Schedule error; empty for the other kinds."""
        ...
    def __eq__(self, arg0: ExchangeError) -> bool:
        ...

class ExchangePhase:
    """A compiled phase: its steps, where each transfer landed, and its length against two lower bounds. Read-only."""
    def __init__(self, steps: List[PhaseStep] = ..., placements: List[Placement] = ..., total_cycles: int = ..., lower_bound_cycles: int = ..., structural_bound_cycles: int = ...) -> None:
        ...
    @property
    def steps(self) -> list:
        """The steps, run one after the other."""
        ...
    @property
    def placements(self) -> List[Placement]:
        """Where each transfer landed, in input order (copies)."""
        ...
    @property
    def total_cycles(self) -> int:
        """The sum of the step horizons."""
        ...
    @property
    def lower_bound_cycles(self) -> int:
        """The busiest tile's least busy time."""
        ...
    @property
    def structural_bound_cycles(self) -> int:
        """A bound at least lower_bound_cycles that also counts what the transfers' structure forces."""
        ...
    def __eq__(self, arg0: ExchangePhase) -> bool:
        ...
    def _repr_svg_(self) -> Optional[str]:
        """The timeline as an SVG document, each send labelled by its tile and cycle (the phase does not hold its transfers); None when it cannot be drawn. Drawn without the GIL."""
        ...

class HostHierarchy:
    """The xreq tile and the target tile of a host operation."""
    def __init__(self, xreq_physical_tile: int = ..., target_physical_tile: int = ...) -> None:
        ...
    xreq_physical_tile: int
    target_physical_tile: int
    def __eq__(self, arg0: HostHierarchy) -> bool:
        ...

class HostPacketHeader:
    """The two words that announce a packet to the host."""
    def __init__(self, word0: int = ..., word1: int = ...) -> None:
        ...
    word0: int
    word1: int
    def __eq__(self, arg0: HostPacketHeader) -> bool:
        ...

class HostPacketSize:
    """The two size classes of a host packet."""
    Short: ClassVar[HostPacketSize]
    Long: ClassVar[HostPacketSize]
    name: str
    value: int
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: Any) -> bool:
        ...

class HostTransferChunk:
    """One packet of a host transfer."""
    def __init__(self, tile_address: int = ..., host_offset: int = ..., bytes: int = ..., header: HostPacketHeader = ...) -> None:
        ...
    tile_address: int
    host_offset: int
    bytes: int
    header: HostPacketHeader
    def __eq__(self, arg0: HostTransferChunk) -> bool:
        ...

class ImmediateOperationFields:
    """add_m_immediate and and_m_immediate."""
    def __init__(self, is_and: bool = ..., destination: int = ..., source: int = ..., immediate: int = ...) -> None:
        ...
    is_and: bool
    destination: int
    source: int
    immediate: int
    def __eq__(self, arg0: ImmediateOperationFields) -> bool:
        ...

class Instruction:
    """A decoded word: its kind and its operands in the order of the encoder's parameters."""
    def __init__(self, kind: InstructionKind = ..., operands: List[int] = ...) -> None:
        ...
    kind: InstructionKind
    operands: List[int]
    """The operands, MAX_OPERANDS of them; those a kind does not use are 0."""
    def advance(self) -> int:
        """Cycles the word advances a tile's timeline."""
        ...
    def as_br_m(self) -> Optional[BranchRegisterFields]:
        """The word's own fields, or None when it is another kind."""
        ...
    def as_setzi_m(self) -> Optional[SetziFields]:
        """The word's own fields, or None when it is another kind."""
        ...
    def as_put_special_m(self) -> Optional[PutSpecialFields]:
        """The word's own fields, or None when it is another kind."""
        ...
    def as_memory_access(self) -> Optional[MemoryAccessFields]:
        """The word's own fields, or None when it is another kind."""
        ...
    def as_immediate_operation(self) -> Optional[ImmediateOperationFields]:
        """The word's own fields, or None when it is another kind."""
        ...
    def as_brz_m(self) -> Optional[BranchIfZeroFields]:
        """The word's own fields, or None when it is another kind."""
        ...
    def as_call_m(self) -> Optional[CallFields]:
        """The word's own fields, or None when it is another kind."""
        ...
    def as_delay(self) -> Optional[DelayFields]:
        """The word's own fields, or None when it is another kind."""
        ...
    def as_pic_delay(self) -> Optional[PicDelayFields]:
        """The word's own fields, or None when it is another kind."""
        ...
    def as_xpic_delay(self) -> Optional[XpicDelayFields]:
        """The word's own fields, or None when it is another kind."""
        ...
    def as_send(self) -> Optional[SendFields]:
        """The word's own fields, or None when it is another kind."""
        ...
    def as_raw_word(self) -> Optional[int]:
        """A raw word (kind word): its value; else None."""
        ...
    def __eq__(self, arg0: Instruction) -> bool:
        ...

class InstructionKind:
    """What a word is."""
    br_m: ClassVar[InstructionKind]
    setzi_m: ClassVar[InstructionKind]
    put_special_m: ClassVar[InstructionKind]
    ld32_m_immediate: ClassVar[InstructionKind]
    st32_m_immediate: ClassVar[InstructionKind]
    add_m_immediate: ClassVar[InstructionKind]
    and_m_immediate: ClassVar[InstructionKind]
    brz_m_immediate: ClassVar[InstructionKind]
    call_m_immediate: ClassVar[InstructionKind]
    delay: ClassVar[InstructionKind]
    delay_pic: ClassVar[InstructionKind]
    delay_xpic: ClassVar[InstructionKind]
    send: ClassVar[InstructionKind]
    send_off: ClassVar[InstructionKind]
    row_entry: ClassVar[InstructionKind]
    sync_all: ClassVar[InstructionKind]
    sync_host: ClassVar[InstructionKind]
    sync_end: ClassVar[InstructionKind]
    ret: ClassVar[InstructionKind]
    word: ClassVar[InstructionKind]
    name: str
    value: int
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: Any) -> bool:
        ...

class ListingCheck:
    """What assemble() does with a listing line's hexword and a send's note."""
    must_agree: ClassVar[ListingCheck]
    prefer_text: ClassVar[ListingCheck]
    name: str
    value: int
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: Any) -> bool:
        ...

class MemoryAccessFields:
    """ld32_m_immediate and st32_m_immediate."""
    def __init__(self, store: bool = ..., data: int = ..., base: int = ..., delta: int = ..., word_offset: int = ...) -> None:
        ...
    store: bool
    data: int
    base: int
    delta: int
    word_offset: int
    def __eq__(self, arg0: MemoryAccessFields) -> bool:
        ...

class MemoryBlock:
    """Words at consecutive addresses of one tile."""
    def __init__(self, tile: int = ..., address: int = ..., words: numpy.typing.ArrayLike = ...) -> None:
        ...
    tile: int
    address: int
    @property
    def words(self) -> numpy.typing.NDArray[numpy.uint32]:
        """The words, one every 4 bytes: a writable view."""
        ...
    def __eq__(self, arg0: MemoryBlock) -> bool:
        ...

class MulticastPlan:
    """A multicast exchange: the sender's row and one row per receiver, as writable uint32 views."""
    def __init__(self, sender: Any, receivers: Iterable) -> None:
        ...
    sender: numpy.typing.NDArray[numpy.uint32]
    """The sender's row."""
    @property
    def receivers(self) -> numpy.ndarray:
        """One row per receiver, in the order given: a (receivers, 9) array."""
        ...
    @property
    def sender_tile(self) -> Optional[int]:
        """The logical sender, when a planner made the plan; else None."""
        ...
    @property
    def receiver_tiles(self) -> List[int]:
        """The logical receivers, when a planner made the plan; else empty."""
        ...
    def __eq__(self, arg0: Any) -> bool:
        ...
    def _repr_svg_(self) -> Optional[str]:
        """The timeline as an SVG document, as the corvex tool draws it; None when it cannot be drawn."""
        ...

class PhaseEffort:
    """How hard compile_phase searches for a short schedule."""
    fast: ClassVar[PhaseEffort]
    thorough: ClassVar[PhaseEffort]
    name: str
    value: int
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: Any) -> bool:
        ...

class PhaseError:
    """The first refused transfer, and why."""
    def __init__(self, transfer: int = ..., error: Optional[ExchangeError] = ..., reason: PhaseError.Reason = ..., prerequisite: int = ...) -> None:
        ...
    class Reason:
        """What was wrong."""
        transfer: ClassVar[Reason]
        dependency_range: ClassVar[Reason]
        dependency_sender: ClassVar[Reason]
        dependency_cycle: ClassVar[Reason]
        internal: ClassVar[Reason]
        name: str
        value: int
        def __init__(self, value: int) -> None: ...
        def __int__(self) -> int: ...
        def __index__(self) -> int: ...
        def __eq__(self, other: Any) -> bool:
            ...
    transfer: int
    error: Optional[ExchangeError]
    reason: PhaseError.Reason
    prerequisite: int
    def __eq__(self, arg0: PhaseError) -> bool:
        ...

class PhaseFinding:
    """One thing wrong with a phase."""
    def __init__(self, step: int = ..., tile: int = ..., word: int = ..., message: str = ...) -> None:
        ...
    step: int
    tile: int
    word: int
    message: str
    def __eq__(self, arg0: PhaseFinding) -> bool:
        ...

class PhaseOptions:
    """What compile_phase may spend."""
    def __init__(self, effort: PhaseEffort = ...) -> None:
        ...
    effort: PhaseEffort
    def __eq__(self, arg0: PhaseOptions) -> bool:
        ...

class PhaseStep:
    """One step: every participating tile's program, sorted by tile, back to back in one word buffer. Read-only: build a changed step anew."""
    @overload
    def __init__(self, horizon: int, programs: Iterable) -> None:
        """A step of the given programs: TileProgram values or (tile, words) pairs."""
        ...
    @overload
    def __init__(self, horizon: int, tiles: List[int], program_ends: List[int], words: numpy.typing.ArrayLike) -> None:
        """A step of the given buffers, as they are; well_formed() tells whether they fit."""
        ...
    @property
    def horizon(self) -> int:
        """The cycle at which every program of the step ends."""
        ...
    @property
    def tiles(self) -> numpy.typing.NDArray[numpy.uint16]:
        """Each program's logical tile, ascending."""
        ...
    @property
    def program_ends(self) -> numpy.typing.NDArray[numpy.uint32]:
        """Each program's end in `words`."""
        ...
    @property
    def words(self) -> numpy.typing.NDArray[numpy.uint32]:
        """Every program's words, back to back."""
        ...
    def program_count(self) -> int:
        """The number of programs."""
        ...
    def program(self, index: int) -> TileProgram:
        """Program `index`, its words a view into the step."""
        ...
    def find(self, tile: int) -> Optional[TileProgram]:
        """The program of `tile`, or None when it has none in the step."""
        ...
    def well_formed(self) -> bool:
        """True when every program has an end, the ends ascend and the last ends the buffer."""
        ...
    def __len__(self) -> int:
        ...
    def __iter__(self) -> Any:
        ...
    def __eq__(self, arg0: PhaseStep) -> bool:
        ...

class PicDelayFields:
    """A PIC delay, which also sets the receive window."""
    def __init__(self, advance: int = ..., flag: int = ..., settings: int = ...) -> None:
        ...
    advance: int
    flag: int
    settings: int
    def window_enabled(self) -> bool:
        """Whether the settings enable the receive window."""
        ...
    def window_word(self) -> int:
        """The word of the receive window at which a receive starts."""
        ...
    def destination_address(self) -> int:
        """The byte address of that window word: 0x50000 + 4 * window_word()."""
        ...
    def __eq__(self, arg0: PicDelayFields) -> bool:
        ...

class Placement:
    """Where a transfer landed."""
    def __init__(self, step: int = ..., start_cycle: int = ..., receive_cycles: List[int] = ...) -> None:
        ...
    step: int
    start_cycle: int
    receive_cycles: tuple
    """One receive cycle per receiver, in the transfer's order."""
    def __eq__(self, arg0: Placement) -> bool:
        ...

class Plan:
    """A point-to-point exchange: the sender's executable row and the receiver's relocatable row, 9 words each, as writable uint32 views."""
    def __init__(self, sender: Any, receiver: Any) -> None:
        ...
    sender: numpy.typing.NDArray[numpy.uint32]
    """The sender's row."""
    receiver: numpy.typing.NDArray[numpy.uint32]
    """The receiver's row; word 0 is the index of the word that takes the sending tile."""
    @property
    def sender_tile(self) -> Optional[int]:
        """The logical sender, when a planner made the plan; else None."""
        ...
    @property
    def receiver_tile(self) -> Optional[int]:
        """The logical receiver, when a planner made the plan; else None."""
        ...
    def __eq__(self, arg0: Any) -> bool:
        ...
    def _repr_svg_(self) -> Optional[str]:
        """The timeline as an SVG document, as the corvex tool draws it; None when it cannot be drawn."""
        ...

class PlanProgramBuilder:
    """Joins plan rows of one tile into one program in which every timed instruction keeps the cycle it has in its own row."""
    def __init__(self) -> None:
        ...
    def append_scheduled_row(self, row: Any) -> None:
        """Appends the body of a row; a refused row changes nothing."""
        ...
    def finish(self, horizon: int) -> numpy.typing.NDArray[numpy.uint32]:
        """Pads the program up to horizon, closes it and gives its words. The builder is used up unless finish is refused."""
        ...
    def reserve(self, words: int) -> None:
        """Makes room for a program of `words` words in all."""
        ...
    def words(self) -> numpy.typing.NDArray[numpy.uint32]:
        """A copy of the program so far, without its closing return word."""
        ...
    def event_cycles(self) -> int:
        """The cycles the program so far spans."""
        ...

class ProgramTimeline:
    """One program read back."""
    def __init__(self) -> None:
        ...
    events: List[TimelineEvent]
    """In cycle order, which is word order."""
    findings: List[TimelineFinding]
    """In word order."""
    end_cycle: int
    """The sum of every word's advance."""

class PutSpecialFields:
    """put_special_m: a register copied to a special register."""
    def __init__(self, special: int = ..., reg: int = ...) -> None:
        ...
    special: int
    reg: int
    def __eq__(self, arg0: PutSpecialFields) -> bool:
        ...

class ScheduleContext:
    """Names the field, timing value or program step that a Schedule error refers to."""
    branch_register: ClassVar[ScheduleContext]
    setzi_operand: ClassVar[ScheduleContext]
    put_source_register: ClassVar[ScheduleContext]
    ld32_operand: ClassVar[ScheduleContext]
    st32_operand: ClassVar[ScheduleContext]
    add_immediate_operand: ClassVar[ScheduleContext]
    add_register_operand: ClassVar[ScheduleContext]
    and_operand: ClassVar[ScheduleContext]
    brz_operand: ClassVar[ScheduleContext]
    call_operand: ClassVar[ScheduleContext]
    send_instruction_operand: ClassVar[ScheduleContext]
    zero_event_advance: ClassVar[ScheduleContext]
    delay_advance_overflow: ClassVar[ScheduleContext]
    pic_delay_advance_overflow: ClassVar[ScheduleContext]
    xpic_delay_advance_overflow: ClassVar[ScheduleContext]
    first_event_not_a_delay: ClassVar[ScheduleContext]
    plan_event_horizon_overflow: ClassVar[ScheduleContext]
    exchange_row_entry: ClassVar[ScheduleContext]
    exchange_row_return: ClassVar[ScheduleContext]
    exchange_row_no_timed_event: ClassVar[ScheduleContext]
    overlapping_exchange_roles: ClassVar[ScheduleContext]
    plan_horizon_precedes_events: ClassVar[ScheduleContext]
    plan_offset_entry: ClassVar[ScheduleContext]
    plan_offset_return: ClassVar[ScheduleContext]
    plan_offset_range: ClassVar[ScheduleContext]
    point_receiver_patch_index: ClassVar[ScheduleContext]
    sender_delay: ClassVar[ScheduleContext]
    multicast_start_cycle: ClassVar[ScheduleContext]
    multicast_receive_cycle: ClassVar[ScheduleContext]
    host_target_operation_return: ClassVar[ScheduleContext]
    local_host_operation_return: ClassVar[ScheduleContext]
    local_host_operation_prefix: ClassVar[ScheduleContext]
    name: str
    value: int
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: Any) -> bool:
        ...

class Scratch:
    """Tile memory a collective may use for intermediate data, at the same byte address on every tile."""
    def __init__(self, address: int = ..., bytes: int = ...) -> None:
        ...
    address: int
    bytes: int
    def __eq__(self, arg0: Scratch) -> bool:
        ...

class SendFields:
    """A send, or the send_off form that continues one."""
    def __init__(self, continuation: bool = ..., count: int = ..., direction: int = ..., word_address: int = ...) -> None:
        ...
    continuation: bool
    count: int
    direction: int
    word_address: int
    def byte_address(self) -> int:
        """The byte address of the first word sent."""
        ...
    def __eq__(self, arg0: SendFields) -> bool:
        ...

class SetziFields:
    """setzi_m: a register set to an immediate."""
    def __init__(self, reg: int = ..., immediate: int = ...) -> None:
        ...
    reg: int
    immediate: int
    def __eq__(self, arg0: SetziFields) -> bool:
        ...

class StepProgram:
    """A program of a step that was read."""
    def __init__(self) -> None:
        ...
    tile: int
    index: int
    events_end: int
    end_cycle: int

class StepSend:
    """A send of a step: its tile and its event."""
    def __init__(self) -> None:
        ...
    tile: int
    event: int

class StepTimeline:
    """A step read back, each receive linked to the send it picks up."""
    def __init__(self) -> None:
        ...
    programs: List[StepProgram]
    events: List[TimelineEvent]
    sends: List[StepSend]
    findings: List[PhaseFinding]
    def first_event(self, k: int) -> int:
        """The index in `events` of program k's first event."""
        ...
    def events_of(self, k: int) -> List[TimelineEvent]:
        """The sends and receives of program k."""
        ...
    def event_of(self, send: StepSend) -> TimelineEvent:
        """The event of a send."""
        ...

class TileMemory:
    """The memories of any number of tiles, kept sparsely: a word never written reads as None."""
    def __init__(self) -> None:
        ...
    @overload
    def write(self, tile: int, address: int, words: numpy.typing.ArrayLike) -> None:
        """Writes words at a byte address of a tile's memory."""
        ...
    @overload
    def write(self, block: MemoryBlock) -> None:
        """Writes a block."""
        ...
    def read(self, tile: int, address: int) -> Optional[int]:
        """The word at a byte address, or None when it was never written."""
        ...
    @overload
    def blocks(self) -> List[MemoryBlock]:
        """Every run of consecutive written words, by tile and then address."""
        ...
    @overload
    def blocks(self, tile: int) -> List[MemoryBlock]:
        """The runs of one tile, by address."""
        ...
    def tiles(self) -> List[int]:
        """The tiles with a written word, ascending."""
        ...
    def word_count(self) -> int:
        """The number of written words."""
        ...
    def __eq__(self, arg0: TileMemory) -> bool:
        ...

class TileProgram:
    """One tile's program in a step: its tile and its words, a read-only view into the step when the step gave it."""
    def __init__(self, tile: int, words: numpy.typing.ArrayLike) -> None:
        ...
    @property
    def tile(self) -> int:
        """The logical tile."""
        ...
    @property
    def words(self) -> numpy.typing.NDArray[numpy.uint32]:
        """The program the tile runs in the step."""
        ...
    def __eq__(self, arg0: Any) -> bool:
        ...
    def _repr_svg_(self) -> Optional[str]:
        """The timeline as an SVG document, as the corvex tool draws it; None when it cannot be drawn."""
        ...

class TileToHostProgram:
    """A tile program and the packet words stored at its packet address, as read-only uint32 arrays."""
    def __init__(self, instructions: numpy.typing.ArrayLike, packet_words: numpy.typing.ArrayLike) -> None:
        ...
    @property
    def instructions(self) -> numpy.typing.NDArray[numpy.uint32]:
        """The program's words, closed by RETURN_WORD."""
        ...
    @property
    def packet_words(self) -> numpy.typing.NDArray[numpy.uint32]:
        """The words its sends read from the packet address on."""
        ...
    def __eq__(self, arg0: TileToHostProgram) -> bool:
        ...

class TimelineEvent:
    """One event of a program: the words it takes and the cycles it covers."""
    def __init__(self) -> None:
        ...
    kind: EventKind
    sender: int
    sender_physical: int
    word: int
    last_word: int
    second_word: int
    count: int
    address: int
    link: int
    start: int
    end: int
    def __eq__(self, arg0: TimelineEvent) -> bool:
        ...

class TimelineFinding:
    """Something wrong with a program's words."""
    def __init__(self) -> None:
        ...
    word: int
    message: str
    def __eq__(self, arg0: TimelineFinding) -> bool:
        ...

class TimelineReader:
    """Reads programs on one chip, keeping the tile tables and a memo of decoded words between reads."""
    def __init__(self, topology: Topology) -> None:
        ...
    def read_program(self, words: numpy.typing.ArrayLike) -> ProgramTimeline:
        """Reads one program."""
        ...
    def read_step(self, step: PhaseStep, step_index: int = ...) -> StepTimeline:
        """Reads every program of a step and links the receives."""
        ...

class Topology:
    """The table from logical to physical tile numbers, and the planners that use it. Only read once built, so threads may share one."""
    @staticmethod
    def c600() -> Topology:
        """The table of the 1472-tile chip."""
        ...
    def tile_count(self) -> int:
        """The number of logical tiles."""
        ...
    def physical(self, logical: int) -> int:
        """The physical number of a logical tile."""
        ...
    def point_to_point(self, sender_logical: int, receiver_logical: int, count: int) -> Plan:
        """Plans a transfer of count words (1 to 4148) from one tile to another."""
        ...
    def multicast(self, sender_logical: int, receiver_logical: numpy.typing.ArrayLike, count: int, schedule_offset: int) -> MulticastPlan:
        """Plans one send of count words that every listed receiver picks up, starting schedule_offset cycles after the earliest possible start."""
        ...

class Transfer:
    """One transfer of a phase: count words from the sender's source_address to every receiver's destination_address. Tiles are logical."""
    def __init__(self, sender: int = ..., receivers: List[int] = ..., count: int = ..., source_address: int = ..., destination_address: int = ..., depends_on: List[int] = ...) -> None:
        ...
    sender: int
    count: int
    source_address: int
    destination_address: int
    receivers: tuple
    """The receiving tiles."""
    depends_on: tuple
    """Indices of the transfers whose data it sends."""
    def __eq__(self, arg0: Transfer) -> bool:
        ...

class XpicDelayFields:
    """An XPIC delay, which also selects the tile received from."""
    def __init__(self, advance: int = ..., flag: int = ..., source_physical: int = ...) -> None:
        ...
    advance: int
    flag: int
    source_physical: int
    def cycles_to_receive(self) -> int:
        """Cycles from the word's start to its last cycle."""
        ...
    def __eq__(self, arg0: XpicDelayFields) -> bool:
        ...

def algorithm_named(name: str) -> Optional[Algorithm]:
    """The algorithm named `name` ('automatic', 'direct', ...), or None."""
    ...

def append_local_host_completion(instructions: numpy.typing.ArrayLike) -> numpy.typing.NDArray[numpy.uint32]:
    """The instructions followed by the local completion, as a new array."""
    ...

def assemble(text: str, check: ListingCheck = ...) -> numpy.typing.NDArray[numpy.uint32]:
    """Assembles text as format() and format_listing() print it; refuses the whole text at its first bad line."""
    ...

def assemble_host_command_read_program(packet_address: int, destination_address: int, host_offset: int) -> TileToHostProgram:
    """A program for tile 0 that reads the word at host_offset and sends it."""
    ...

def assemble_host_to_tile_target_program(physical_tile: int, tile_address: int, host_offset: int, bytes: int, packet_address: int) -> TileToHostProgram:
    """The target tile's program that pulls a byte range from host memory."""
    ...

def assemble_host_xreq_program(target_physical_tile: int, packet_address: int) -> TileToHostProgram:
    """The xreq tile's program: one send of the bitmap packet that names the target."""
    ...

def assemble_tile_to_host_target_program(physical_tile: int, tile_address: int, host_offset: int, bytes: int, packet_address: int, command_address: int) -> TileToHostProgram:
    """The target tile's program that sends a byte range of its memory to the host."""
    ...

def br_m(reg: int) -> int:
    """encode_br_m without its test."""
    ...

def c600_logical_to_physical(logical: int) -> int:
    """The physical number of a logical tile of the 1472-tile chip."""
    ...

def collective_lower_bound(topology: Topology, request: CollectiveRequest) -> int:
    """The least number of cycles in which any program can run the request (0 when refused)."""
    ...

def collective_named(name: str) -> Optional[Collective]:
    """The collective named `name` ('broadcast', 'all_gather', ...), or None."""
    ...

def compile_collective(topology: Topology, request: CollectiveRequest) -> CollectiveProgram:
    """Compiles the request, keeping the fastest plan; every plan is among the candidates. Runs without the GIL."""
    ...

def compile_collective_plan(topology: Topology, request: CollectiveRequest, plan: CollectivePlan) -> CollectiveProgram:
    """Compiles one plan of the request. Runs without the GIL."""
    ...

def compile_phase(topology: Topology, transfers: List[Transfer], options: PhaseOptions = ...) -> ExchangePhase:
    """Compiles a phase; raises Refused for the first refused transfer. Runs without the GIL."""
    ...

def context_explanation(context: ScheduleContext) -> str:
    """The sentence that explains a context."""
    ...

def context_text(context: ScheduleContext) -> str:
    """The fixed text of a context, as a Schedule error shows it."""
    ...

def decode(word: int) -> Instruction:
    """Decodes any word; never refuses."""
    ...

def delay(cycles: int) -> int:
    """A plain delay advancing cycles + 1."""
    ...

def delay_pic(a: int, b: int, c: int) -> int:
    """A PIC delay: a is the advance less one; b and c are settings."""
    ...

def delay_xpic(a: int, b: int, c: int) -> int:
    """An XPIC delay: a is the advance less one; b and c are settings."""
    ...

def direction(source: int, destination: int) -> int:
    """The send direction: 1 when the displacement is positive, else 2."""
    ...

@overload
def emulate(topology: Topology, steps: List[PhaseStep], initial: TileMemory) -> Emulation:
    """Runs the steps one after the other on `initial`. Runs without the GIL."""
    ...
@overload
def emulate(topology: Topology, phases: List[ExchangePhase], initial: TileMemory) -> Emulation:
    """Runs the phases one after the other, each step by step. Runs without the GIL."""
    ...

def encode(instruction: Instruction) -> int:
    """Encodes through the validating encoders."""
    ...

def encode_add_m_immediate(destination: int, source: int, immediate: int) -> int:
    """destination = source + immediate, the immediate within -32768..32767."""
    ...

def encode_and_m_immediate(destination: int, source: int, immediate: int) -> int:
    """destination = source AND immediate, the immediate within 12 bits."""
    ...

def encode_br_m(reg: int) -> int:
    """A branch to the address held in register `reg` (0 to 15)."""
    ...

def encode_brz_m_immediate(reg: int, target_address: int) -> int:
    """Branches to target_address when register `reg` is zero."""
    ...

def encode_call_m_immediate(return_register: int, target_address: int) -> int:
    """A call of target_address."""
    ...

def encode_ld32_m_immediate(destination: int, base: int, delta: int, word_offset: int) -> int:
    """A 32-bit load through a base and a delta register with a 12-bit word offset."""
    ...

def encode_put_special_m(special: int, reg: int) -> int:
    """Copies register `reg` into special register `special`."""
    ...

def encode_send(count_minus_one: int, direction: int, base_word: int) -> int:
    """Sends count_minus_one + 1 words from word address base_word in the given direction."""
    ...

def encode_setzi_m(reg: int, immediate: int) -> int:
    """Sets register `reg` to a 20-bit immediate, zero-extended."""
    ...

def encode_st32_m_immediate(source: int, base: int, delta: int, word_offset: int) -> int:
    """A 32-bit store through a base and a delta register with a 12-bit word offset."""
    ...

@overload
def explain(error: ExchangeError) -> str:
    """The error in words for a person: 'count 5000 is outside 1 to 4148', ..."""
    ...
@overload
def explain(error: ExchangeError, transfer: Transfer) -> str:
    """An error of one transfer in words that name what is at fault."""
    ...
@overload
def explain(error: PhaseError, transfers: List[Transfer]) -> str:
    """'transfer 3: ' and the explanation of the refused transfer's error."""
    ...

def finalize_point_receiver(row: Any, source_physical: int) -> numpy.typing.NDArray[numpy.uint32]:
    """The executable form of a relocatable receiver row, as a new row."""
    ...

@overload
def format(word: int) -> str:
    """One line in the style of llvm-mc: `send 1, 3, 0x14079 <2 words from 0x501e4>`."""
    ...
@overload
def format(instruction: Instruction) -> str:
    """The line of format(word) for an instruction already decoded."""
    ...

@overload
def format_listing(words: numpy.typing.ArrayLike) -> str:
    """One line per word with its index, hex word, cycle, text and comment."""
    ...
@overload
def format_listing(plan: Plan) -> str:
    """The listing of a point-to-point plan's rows: the sender row, then the receiver row."""
    ...
@overload
def format_listing(plan: MulticastPlan) -> str:
    """The listing of a multicast plan's rows: the sender row, then each receiver row."""
    ...
@overload
def format_listing(program: TileToHostProgram) -> str:
    """The listing of a host program: its instructions, then its packet words as data."""
    ...

def host_address_length(host_offset: int, bytes: int, size: HostPacketSize) -> int:
    """Bits 30-0 of word1: the host address in the class's units and the length."""
    ...

def host_hierarchy(target_physical_tile: int) -> HostHierarchy:
    """The xreq tile of a target: the target with bit 1 and every bit above bit 5 cleared."""
    ...

def host_mux_for_tile(physical_tile: int) -> int:
    """0x600 + (tile & 0x3D): the host multiplexer of a tile."""
    ...

def host_packet_size(host_offset: int, bytes: int) -> HostPacketSize:
    """The size class that carries `bytes` from `host_offset`."""
    ...

def host_route_word0(physical_tile: int) -> int:
    """Routing bits of word0."""
    ...

def host_route_word1(physical_tile: int) -> int:
    """Routing bit of word1."""
    ...

def host_to_tile_packet(physical_tile: int, tile_address: int, host_offset: int, bytes: int) -> HostPacketHeader:
    """The header of a packet from host memory to a 32-byte slot of the tile window."""
    ...

def instruction_advance(instruction: int) -> int:
    """Cycles by which the word advances the event timeline; 0 for an untimed word."""
    ...

def issue_name(issue: EmulationIssue) -> str:
    """The name of an issue, for example 'read_before_write'."""
    ...

def kind_name(kind: ExchangeError.Kind) -> str:
    """The name of a kind as the debug text writes it: 'Tile', 'Schedule', ..."""
    ...

def mnemonic(kind: InstructionKind) -> str:
    """The canonical mnemonic of a kind ('.word' for the raw word)."""
    ...

def normalize_sender_instruction(row: Any) -> Optional[Tuple[int, int]]:
    """Clears the address field of the first send word in place; gives its index and previous value, or None when there is no send word."""
    ...

def offset_plan(row: Any, cycles: int) -> None:
    """Delays every event of the row by cycles (0 to 524288), in place."""
    ...

def operand(instruction: Instruction, name: str) -> Optional[int]:
    """The value of the named operand, or None when the kind has no operand of that name."""
    ...

def operand_names(kind: InstructionKind) -> List[str]:
    """The names of a kind's operands: its encoder's parameter names."""
    ...

def patch_receiver_address(row: Any, byte_address: int) -> None:
    """Points the row's first PIC delay at byte_address (0x50000-0x57FFC), in place."""
    ...

def patch_sender_address(row: Any, byte_address: int) -> None:
    """Writes the word address of byte_address into the row's first send, in place."""
    ...

def plan_collective(topology: Topology, request: CollectiveRequest) -> List[CollectivePlan]:
    """Checks a request and lays out its candidate plans. Runs without the GIL."""
    ...

def plan_event_cycles(row: numpy.typing.ArrayLike) -> int:
    """The event horizon of a sequence: the sum of its words' advances."""
    ...

def plan_host_to_tile(physical_tile: int, tile_address: int, host_offset: int, bytes: int) -> List[HostTransferChunk]:
    """Host-to-tile chunks of up to 1024 bytes."""
    ...

def plan_host_transfer(tile_address: int, host_offset: int, bytes: int, long_max_bytes: int, packet: Callable[..., Any]) -> List[HostTransferChunk]:
    """Cuts a transfer into packet chunks, asking packet(tile_address, host_offset, count) for each chunk's HostPacketHeader."""
    ...

def plan_tile_to_host(physical_tile: int, tile_address: int, host_offset: int, bytes: int) -> List[HostTransferChunk]:
    """Tile-to-host chunks of up to TILE_TO_HOST_MAX_BYTES."""
    ...

def put_special_from_m8(special: int) -> int:
    """The put-special word whose source register is 8."""
    ...

def read_program(topology: Topology, words: numpy.typing.ArrayLike) -> ProgramTimeline:
    """Reads one program with a reader of its own."""
    ...

def read_step(topology: Topology, step: PhaseStep, step_index: int = ...) -> StepTimeline:
    """Reads a step with a reader of its own. Runs without the GIL."""
    ...

def route_displacement(source: int, destination: int) -> int:
    """Signed distance from the source's multiplexer to the destination's slot."""
    ...

def send_off(count_minus_one: int, direction: int, base_word: int) -> int:
    """The send_off form, operands cut to their fields."""
    ...

def set_instruction_advance(instruction: int, advance: int) -> int:
    """The delay word with its advance rewritten (Python integers do not change in place)."""
    ...

def setzi_m(reg: int, immediate: int) -> int:
    """encode_setzi_m without its tests."""
    ...

def tile_to_host_packet(physical_tile: int, host_offset: int, bytes: int) -> HostPacketHeader:
    """The header of a packet from the tile to host memory."""
    ...

def tile_to_host_target_instructions(chunks: List[HostTransferChunk], packet_address: int, close_address: int) -> numpy.typing.NDArray[numpy.uint32]:
    """The instructions of assemble_tile_to_host_target_program for given chunks."""
    ...

def time_to_mux(source: int, destination: int) -> int:
    """Cycles from the sender issuing a send to the data reaching the destination's multiplexer."""
    ...

def validate_count(count: int) -> None:
    """Returns for 1 <= count <= 4148; otherwise raises Refused (Count)."""
    ...

def validate_host_tile(physical_tile: int) -> None:
    """Returns for tiles 0 to 4095; otherwise raises Refused (HostPacket)."""
    ...

def verify_phase(topology: Topology, transfers: List[Transfer], phase: ExchangePhase) -> List[PhaseFinding]:
    """Checks a phase against its transfers by reading only its programs' words; an empty list means verified. Runs without the GIL."""
    ...

def wrap_combined_host_operation(physical_tile: int, operation: numpy.typing.ArrayLike, xreq_packet_address: int) -> numpy.typing.NDArray[numpy.uint32]:
    """A tile that is its own xreq tile: the xreq send after the body's first two words."""
    ...

def wrap_host_operation(physical_tile: int, operation: numpy.typing.ArrayLike, entry_sync: int) -> numpy.typing.NDArray[numpy.uint32]:
    """Frames an operation that ends with RETURN_WORD with the given entry sync."""
    ...

def wrap_host_target_operation(physical_tile: int, operation: numpy.typing.ArrayLike) -> numpy.typing.NDArray[numpy.uint32]:
    """The target tile's framing: entry sync SYNC_ALL_INSTRUCTION."""
    ...

def wrap_host_xreq_operation(physical_tile: int, operation: numpy.typing.ArrayLike) -> numpy.typing.NDArray[numpy.uint32]:
    """The xreq tile's framing: entry sync SYNC_HOST_INSTRUCTION."""
    ...

def zero_byte_read_packet(physical_tile: int, dummy_tile_address: int) -> HostPacketHeader:
    """A Short host-to-tile header that moves no data."""
    ...

class Refused(ValueError):
    """An operation refused its input. A ValueError whose message explains the refusal in words.

    Attributes:
      kind     the ExchangeError's kind: 'Tile', 'DuplicateTile', 'Count', 'ReceiverSet',
               'Schedule', 'Address' or 'HostPacket'; None when no ExchangeError was refused
               (an assembly text, a phase's dependency)
      payload  the number of Tile, Count and Address, the context text of Schedule, else None
      debug    the debug text, such as 'Count(0)' or 'transfer 3: Count(0)'
      error    the refused value: an ExchangeError, a PhaseError, an AssemblyError or a
               CollectiveError
      transfer, reason, prerequisite
               for a phase: the refused transfer's index, why ('transfer', 'dependency_range',
               'dependency_sender', 'dependency_cycle', 'internal') and, for a dependency
               fault, the transfer it names; None otherwise
    """
    kind: Optional[str]
    payload: Optional[Any]
    debug: str
    error: Any
    transfer: int
    reason: str
    prerequisite: int
