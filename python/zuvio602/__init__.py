"""zuvio602: libraries of data sets as pandas DataFrames and numpy arrays.

A library is a directory; each data set in it is one member file.  Open one
with :class:`Library` and read, write, describe, rename or remove its data
sets; ``zuvio602.dask.read`` reads one data set as a dask DataFrame whose
partitions each open the data set on their own.

The package drives the engine library ``libzuvio602.so`` through its engine
vector, with the project's host kit; it loads the engine that lies beside
the package's extension, or the one that the environment variable
``ZUV_ENGINE`` names.
"""

import os as _os

from . import _core
from .errors import (
    BadColumn,
    BadLabel,
    BadName,
    ColumnNotFound,
    DamagedMember,
    Error,
    LibraryNotFound,
    MemberExists,
    MemberInUse,
    MemberNotFound,
    TooWide,
)
from ._library import DataSetInfo, Format, Library, VariableInfo

__all__ = [
    "Library",
    "DataSetInfo",
    "VariableInfo",
    "Format",
    "Error",
    "LibraryNotFound",
    "MemberNotFound",
    "MemberExists",
    "MemberInUse",
    "BadName",
    "BadLabel",
    "TooWide",
    "BadColumn",
    "ColumnNotFound",
    "DamagedMember",
]

_core.set_engine_path(
    _os.environ.get("ZUV_ENGINE")
    or _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "libzuvio602.so")
)


def __getattr__(name):
    # zuvio602.dask imports dask, which takes a while: only when asked for.
    if name == "dask":
        from . import dask as module

        return module
    raise AttributeError(f"module 'zuvio602' has no attribute '{name}'")
