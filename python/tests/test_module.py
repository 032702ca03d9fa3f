"""What Python adds to the library: refusals as corvex.Refused, words through NumPy arrays (views
where the library owns them, checked conversions where Python gives them), and phases compiled,
verified and run from Python."""

import numpy as np
import pytest

import corvex
from patterns import SOURCE, WINDOW, halo


# ---- Refusals ---------------------------------------------------------------------------------

REFUSALS = [
    # call, kind, payload, debug, words of the message
    (lambda c: c.point_to_point(0, 1472, 3), "Tile", 1472, "Tile(1472)", "not on the chip"),
    (lambda c: c.point_to_point(0, 1, 0), "Count", 0, "Count(0)", "count 0"),
    (lambda c: c.multicast(0, [1, 1], 3, 0), "ReceiverSet", None, "ReceiverSet", "repeats a tile"),
    (lambda c: corvex.encode_br_m(16), "Schedule", "branch register", 'Schedule("branch register")', "register"),
    (lambda c: corvex.host_packet_size(2, 64), "HostPacket", None, "HostPacket", "host packet"),
    (
        lambda c: corvex.compile_phase(c, [corvex.Transfer(0, [1], 0, SOURCE, WINDOW)]),
        "Count",
        0,
        "transfer 0: Count(0)",
        "transfer 0",
    ),
    (lambda c: corvex.assemble("send 1, 3"), None, None, None, "1:10: expected ','"),
]


@pytest.mark.parametrize("call, kind, payload, debug, words", REFUSALS)
def test_a_refusal_raises_refused_with_the_error(topology, call, kind, payload, debug, words):
    with pytest.raises(corvex.Refused) as raised:
        call(topology)
    refusal = raised.value
    assert isinstance(refusal, ValueError)
    assert words in str(refusal)
    if kind is not None:
        assert (refusal.kind, refusal.payload, refusal.debug) == (kind, payload, debug)
        # The message is the explanation in words, not the debug text.
        assert str(refusal) != refusal.debug
    assert refusal.error is not None


def test_a_phase_refusal_names_the_transfer_and_reason(topology):
    transfers = [corvex.Transfer(0, [1], 4, SOURCE, WINDOW, [7])]
    with pytest.raises(corvex.Refused) as raised:
        corvex.compile_phase(topology, transfers)
    assert (raised.value.transfer, raised.value.reason, raised.value.prerequisite) == (0, "dependency_range", 7)
    assert raised.value.kind is None


# ---- Words through NumPy ---------------------------------------------------------------------


def test_plan_rows_are_writable_views_that_in_place_patches_change(topology):
    plan = topology.point_to_point(0, 1286, 3)
    row = plan.sender
    assert (row.dtype, row.shape, row.flags.writeable) == (np.uint32, (9,), True)
    corvex.patch_sender_address(row, 0x52040)
    assert plan.sender[2] == row[2] != topology.point_to_point(0, 1286, 3).sender[2]
    # A refused patch leaves the row as it was.
    before = row.copy()
    with pytest.raises(corvex.Refused):
        corvex.patch_sender_address(row, 0x52042)
    np.testing.assert_array_equal(row, before)
    # The view keeps its plan alive.
    del plan
    assert row[2] == before[2]


@pytest.mark.parametrize(
    "rewrite, error",
    [
        (lambda r: corvex.patch_sender_address(list(r), 0x52040), TypeError),  # a copy would lose it
        (lambda r: corvex.patch_sender_address(r.astype(np.int64), 0x52040), TypeError),
        (lambda r: corvex.patch_sender_address(r[:8], 0x52040), TypeError),  # not a row
        (lambda r: corvex.patch_sender_address(np.repeat(r, 2)[::2], 0x52040), TypeError),
        (lambda r: corvex.offset_plan(np.frombuffer(r.tobytes(), np.uint32), 5), (TypeError, ValueError)),
    ],
)
def test_in_place_operations_refuse_what_they_cannot_change(topology, rewrite, error):
    with pytest.raises(error):
        rewrite(topology.point_to_point(0, 1286, 3).sender)


@pytest.mark.parametrize(
    "words",
    [
        [0x41800003, 0x40A00086, 0x78400001, 0x43A00000],
        np.array([0x41800003, 0x40A00086, 0x78400001, 0x43A00000], dtype=np.uint32),
        np.array([0x41800003, 0x40A00086, 0x78400001, 0x43A00000], dtype=np.int64),
        (0x41800003, 0x40A00086, 0x78400001, 0x43A00000),
    ],
    ids=["list", "uint32", "int64", "tuple"],
)
def test_words_in_any_integer_sequence_round_trip_through_a_listing(words):
    listing = corvex.format_listing(words)
    back = corvex.assemble(listing)
    assert back.dtype == np.uint32
    np.testing.assert_array_equal(back, np.asarray(words, dtype=np.uint32))
    np.testing.assert_array_equal([corvex.encode(corvex.decode(w)) for w in back], back)


@pytest.mark.parametrize("words", [[2**32], [-1], [1.5], ["x"], np.array([1.0])])
def test_words_that_are_no_32_bit_words_are_refused(words):
    with pytest.raises((ValueError, TypeError)):
        corvex.format_listing(words)


def test_a_plan_round_trips_through_its_rows(topology):
    plan = topology.multicast(0, [274, 1286], 3, 0)
    copy = corvex.MulticastPlan(plan.sender.tolist(), [r for r in plan.receivers])
    assert copy == plan
    assert plan.receivers.shape == (2, 9)
    assert corvex.Plan(np.zeros(9, np.uint32), [0] * 9) == corvex.Plan([0] * 9, [0] * 9)
    with pytest.raises((ValueError, TypeError)):
        corvex.Plan([0] * 8, [0] * 9)


# ---- Phases ---------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def halo_phase(topology):
    transfers = halo()
    return transfers, corvex.compile_phase(topology, transfers)


def test_a_phase_compiled_from_python_verifies_and_shares_its_words(topology, halo_phase):
    transfers, phase = halo_phase
    assert corvex.verify_phase(topology, transfers, phase) == []
    step = phase.steps[0]
    assert not step.words.flags.writeable
    program = step.find(5)
    assert program.tile == 5 and np.shares_memory(program.words, step.words)
    assert step.find(5000) is None
    # Another transfer list does not match the programs.
    assert corvex.verify_phase(topology, transfers[1:], phase) != []


def test_a_phase_run_from_python_delivers_every_word(topology, halo_phase):
    transfers, phase = halo_phase
    memory = corvex.TileMemory()
    for t in transfers:
        memory.write(t.sender, t.source_address, np.arange(t.count, dtype=np.uint32) + (t.sender << 16))
    emulation = corvex.emulate(topology, [phase], memory)
    assert emulation.findings == []
    for t in transfers[:: len(transfers) // 64]:
        got = [emulation.memory.read(t.receivers[0], t.destination_address + 4 * i) for i in (0, t.count - 1)]
        assert got == [t.sender << 16, (t.sender << 16) + t.count - 1]
