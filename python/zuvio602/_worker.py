"""The part of zuvio602.dask that runs on the workers.

This module is sent to the workers by value (cloudpickle), not as a
reference to the package, and it imports the package only when a partition
is read: so a worker whose interpreter lacks the package fails with one
sentence that says so and names the worker, instead of failing to unpickle
its task deep inside dask.  The reader's class is made inside a function:
dask's scheduler tries the plain pickle first, which would refer to the
class by name; a class that no module holds makes it fall back to
cloudpickle, which sends the class itself.
"""

import socket
import sys

from dask.dataframe.io.utils import DataFrameIOFunction


def where():
    """The worker this runs on: its address, host and interpreter."""
    try:
        from distributed import get_worker

        worker = f"dask worker {get_worker().address}"
    except (ImportError, ValueError):  # not on a worker: a local scheduler
        worker = "this process"
    return f"{worker} (host {socket.gethostname()}, interpreter {sys.executable})"


def _partition_reader_class():
    class PartitionReader(DataFrameIOFunction):
        """Reads one range of observation numbers (first, last) of a data set:
        the columns by their heads in the frame (options["names"] maps each
        to its variable's name)."""

        def __init__(self, path, name, columns, options):
            self.path = path
            self.name = name
            self._columns = columns
            self._options = options

        @property
        def columns(self):
            return self._columns

        def project_columns(self, columns):
            columns = list(columns)
            if columns == self._columns:
                return self
            return PartitionReader(self.path, self.name, columns, self._options)

        def __call__(self, bounds):
            try:
                from zuvio602 import _library
            except ImportError as error:
                raise ModuleNotFoundError(
                    f"the zuvio602 package cannot be imported on {where()} ({error}): every "
                    "worker needs it installed for its own interpreter (docs/python.md, "
                    "Running on a cluster)"
                ) from None
            # The columns by variable name: heads made of labels need not be unique.
            names = [self._options["names"][head] for head in self._columns]
            return _library.read_range(self.path, self.name, names, bounds, where, self._options)

    return PartitionReader


PartitionReader = _partition_reader_class()
