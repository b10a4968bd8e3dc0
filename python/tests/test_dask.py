# SPDX-License-Identifier: MIT
"""huff through fsspec, and so through Dask and pandas: the compression
"huff" for the extension "huf", registered by importing huff whichever of
the two is imported first; and a folder compressed and read again by Dask
on two worker processes."""

import os
import sys

import pytest
from conftest import run_child, text_sample

import huff

fsspec = pytest.importorskip("fsspec", reason="fsspec is not installed (Debian: python3-fsspec)")

REGISTERED = """
import fsspec.compression, fsspec.utils
print(fsspec.compression.compr.get("huff") is huff._compression.huff_file, fsspec.utils.infer_compression("a.csv.huf"))
"""


@pytest.mark.parametrize("first", ["import huff, sys\nassert 'fsspec' not in sys.modules", "import fsspec, huff"],
                         ids=["huff first", "fsspec first"])
def test_importing_huff_registers_it_whichever_comes_first(first):
    # huff imports no fsspec of its own: it registers when fsspec comes.
    assert run_child(first + REGISTERED) == ["True", "huff"]


def test_fsspec_opens_and_writes_huf_files(tmp_path):
    text = text_sample(100_000, 7).decode("utf-8", "ignore")
    path = tmp_path / "x.txt.huf"
    with huff.open(path, "wt", encoding="utf-8") as f:
        f.write(text)
    with fsspec.open(str(path), "rt", compression="infer", encoding="utf-8") as f:
        assert f.read() == text
    with fsspec.open(str(path), "rb", compression="huff") as f:
        f.seek(50_000)
        assert f.read(10) == text.encode()[50_000:50_010]
    out = tmp_path / "y.huf"
    with fsspec.open(str(out), "wt", compression="infer", encoding="utf-8") as f:
        f.write(text)
    assert out.read_bytes() == path.read_bytes()


def test_dask_on_two_worker_processes(tmp_path):
    # What a worker needs: huff imported before a task opens a file, here as
    # the worker's preload. Without it the worker's fsspec has no "huff"
    # (unless an earlier task happened to import huff there).
    for name in ("dask.bag", "dask.dataframe", "distributed", "pandas"):
        pytest.importorskip(name, reason=f"{name} is not installed (Debian: python3-dask, python3-distributed, "
                                         "python3-pandas)")
    import dask.bag as db
    import dask.dataframe as dd
    from distributed import Client, LocalCluster

    folder = tmp_path / "data"
    folder.mkdir()
    names = []
    for i in range(4):
        (folder / f"part{i}.txt").write_text(text_sample(20_000 + 5000 * i, i + 1).decode("utf-8", "ignore"))
        rows = "".join(f"{j},{(j * 37 + i) % 101},w{j % 7}\n" for j in range(2000 + 100 * i))
        (folder / f"part{i}.csv").write_text("id,value,word\n" + rows)
        names += [str(folder / f"part{i}.txt"), str(folder / f"part{i}.csv")]

    def compress_file(name):
        with open(name, "rb") as src, open(name + ".huf", "xb") as dst:
            dst.write(huff.compress(src.read()))
        return os.getpid()

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None,
                      preload=["huff"], local_directory=str(tmp_path / "dask"), silence_logs=40) as cluster, \
            Client(cluster) as client:
        workers = set(client.run(os.getpid).values())
        assert len(workers) == 2 and os.getpid() not in workers
        assert list(client.run(lambda: "huff" in sys.modules).values()) == [True, True]

        def compute(collection):
            return client.compute(collection).result(timeout=60)

        assert set(compute(db.from_sequence(names, npartitions=4).map(compress_file))) <= workers
        lines = compute(db.read_text(str(folder / "*.txt.huf"), compression="huff"))
        assert lines == compute(db.read_text(str(folder / "*.txt")))
        table = compute(dd.read_csv(str(folder / "*.csv.huf"), compression="huff", blocksize=None))
        assert table.equals(compute(dd.read_csv(str(folder / "*.csv"), blocksize=None)))
        assert len(table) == 8600

    for name in names:
        with open(name, "rb") as f:
            assert huff.decompress((folder / (os.path.basename(name) + ".huf")).read_bytes()) == f.read()
