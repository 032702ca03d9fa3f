"""Structured diagnostics: the planners emit one debug event per plan, target 'corvex'. Install a subscriber (an object with levels() and on_event(event)) to receive them."""

from typing import Any, ClassVar, Dict, List, Optional, Tuple, Union

# Written by python/tests/stubgen.py from the module's signatures and docstrings.


class Event:
    """One event: its level, target and named fields."""
    @property
    def level(self) -> Level:
        ...
    @property
    def target(self) -> str:
        ...
    @property
    def fields(self) -> List[Tuple[str, Union[int, int, str]]]:
        """(name, value) pairs, the message first; values are int or str."""
        ...
    def message(self) -> str:
        """The text of the message field."""
        ...

class Level:
    """How much an event matters, from the least to the most."""
    trace: ClassVar[Level]
    debug: ClassVar[Level]
    info: ClassVar[Level]
    warn: ClassVar[Level]
    error: ClassVar[Level]
    name: str
    value: int
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: Any) -> bool:
        ...

class LevelSet:
    """A set of levels."""
    def __init__(self, levels: List[Level] = ...) -> None:
        """The levels listed."""
        ...
    @staticmethod
    def at_least(lowest: Level) -> LevelSet:
        """Every level from `lowest` up to error."""
        ...
    def contains(self, level: Level) -> bool:
        """Whether the set holds `level`."""
        ...
    def bits(self) -> int:
        """The set as bits: bit n stands for level value n."""
        ...

class ScopedSubscriber:
    """Installs a subscriber until the `with` block ends (or the object is dropped), then the one it replaced again."""
    def __init__(self, subscriber: Any) -> None:
        ...
    def __enter__(self) -> Any:
        ...
    def __exit__(self, *args) -> None:
        ...

def level_enabled(level: Level) -> bool:
    """Whether an event of this level would reach a subscriber."""
    ...

def level_name(level: Level) -> str:
    """The level's name: 'trace', 'debug', 'info', 'warn' or 'error'."""
    ...

def set_subscriber(subscriber: Any) -> Any:
    """Installs a subscriber process-wide (None removes it) and returns the Python subscriber it replaces, or None. The subscriber's levels() is asked once, now."""
    ...
