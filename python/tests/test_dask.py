"""zuvio602.dask.read on a cluster of two worker processes gives what
Library.read gives, partition by partition from observation numbers."""

import os
import subprocess
import sys
import tempfile
import textwrap

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest
from dask.dataframe.optimize import optimize_dataframe_getitem

import zuvio602
import zuvio602.dask
from conftest import mark_deleted

distributed = pytest.importorskip("distributed")

N = 2503


@pytest.fixture(scope="module")
def client():
    # The workers' scratch space goes into a directory of our own.
    with tempfile.TemporaryDirectory(prefix="zuvpy-dask-") as scratch, distributed.LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        local_directory=scratch,
    ) as cluster, distributed.Client(cluster) as client:
        yield client


@pytest.fixture
def big(library, library_dir):
    n = np.arange(1, N + 1, dtype=float)
    library.write("BIG", pd.DataFrame({"n": n, "s": [f"row {int(i)}" for i in n], "h": n / 2}))
    # Deleted ones at the start and end of a partition of 500, and a run
    # that spans a partition boundary.
    mark_deleted(library_dir, "BIG", [1, 500, 501, 998, 999, 1000, 1001, 1002, N])
    return library


def test_partitions_read_what_read_gives(client, big, library_dir):
    frame = zuvio602.dask.read(library_dir, "big", rows_per_partition=500)
    assert frame.npartitions == 6
    got = client.compute(frame).result()
    pdt.assert_frame_equal(got.reset_index(drop=True), big.read("BIG"))
    assert client.compute(frame.map_partitions(len)).result().tolist() == [498, 496, 498, 500, 500, 2]


def test_columns_are_pushed_down(client, big, library_dir):
    frame = zuvio602.dask.read(library_dir, "BIG", rows_per_partition=1000, columns=["S", "n"])
    pdt.assert_frame_equal(client.compute(frame).result().reset_index(drop=True),
                           big.read("BIG", columns=["s", "n"]))
    # Selecting columns of the result narrows what the partitions read.
    selected = zuvio602.dask.read(library_dir, "BIG", rows_per_partition=1000)[["h"]]
    graph = optimize_dataframe_getitem(selected.dask, selected.__dask_keys__())
    readers = [layer for layer in graph.layers.values() if hasattr(layer, "io_func")]
    assert [r.io_func.columns for r in readers] == [["h"]]
    pdt.assert_frame_equal(client.compute(selected).result().reset_index(drop=True),
                           big.read("BIG", columns=["h"]))


def test_empty_data_set(client, library, library_dir):
    library.write("E", pd.DataFrame({"a": np.array([], dtype=float), "s": np.array([], dtype=object)}))
    frame = zuvio602.dask.read(library_dir, "E", rows_per_partition=10)
    pdt.assert_frame_equal(client.compute(frame).result(), library.read("E"), check_index_type=False)


def test_refusals_come_at_once(library_dir, big):
    with pytest.raises(zuvio602.MemberNotFound):
        zuvio602.dask.read(library_dir, "NONE")
    with pytest.raises(zuvio602.ColumnNotFound):
        zuvio602.dask.read(library_dir, "BIG", columns=["zz"])


def test_dask_by_attribute_and_by_from_import():
    # A fresh process: the submodule must not have been imported before.
    script = textwrap.dedent("""
        import zuvio602
        assert callable(zuvio602.dask.read)
        from zuvio602 import dask
        assert dask is zuvio602.dask
    """)
    subprocess.run([sys.executable, "-c", script], check=True)


@pytest.mark.parametrize("nrows, skiprows", [(None, 0), (None, 499), (10, 0), (700, 480), (0, 5),
                                             (5000, 0), (3, N - 1), (None, N + 5)])
def test_rows_as_read_gives_them(client, big, library_dir, nrows, skiprows):
    frame = zuvio602.dask.read(library_dir, "BIG", rows_per_partition=300, columns=["s", "n"],
                               nrows=nrows, skiprows=skiprows)
    expected = big.read("BIG", columns=["s", "n"], nrows=nrows, skiprows=skiprows)
    pdt.assert_frame_equal(client.compute(frame).result().reset_index(drop=True), expected,
                           check_index_type=False)


def test_worker_that_cannot_open_the_library_names_its_path(client, big, library_dir):
    elsewhere = os.path.join(library_dir, "not-on-the-workers")
    frame = zuvio602.dask.read(library_dir, "BIG", worker_path=elsewhere)
    with pytest.raises(zuvio602.LibraryNotFound) as caught:
        client.compute(frame).result()
    assert elsewhere in caught.value.message and "on dask worker tcp://" in caught.value.message


# A scheduler and two worker processes whose interpreter cannot import the
# package: its directory is left out of their path (and they run in the
# library, so that the directory they start in holds no package either).
CLUSTER_WITHOUT_PACKAGE = textwrap.dedent("""
    import sys, tempfile, distributed
    sys.path = [p for p in sys.path if p != sys.argv[1]]
    with tempfile.TemporaryDirectory(prefix="zuvpy-dask-") as scratch, distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
            local_directory=scratch) as cluster:
        print(cluster.scheduler_address, flush=True)
        sys.stdin.read()
""")


def test_workers_without_the_package_say_so(big, library_dir):
    package_parent = os.path.dirname(os.path.dirname(zuvio602.__file__))
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    with subprocess.Popen([sys.executable, "-c", CLUSTER_WITHOUT_PACKAGE, package_parent],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                          cwd=library_dir, text=True) as cluster:
        try:
            address = cluster.stdout.readline().strip()
            with distributed.Client(address) as client:
                frame = zuvio602.dask.read(library_dir, "BIG", rows_per_partition=1000)
                with pytest.raises(ModuleNotFoundError) as caught:
                    client.compute(frame).result()
        finally:
            cluster.stdin.close()
    message = str(caught.value)
    assert message.startswith("the zuvio602 package cannot be imported on dask worker tcp://")
    assert "every worker needs it installed" in message and "Running on a cluster" in message


def test_typed_as_read_types_them(client, library, library_dir):
    frame = pd.DataFrame({"When": pd.to_datetime(["2024-01-02", "2023-05-06"] * 300),
                          "Count (all)": np.arange(600), "Text": ["a", ""] * 300})
    library.write("TYPED", frame)
    for options in ({}, {"header": "labels"}, {"blank": "empty", "columns": ["text", "When"]}):
        got = zuvio602.dask.read(library_dir, "TYPED", rows_per_partition=250, **options)
        expected = library.read("TYPED", **options)
        pdt.assert_frame_equal(client.compute(got).result().reset_index(drop=True), expected,
                               check_index_type=False)
        assert list(got.columns) == list(expected.columns)
