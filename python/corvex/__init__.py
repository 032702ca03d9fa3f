"""corvex: exchange and host-transfer code generation for a 1472-tile processor.

Plans, programs and phases as NumPy uint32 words; refusals raise corvex.Refused (a ValueError).
"""

import sys as _sys

from corvex import _corvex
from corvex._corvex import *  # noqa: F401,F403
from corvex._corvex import diagnostics

__all__ = [name for name in dir(_corvex) if not name.startswith("_")]

# `import corvex.diagnostics` finds the submodule of the extension.
_sys.modules[__name__ + ".diagnostics"] = diagnostics
diagnostics.__name__ = __name__ + ".diagnostics"


def _own_names(module, name):
    """Names the classes and functions after the package (corvex.Plan, not corvex._corvex.Plan)."""
    for attribute in dir(module):
        if not attribute.startswith("_"):
            try:
                getattr(module, attribute).__module__ = name
            except (AttributeError, TypeError):
                pass  # constants


_own_names(_corvex, __name__)
_own_names(diagnostics, diagnostics.__name__)
