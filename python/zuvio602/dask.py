"""A data set as a dask DataFrame, read in parallel by partitions.

``read(path, name, rows_per_partition=N)`` splits the observations of the
data set into ranges of N observation numbers.  Each partition opens the data
set on its own, wherever it runs, reads the first observation of its range by
number and goes forwards to the end of the range, passing over deleted
observations; so workers that see the same file system read one large data
set in parallel.  The columns asked for, as ``columns=`` or by selecting
columns of the result, are the only ones a partition reads.

Each partition has its own RangeIndex from 0, as dask's CSV reader gives;
``compute().reset_index(drop=True)`` equals ``Library(path).read(name)``
with the same options.

Every worker needs the package installed for its own interpreter and the
library at the same path (or at the one ``worker_path=`` gives); one that
lacks either fails with a sentence that names the worker (docs/python.md,
"Running on a cluster").
"""

from typing import Dict, List, Optional, Tuple

import cloudpickle
import dask.dataframe as dd
import numpy as np

from . import _worker
from ._library import Columns, Library, PathLike, partition_typing, row_range

# Sent to the workers by value: see _worker.
cloudpickle.register_pickle_by_value(_worker)


def _meta(library: Library, name: str, columns: Columns, options: Dict[str, str]):
    """The empty frame of the columns asked for, as a partition gives them:
    the extension's reader resolves the names or labels (or refuses one that
    the data set does not have, ColumnNotFound) and reads no observation."""
    reader = library._reader(name, columns, False)
    try:
        return partition_typing(options).frame(reader.variables, *reader.read(0))
    finally:
        reader.close()


def _end_of_rows(library: Library, name: str, first: int, nrows: int) -> int:
    """The number of the observation where nrows live observations from
    first end (or the last one): the deleted marks are read, no values."""
    reader = library._reader(name, [], True, first)
    passed, live = first - 1, 0
    try:
        while live < nrows:
            _, _, rows, deleted = reader.read(1_000_000)
            if rows == 0:
                break
            counted = live + np.cumsum(~deleted)
            if counted[-1] >= nrows:
                return passed + int(np.searchsorted(counted, nrows)) + 1
            live, passed = int(counted[-1]), passed + rows
    finally:
        reader.close()
    return passed


def _bounds(library: Library, name: str, observations: int, deleted: int, rows_per_partition: int,
            nrows: Optional[int], skiprows: int) -> List[Tuple[int, int]]:
    first, count = row_range(nrows, skiprows)
    last = observations
    if count >= 0:
        last = min(observations, first - 1 + count) if deleted == 0 else (
            _end_of_rows(library, name, first, count) if count > 0 else first - 1)
    # An empty range ends before it starts; (1, 0) would mean the whole set.
    return [(start, min(start + rows_per_partition - 1, last))
            for start in range(first, last + 1, rows_per_partition)] or [(observations + 1, observations)]


def read(
    path: PathLike,
    name: str,
    rows_per_partition: int = 1_000_000,
    columns: Columns = None,
    *,
    nrows: Optional[int] = None,
    skiprows: int = 0,
    blank: str = "na",
    header: str = "names",
    worker_path: Optional[PathLike] = None,
) -> dd.DataFrame:
    """The data set ``name`` of the library at ``path`` as a dask DataFrame of
    partitions of at most ``rows_per_partition`` observations (fewer where
    observations are deleted).

    ``columns``: the variables to read, in that order (compared without
    case); all when None.  ``skiprows`` and ``nrows`` as in
    :meth:`Library.read`: the read begins at observation ``skiprows + 1``
    and gives at most ``nrows`` rows.  ``blank`` and ``header`` as in
    :meth:`Library.read`, and the columns typed as it types them, but a
    written index stays a column (each partition has its own RangeIndex).
    ``worker_path``: the library's path
    as the workers see it, when it is not ``path`` (the client opens
    ``path`` to lay out the partitions)."""
    if rows_per_partition < 1:
        raise ValueError("rows_per_partition must be at least 1")
    library = Library(path)
    info = library.describe(name)
    options = {"label": info.label, "blank": blank, "header": header}
    meta = _meta(library, info.name, columns, options)
    bounds = _bounds(library, info.name, info.observations, info.deleted, rows_per_partition,
                     nrows, skiprows)
    on_workers = library.path if worker_path is None else str(worker_path)
    options["names"] = dict(meta.attrs["names"])
    reader = _worker.PartitionReader(on_workers, info.name, list(meta.columns), options)
    return dd.from_map(reader, bounds, meta=meta, enforce_metadata=False,
                       label="read-zuvio602-" + info.name)
