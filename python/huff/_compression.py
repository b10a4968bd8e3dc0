# SPDX-License-Identifier: MIT
"""The compression "huff" for fsspec, and so for what opens files through
it (Dask, pandas): fsspec.open("x.huf", compression="infer"), or
compression="huff" by name.

fsspec is not a dependency, and importing it takes longer than importing
huff: when it is not imported yet, huff registers itself the moment
fsspec.compression is first imported, by a finder on sys.meta_path that
does nothing for any other module."""

import importlib.abc
import sys

NAME = "huff"
EXTENSION = "huf"
_MODULE = "fsspec.compression"


def huff_file(infile, mode="rb", **kwargs):
    """fsspec's callback: the archive in the file object `infile`, opened
    with `mode` ("rb" or "wb", or the first letter of one)."""
    from . import HuffFile

    return HuffFile(fileobj=infile, mode=mode, **kwargs)


def _register(compression):
    if NAME in compression.compr:
        return
    try:
        compression.register_compression(NAME, huff_file, EXTENSION)
    except ValueError:
        # The extension is another's: huff by name only.
        compression.register_compression(NAME, huff_file, [])


class _Loader(importlib.abc.Loader):
    """fsspec.compression's own loader, then the registration."""

    def __init__(self, loader):
        self._loader = loader

    def create_module(self, module_spec):
        return self._loader.create_module(module_spec)

    def exec_module(self, module):
        self._loader.exec_module(module)
        _register(module)

    def __getattr__(self, name):  # get_source and the rest, as they were
        return getattr(self._loader, name)


class _Finder(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name != _MODULE:
            return None
        sys.meta_path.remove(self)  # once: fsspec.compression is found by the others from here on
        found = None
        for finder in list(sys.meta_path):
            find = getattr(finder, "find_spec", None)
            if find is not None:
                found = find(name, path, target)
                if found is not None:
                    break
        if found is not None and found.loader is not None and hasattr(found.loader, "exec_module"):
            found.loader = _Loader(found.loader)
        return found


def install():
    """Registers now when fsspec.compression is imported, else when it is."""
    compression = sys.modules.get(_MODULE)
    if compression is not None:
        _register(compression)
    elif not any(isinstance(f, _Finder) for f in sys.meta_path):
        sys.meta_path.insert(0, _Finder())
