"""zuvio602: libraries of data sets as pandas DataFrames and numpy arrays.

A library is a directory; each data set in it is one member file.  Open one
with :class:`Library` and read, write, describe, rename, remove or check its
data sets, or use the one-line forms :func:`read` and :func:`write`;
``zuvio602.dask.read`` reads one data set as a dask DataFrame whose
partitions each open the data set on their own.

The package drives the engine library ``libzuvio602.so`` through its engine
vector, with the project's host kit; it loads the engine that lies beside
the package's extension, or the one that the environment variable
``ZUV_ENGINE`` names.
"""

import importlib as _importlib
import os as _os
from typing import Any as _Any

import pandas as _pd

from . import _core
from ._version import __version__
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
    TooLong,
    TooWide,
)
from ._library import Chunks, DataSetInfo, Finding, Format, Library, VariableInfo
from ._library import PathLike as _PathLike

__all__ = [
    "__version__",
    "read",
    "write",
    "Library",
    "Chunks",
    "DataSetInfo",
    "VariableInfo",
    "Format",
    "Finding",
    "Error",
    "LibraryNotFound",
    "MemberNotFound",
    "MemberExists",
    "MemberInUse",
    "BadName",
    "BadLabel",
    "TooWide",
    "TooLong",
    "BadColumn",
    "ColumnNotFound",
    "DamagedMember",
]

_core.set_engine_path(
    _os.environ.get("ZUV_ENGINE")
    or _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "libzuvio602.so")
)


def read(directory: _PathLike, name: str, **options: _Any) -> _pd.DataFrame:
    """``Library(directory).read(name, **options)``: the data set as a
    DataFrame; the options are those of :meth:`Library.read`."""
    return Library(directory).read(name, **options)


def write(directory: _PathLike, name: str, frame: _Any, **options: _Any) -> None:
    """``Library(directory).write(name, frame, **options)``: writes the frame
    as a data set; the options are those of :meth:`Library.write`."""
    Library(directory).write(name, frame, **options)


def __getattr__(name: str) -> _Any:
    # zuvio602.dask imports dask, which takes a while: only when asked for.
    # import_module, not "from . import dask": that form looks the attribute
    # up first and would call this function again.
    if name == "dask":
        return _importlib.import_module(".dask", __name__)
    raise AttributeError(f"module 'zuvio602' has no attribute '{name}'")
