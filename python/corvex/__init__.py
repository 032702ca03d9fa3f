"""corvex: exchange and host-transfer code generation for a 1472-tile processor.

Plans, programs and phases as NumPy uint32 words; refusals raise corvex.Refused (a ValueError).
"""

from corvex import _corvex
from corvex._corvex import *  # noqa: F401,F403

__all__ = [name for name in dir(_corvex) if not name.startswith("_")]

# The names are the package's own: corvex.Plan, not corvex._corvex.Plan.
for _name in __all__:
    try:
        getattr(_corvex, _name).__module__ = __name__
    except (AttributeError, TypeError):
        pass  # constants
del _name
