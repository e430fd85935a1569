"""A data set as a dask DataFrame, read in parallel by partitions.

``read(path, name, rows_per_partition=N)`` splits the observations of the
data set into ranges of N observation numbers.  Each partition opens the data
set on its own, wherever it runs, reads the first observation of its range by
number and goes forwards to the end of the range, passing over deleted
observations; so workers that see the same file system read one large data
set in parallel.  The columns asked for, as ``columns=`` or by selecting
columns of the result, are the only ones a partition reads.

Each partition has its own RangeIndex from 0, as dask's CSV reader gives;
``compute().reset_index(drop=True)`` equals ``Library(path).read(name)``.
"""

import dask.dataframe as dd
from dask.dataframe.io.utils import DataFrameIOFunction

from . import _core
from ._library import Library, frame_of


def _meta(library, name, columns):
    """The empty frame of the columns asked for, as a partition gives them:
    the extension's reader resolves the names (or refuses one that the data
    set does not have, ColumnNotFound) and reads no observation."""
    reader = library._reader(name, columns, False)
    try:
        return frame_of(*reader.read(0))
    finally:
        reader.close()


class _PartitionReader(DataFrameIOFunction):
    """Reads one range of observation numbers of a data set."""

    def __init__(self, path, name, columns, meta):
        self.path = path
        self.name = name
        self._columns = columns
        self._meta = meta

    @property
    def columns(self):
        return self._columns

    def project_columns(self, columns):
        columns = list(columns)
        if columns == self._columns:
            return self
        return _PartitionReader(self.path, self.name, columns, self._meta[columns])

    def __call__(self, bounds):
        first, last = bounds
        reader = _core.Reader(self.path, self.name, self._columns, False, first, last)
        try:
            frame = frame_of(*reader.read(-1))
        finally:
            reader.close()
        return frame


def read(path, name, rows_per_partition=1_000_000, columns=None):
    """The data set ``name`` of the library at ``path`` as a dask DataFrame of
    partitions of at most ``rows_per_partition`` observations (fewer where
    observations are deleted).  ``columns``: the variables to read, in that
    order (compared without case); all when None."""
    if rows_per_partition < 1:
        raise ValueError("rows_per_partition must be at least 1")
    library = Library(path)
    info = library.describe(name)
    meta = _meta(library, info.name, columns)
    count = info.observations
    bounds = [(first, min(first + rows_per_partition - 1, count))
              for first in range(1, count + 1, rows_per_partition)] or [(1, 0)]
    reader = _PartitionReader(library.path, info.name, list(meta.columns), meta)
    return dd.from_map(reader, bounds, meta=meta, enforce_metadata=False,
                       label="read-zuvio602-" + info.name)
