# SPDX-License-Identifier: MIT
"""Whole-file static Huffman compression in the huff archive format.

    archive = huff.compress(data)         # the archive `huff a` writes
    data = huff.decompress(archive)
    with huff.open("file.huf", "rb") as f:
        text = f.read()

The codec is libhuff's C interface; the global interpreter lock is released
while it works.
"""

import builtins
import ctypes
import io
import os
import queue
import threading

from . import _lib

__all__ = [
    "compress",
    "decompress",
    "read_info",
    "open",
    "HuffFile",
    "ArchiveInfo",
    "HuffError",
    "BadArchiveError",
    "LimitExceededError",
    "__version__",
]

__version__ = _lib.version_string().decode()


class HuffError(Exception):
    """A failure the codec reports: .status is the huff_status number,
    .reason its text."""

    def __init__(self, status, reason=None):
        self.status = status
        self.reason = reason if reason is not None else _lib.status_name(status).decode()
        super().__init__(self.reason)


class BadArchiveError(HuffError, ValueError):
    """The archive is refused: damaged, cut short, or not an archive. .reason
    is the text doc/format.md lists, such as "archive is truncated"."""


class LimitExceededError(HuffError, ValueError):
    """The archive declares more bytes than max_length allows."""


def _raise(status, cause=None):
    if status == _lib.OK:
        return
    if cause is not None:
        raise cause
    if _lib.status_is_refusal(status):
        raise BadArchiveError(status)
    if status == _lib.LIMIT_EXCEEDED:
        raise LimitExceededError(status)
    if status == _lib.NO_MEMORY:
        raise MemoryError(_lib.status_name(status).decode())
    if status == _lib.BAD_ARGUMENT:
        raise ValueError(_lib.status_name(status).decode())
    if status in (_lib.READ_ERROR, _lib.WRITE_ERROR):
        raise OSError(_lib.status_name(status).decode())
    raise HuffError(status)


def _options(threads=1, max_length=None):
    threads = int(threads)
    if threads < 0:
        raise ValueError("threads must be 0 (one per core) or more")
    opt = _lib.Options()
    _lib.options_init(ctypes.byref(opt))
    opt.threads = threads
    if max_length is not None:
        if max_length < 0:
            raise ValueError("max_length must not be negative")
        opt.max_length = min(int(max_length), 2**64 - 1)
    return opt


class _Input:
    """A bytes-like object's bytes as a pointer, without a copy where it can."""

    def __init__(self, data):
        view = memoryview(data)
        if not view.c_contiguous:
            view = memoryview(view.tobytes())
        view = view.cast("B")
        self.size = view.nbytes
        self._keep = view
        if self.size == 0:
            self.pointer = None
        elif view.readonly:
            obj = view.obj if isinstance(view.obj, bytes) and len(view.obj) == self.size else view.tobytes()
            self._keep = obj
            self.pointer = ctypes.cast(ctypes.c_char_p(obj), ctypes.c_void_p)
        else:
            self._keep = (ctypes.c_char * self.size).from_buffer(view)
            self.pointer = ctypes.cast(self._keep, ctypes.c_void_p)


def _buffer_call(function, data, opt):
    src = _Input(data)
    out = ctypes.c_void_p()
    out_n = _lib.size_t()
    status = function(src.pointer, src.size, ctypes.byref(out), ctypes.byref(out_n), ctypes.byref(opt))
    try:
        _raise(status)
        return ctypes.string_at(out, out_n.value) if out_n.value else b""
    finally:
        _lib.free(out)


def compress(data, threads=1):
    """The archive of `data` (any bytes-like object): the bytes `huff a`
    writes. `threads` counts the caller's: 0 means one per core; the
    archive is the same for any number."""
    return _buffer_call(_lib.compress, data, _options(threads))


def decompress(data, max_length=None, threads=1):
    """The bytes an archive restores to. Raises BadArchiveError with its
    .reason for an archive it refuses, and LimitExceededError, before any
    work, when the archive declares more than max_length bytes."""
    return _buffer_call(_lib.decompress, data, _options(threads, max_length))


class ArchiveInfo:
    """What an archive's header says: .length (restored bytes), .symbols
    (distinct byte values), .header_size (bytes before the data) and
    .codes, a dict from byte value to its code as a '0'/'1' string."""

    __slots__ = ("length", "symbols", "header_size", "codes")

    def __init__(self, info):
        self.length = info.length
        self.symbols = info.symbols
        self.header_size = info.header_size
        self.codes = {}
        for v in range(256):
            if info.present[v]:
                bits = bytes(info.code_bits[v])
                n = info.code_length[v]
                self.codes[v] = "".join("1" if bits[i // 8] & (0x80 >> (i % 8)) else "0" for i in range(n))

    def __repr__(self):
        return f"ArchiveInfo(length={self.length}, symbols={self.symbols}, header_size={self.header_size})"


def _new_info():
    info = _lib.Info()
    _lib.info_init(ctypes.byref(info))
    return info


def read_info(data):
    """What an archive's header says, from its first bytes (the header, the
    code table and one byte after them are enough)."""
    src = _Input(data)
    info = _new_info()
    _raise(_lib.read_info(src.pointer, src.size, ctypes.byref(info)))
    return ArchiveInfo(info)


# ------------------------------------------------------------------ files

_END = object()


class _Restore(threading.Thread):
    """Restores an archive read from a file object on a thread of its own,
    handing the restored bytes over in pieces through a short queue: memory
    does not grow with the archive."""

    def __init__(self, fileobj, opt):
        super().__init__(daemon=True)
        self._file = fileobj
        self._opt = opt
        self.pieces = queue.Queue(maxsize=8)
        self.stopping = threading.Event()
        self._cause = None

    def _put(self, item):
        while not self.stopping.is_set():
            try:
                self.pieces.put(item, timeout=0.05)
                return True
            except queue.Full:
                pass
        return False

    def run(self):
        def read(_context, buf, capacity, got):
            try:
                target = (ctypes.c_char * capacity).from_address(buf)
                if hasattr(self._file, "readinto"):
                    n = self._file.readinto(memoryview(target).cast("B"))
                else:
                    chunk = self._file.read(capacity)
                    n = len(chunk)
                    ctypes.memmove(buf, chunk, n)
                got[0] = n or 0
                return 0
            except BaseException as e:  # noqa: B902 (handed to the reader)
                self._cause = e
                return 1

        def write(_context, p, n):
            return 0 if self._put(ctypes.string_at(p, n)) else 1

        read_fn, write_fn = _lib.READ_FN(read), _lib.WRITE_FN(write)
        d = _lib.decompressor_create(ctypes.byref(self._opt))
        outcome = None
        try:
            if not d:
                outcome = MemoryError()
            else:
                status = _lib.decompressor_read_header(d, read_fn, None, None)
                if status == _lib.OK:
                    status = _lib.decompressor_decode(d, write_fn, None)
                if status != _lib.OK and not self.stopping.is_set():
                    try:
                        _raise(status, self._cause)
                    except BaseException as e:  # noqa: B902
                        outcome = e
        finally:
            _lib.decompressor_free(d)
        self._put((_END, outcome))


class HuffFile(io.BufferedIOBase):
    """A huff archive as a binary file: huff.open() makes one.

    Reading ("rb") restores the archive as it is read, on a thread of the
    module's own, and gives the restored bytes. Writing ("wb") collects the
    bytes written and writes their archive on close(): the format needs the
    whole input before the first byte of the archive."""

    def __init__(self, file, mode="rb", threads=1, max_length=None):
        super().__init__()
        if mode not in ("r", "rb", "w", "wb"):
            raise ValueError(f"invalid mode: {mode!r} (use 'rb' or 'wb')")
        self._writing = mode.startswith("w")
        self._opt = _options(threads, max_length)
        if isinstance(file, (str, bytes, os.PathLike)):
            self._file = builtins.open(file, "wb" if self._writing else "rb")
            self._owned = True
        elif hasattr(file, "write" if self._writing else "read"):
            self._file = file
            self._owned = False
        else:
            raise TypeError("file must be a file name or a file object")
        self.name = getattr(self._file, "name", None)
        self._collected = bytearray()
        self._restore = None
        self._piece = memoryview(b"")
        self._at_end = False

    # -- reading

    def readable(self):
        return not self._writing

    def _next_piece(self):
        if self._at_end:
            return False
        if self._restore is None:
            self._restore = _Restore(self._file, self._opt)
            self._restore.start()
        item = self._restore.pieces.get()
        if isinstance(item, tuple) and item[0] is _END:
            self._at_end = True
            self._restore.join()
            if item[1] is not None:
                raise item[1]
            return False
        self._piece = memoryview(item)
        return True

    def _check_reading(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")
        if self._writing:
            raise io.UnsupportedOperation("not readable")

    def read(self, size=-1):
        self._check_reading()
        if size is None or size < 0:
            parts = [bytes(self._piece)]
            self._piece = memoryview(b"")
            while self._next_piece():
                parts.append(bytes(self._piece))
            self._piece = memoryview(b"")
            return b"".join(parts)
        return self.read1(size) if size > 0 else b""

    def read1(self, size=-1):
        self._check_reading()
        if not self._piece and not self._next_piece():
            return b""
        if size is None or size < 0:
            size = len(self._piece)
        out = bytes(self._piece[:size])
        self._piece = self._piece[size:]
        return out

    def readinto(self, b):
        self._check_reading()
        view = memoryview(b).cast("B")
        done = 0
        while done < len(view):
            if not self._piece and not self._next_piece():
                break
            n = min(len(view) - done, len(self._piece))
            view[done : done + n] = self._piece[:n]
            self._piece = self._piece[n:]
            done += n
        return done

    def readinto1(self, b):
        return self.readinto(b)

    def peek(self, size=0):
        self._check_reading()
        if not self._piece:
            self._next_piece()
        return bytes(self._piece)

    def readline(self, size=-1):
        self._check_reading()
        parts = []
        taken = 0
        while size is None or size < 0 or taken < size:
            if not self._piece and not self._next_piece():
                break
            want = len(self._piece) if size is None or size < 0 else min(len(self._piece), size - taken)
            end = bytes(self._piece[:want]).find(b"\n")
            n = want if end < 0 else end + 1
            parts.append(bytes(self._piece[:n]))
            self._piece = self._piece[n:]
            taken += n
            if end >= 0:
                break
        return b"".join(parts)

    # -- writing

    def writable(self):
        return self._writing

    def write(self, b):
        if self.closed:
            raise ValueError("I/O operation on closed file")
        if not self._writing:
            raise io.UnsupportedOperation("not writable")
        view = memoryview(b).cast("B")
        self._collected += view
        return view.nbytes

    # -- both

    def seekable(self):
        return False

    def fileno(self):
        raise io.UnsupportedOperation("a huff archive has no file descriptor of its restored bytes")

    def close(self):
        if self.closed:
            return
        try:
            if self._writing:
                archive = compress(self._collected, threads=self._opt.threads)
                self._collected = bytearray()
                self._file.write(archive)
                if hasattr(self._file, "flush"):
                    self._file.flush()
            elif self._restore is not None:
                self._restore.stopping.set()
                while self._restore.is_alive():
                    try:
                        self._restore.pieces.get(timeout=0.05)
                    except queue.Empty:
                        pass
                self._restore.join()
        finally:
            try:
                if self._owned:
                    self._file.close()
            finally:
                super().close()


def open(file, mode="rb", threads=1, max_length=None):  # noqa: A001 (as gzip.open)
    """A huff archive as a binary file object: `file` is a file name or a
    file object, `mode` "rb" (restores as it reads) or "wb" (writes the
    archive of what was written on close()). A context manager."""
    return HuffFile(file, mode, threads, max_length)
