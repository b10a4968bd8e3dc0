# SPDX-License-Identifier: MIT
"""Whole-file static Huffman compression in the huff archive format.

    archive = huff.compress(data)         # the archive `huff a` writes
    data = huff.decompress(archive)
    with huff.open("file.huf", "rb") as f:
        text = f.read()

The codec is built into the module from the library's sources; the global
interpreter lock is released while it works. Every failure the module
raises is a huff.HuffError (see its subclasses); errors of the caller's own
file objects, and of opening a file by name, pass through as they are.
"""

import builtins
import io
import operator
import os
import tempfile

from . import _compression, _huff
from ._errors import (
    BadArchiveError,
    BadArgumentError,
    HuffError,
    InputChangedError,
    LimitExceededError,
    NoMemoryError,
    ReadError,
    TruncatedArchiveError,
    UnsupportedOperation,
    WriteError,
)

__all__ = [
    "compress",
    "decompress",
    "read_info",
    "open",
    "HuffFile",
    "ArchiveInfo",
    "HuffError",
    "BadArchiveError",
    "TruncatedArchiveError",
    "LimitExceededError",
    "BadArgumentError",
    "NoMemoryError",
    "ReadError",
    "WriteError",
    "InputChangedError",
    "UnsupportedOperation",
    "MAX_THREADS",
    "__version__",
]

__version__ = _huff.version

for _cls in (BadArchiveError, BadArgumentError, HuffError, InputChangedError, LimitExceededError, NoMemoryError,
             ReadError, TruncatedArchiveError, UnsupportedOperation, WriteError):
    _cls.__module__ = __name__
del _cls

# The most threads a call may ask for (the library's huff::max_threads).
MAX_THREADS = _huff.MAX_THREADS

_NO_LIMIT = 2**64 - 1


def _threads(threads):
    threads = operator.index(threads)
    if not 0 <= threads <= MAX_THREADS:
        raise BadArgumentError(
            f"threads must be from 0 (one per core) to {MAX_THREADS}, not {threads}", _huff.BAD_ARGUMENT
        )
    return threads


def _compresslevel(compresslevel):
    compresslevel = operator.index(compresslevel)
    if not 0 <= compresslevel <= 9:
        raise BadArgumentError(
            f"compresslevel must be from 0 to 9 (each gives the same archive), not {compresslevel}",
            _huff.BAD_ARGUMENT,
        )
    return compresslevel


def _max_length(max_length):
    if max_length is None:
        return _NO_LIMIT
    max_length = operator.index(max_length)
    if max_length < 0:
        raise BadArgumentError(f"max_length must not be negative, not {max_length}", _huff.BAD_ARGUMENT)
    return min(max_length, _NO_LIMIT)


def _contiguous(data):
    """A bytes-like object as the codec reads it: its bytes in one piece."""
    if isinstance(data, (bytes, bytearray)):
        return data
    view = memoryview(data)
    return view if view.c_contiguous else view.tobytes()


def compress(data, compresslevel=9, *, mtime=None, threads=1):
    """The archive of `data` (any bytes-like object): the bytes `huff a`
    writes. `compresslevel` 0 to 9 is taken as gzip.compress() takes it and
    gives the same archive at every level; `mtime` is taken and ignored (an
    archive holds no time). `threads` counts the caller's: 0 means one per
    core, at most MAX_THREADS; the archive is the same for any number.
    Memory: the archive, made once at its size."""
    _compresslevel(compresslevel)
    return _huff.compress(_contiguous(data), _threads(threads))


def decompress(data, *, max_length=None, threads=1):
    """The bytes an archive restores to. Raises BadArchiveError with its
    .reason for an archive it refuses (TruncatedArchiveError, also an
    EOFError, for one cut short), and LimitExceededError, before any work,
    when the archive declares more than max_length bytes. Memory: the bytes
    returned, written in place, and a few MiB."""
    return _huff.decompress(_contiguous(data), _threads(threads), _max_length(max_length))


class ArchiveInfo:
    """What an archive's header says: .length (restored bytes), .symbols
    (distinct byte values), .header_size (bytes before the data) and
    .codes, a dict from byte value to its code as a '0'/'1' string."""

    __slots__ = ("length", "symbols", "header_size", "codes")

    def __init__(self, length, symbols, header_size, codes):
        self.length = length
        self.symbols = symbols
        self.header_size = header_size
        self.codes = codes

    def __repr__(self):
        return f"ArchiveInfo(length={self.length}, symbols={self.symbols}, header_size={self.header_size})"


def read_info(data):
    """What an archive's header says, from its first bytes (the header, the
    code table and one byte after them are enough)."""
    return ArchiveInfo(*_huff.read_info(_contiguous(data)))


# ------------------------------------------------------------------ files

# Written input kept in memory up to this many bytes, beyond it in an
# unnamed temporary file: the archive can start only once all of it is
# counted, and then it is read again.
SPILL_BOUND = 64 << 20

_READ_BUFFER = 128 << 10


def _unsupported(what):
    return UnsupportedOperation(what, _huff.CALL_ORDER)


def _closed():
    return BadArgumentError("I/O operation on closed file", _huff.BAD_ARGUMENT)


class _Reader(io.RawIOBase):
    """The restored bytes as a raw stream: the codec's Decoder, which reads
    the archive's file object on the caller's thread as it needs it."""

    def __init__(self, fileobj, threads, max_length):
        self._fp = fileobj
        self._options = (threads, max_length)
        try:
            self._start = fileobj.tell()
        except (AttributeError, OSError, ValueError):
            self._start = None
        self._decoder = _huff.Decoder(fileobj, threads, max_length)
        self._pos = 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def readinto(self, b):
        n = self._decoder.readinto(b)
        self._pos += n
        return n

    def readall(self):
        # In pieces of 1 MiB, not io's 8 KiB.
        pieces = []
        while True:
            piece = bytearray(1 << 20)
            n = self.readinto(piece)
            if n == 0:
                return b"".join(pieces)
            del piece[n:]
            pieces.append(piece)

    def tell(self):
        return self._pos

    def _rewind(self):
        self._decoder.close()
        self._fp.seek(self._start if self._start is not None else 0)
        self._decoder = _huff.Decoder(self._fp, *self._options)
        self._pos = 0

    def seek(self, offset, whence=io.SEEK_SET):
        offset = operator.index(offset)
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence == io.SEEK_END:
            if self._decoder.length is None:
                self.readinto(bytearray(1))  # reads the header
            offset += self._decoder.length
        elif whence != io.SEEK_SET:
            raise BadArgumentError(f"invalid whence ({whence}, should be 0, 1 or 2)", _huff.BAD_ARGUMENT)
        if offset < self._pos:
            # Backward: from the start again, as gzip does.
            self._rewind()
        scratch = None
        while self._pos < offset:
            want = min(offset - self._pos, 1 << 20)
            if scratch is None or len(scratch) < want:
                scratch = bytearray(want)
            if self.readinto(memoryview(scratch)[:want]) == 0:
                break
        return self._pos

    def close(self):
        try:
            self._decoder.close()
        finally:
            super().close()


class HuffFile(io.BufferedIOBase):
    """A huff archive as a binary file, like gzip.GzipFile, with its
    arguments: the archive is `fileobj` when one is given, else the file
    named `filename` (a file object there is taken as `fileobj`); `mode`
    "rb", "wb" or "xb", by default that of `fileobj`, else "rb";
    `compresslevel` and `threads` as for compress(), `max_length` as for
    decompress(); `mtime` is taken and ignored. huff.open() makes one too.

    Reading ("rb") restores the archive as it is read: the archive's file
    object is read on the caller's thread, as far as the bytes asked for
    need, and read(n) gives n bytes unless the end comes first. tell() and
    seek() count restored bytes; seeking backward starts again from the
    archive's start. A failure is raised again by every later read.

    Writing ("wb", "xb") counts the bytes as they are written and keeps
    them, in memory up to SPILL_BOUND bytes and beyond that in an unnamed
    temporary file in $TMPDIR (else /tmp); close() writes the archive: the
    format needs the whole input before its first byte. After a write()
    fails, every later one raises the same again, and close() writes no
    archive."""

    def __init__(self, filename=None, mode=None, compresslevel=9, fileobj=None, mtime=None, *, threads=1,
                 max_length=None):
        super().__init__()
        self._fp = None
        self._owned = False
        # As gzip.GzipFile: the archive is fileobj when one is given, else the
        # file named filename (a file object there is taken as fileobj).
        if fileobj is None and filename is not None and not isinstance(filename, (str, bytes, os.PathLike)):
            filename, fileobj = None, filename
        if fileobj is not None and not hasattr(fileobj, "read") and not hasattr(fileobj, "write"):
            raise TypeError("fileobj must be a file object")
        if fileobj is None and filename is None:
            raise TypeError("a file name or a file object is needed")
        if mode is None:
            # As gzip: the mode of the file object, else reading.
            given = getattr(fileobj, "mode", "rb") if fileobj is not None else "rb"
            mode = given[0] + "b" if isinstance(given, str) and given[:1] in ("r", "w", "x", "a") else "rb"
        if not isinstance(mode, str) or mode not in ("r", "rb", "w", "wb", "x", "xb"):
            if isinstance(mode, str) and mode.startswith("a"):
                raise BadArgumentError(
                    f"invalid mode: {mode!r}: an archive holds one input, so it cannot be appended to "
                    "(write a new one with 'wb')",
                    _huff.BAD_ARGUMENT,
                )
            raise BadArgumentError(f"invalid mode: {mode!r} (use 'rb', 'wb' or 'xb')", _huff.BAD_ARGUMENT)
        self._writing = mode[0] != "r"
        self.mode = "wb" if self._writing else "rb"
        _compresslevel(compresslevel)
        threads = _threads(threads)
        max_length = _max_length(max_length)
        if fileobj is None:
            self._fp = builtins.open(filename, mode[0] + "b")
            self._owned = True
            self.name = os.fspath(filename)
        elif hasattr(fileobj, "write" if self._writing else "read"):
            self._fp = fileobj
            name = os.fspath(filename) if filename is not None else getattr(fileobj, "name", "")
            self.name = name if isinstance(name, (str, bytes)) else ""
        else:
            raise TypeError(f"the file object cannot be {'written' if self._writing else 'read'}")
        if self._writing:
            self._encoder = _huff.Encoder(threads)
            self._memory = bytearray()
            self._spill = None
            self._failure = None
            self._pos = 0
        else:
            self._buffer = io.BufferedReader(_Reader(self._fp, threads, max_length), _READ_BUFFER)

    def __repr__(self):
        return f"<huff.HuffFile {self.name!r} mode={self.mode!r}>"

    def _check_open(self):
        if self.closed:
            raise _closed()

    def _check_reading(self):
        self._check_open()
        if self._writing:
            raise _unsupported("not readable: the archive is open for writing")

    def _check_writing(self):
        self._check_open()
        if not self._writing:
            raise _unsupported("not writable: the archive is open for reading")

    def readable(self):
        self._check_open()
        return not self._writing

    def writable(self):
        self._check_open()
        return self._writing

    def seekable(self):
        return True

    def fileno(self):
        """The file descriptor of the archive's file."""
        return self._fp.fileno()

    # -- reading

    def read(self, size=-1):
        self._check_reading()
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check_reading()
        if size is None or size < 0:
            size = _READ_BUFFER
        return self._buffer.read1(size)

    def readinto(self, b):
        self._check_reading()
        return self._buffer.readinto(b)

    def readinto1(self, b):
        self._check_reading()
        return self._buffer.readinto1(b)

    def peek(self, n=0):
        self._check_reading()
        return self._buffer.peek(n)

    def readline(self, size=-1):
        self._check_reading()
        return self._buffer.readline(size)

    # -- writing

    def write(self, data):
        self._check_writing()
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            if not data.c_contiguous:
                data = data.tobytes()
            else:
                data = data.cast("B")
            length = len(data)
        if self._failure is not None:
            raise self._failure
        if length > 0:
            try:
                self._encoder.count(data)
                self._keep(data)
            except BaseException as e:
                # What was counted is not all kept: no archive can follow.
                self._failure = e
                raise
            self._pos += length
        return length

    def _keep(self, data):
        if self._spill is None:
            if len(self._memory) + len(data) <= SPILL_BOUND:
                self._memory += data
                return
            place = os.environ.get("TMPDIR") or "/tmp"
            try:
                self._spill = tempfile.TemporaryFile(dir=place)
            except OSError as e:
                raise self._no_room(place, e) from e
            self._place = place
            memory, self._memory = self._memory, bytearray()
            self._put_aside(memory)
        self._put_aside(data)

    def _put_aside(self, data):
        try:
            self._spill.write(data)
        except OSError as e:
            raise self._no_room(self._place, e) from e

    def _no_room(self, place, e):
        written = 0
        if self._spill is not None:
            try:
                written = os.fstat(self._spill.fileno()).st_size
            except OSError:
                pass
        return WriteError(
            f"needed temporary room in {place} (the input is read twice); {written} bytes written there: "
            f"{e.strerror or e}",
            _huff.WRITE_ERROR,
        )

    def flush(self):
        self._check_open()

    # -- both

    def tell(self):
        self._check_open()
        return self._pos if self._writing else self._buffer.tell()

    def seek(self, offset, whence=io.SEEK_SET):
        self._check_open()
        if not self._writing:
            return self._buffer.seek(offset, whence)
        # Forward in writing: zeros, as gzip writes them.
        offset = operator.index(offset)
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence != io.SEEK_SET:
            raise BadArgumentError("seek from the end is not supported in writing", _huff.BAD_ARGUMENT)
        if offset < self._pos:
            raise WriteError("negative seek in write mode", _huff.WRITE_ERROR)
        zeros = bytes(min(offset - self._pos, 1 << 20))
        while self._pos < offset:
            self.write(memoryview(zeros)[: offset - self._pos])
        return self._pos

    def close(self):
        if self.closed or self._fp is None:
            return
        try:
            if self._writing and self._failure is not None:
                pass  # raised by the write() that failed, and no archive to write
            elif self._writing:
                if self._spill is not None:
                    self._spill.flush()
                    self._spill.seek(0)
                    self._encoder.encode(self._spill, self._fp.write)
                else:
                    self._encoder.encode(self._memory, self._fp.write)
            else:
                self._buffer.close()
        finally:
            try:
                if self._writing:
                    self._memory = bytearray()
                    if self._spill is not None:
                        self._spill.close()
                if self._owned:
                    self._fp.close()
            finally:
                super().close()


def open(filename, mode="rb", compresslevel=9, encoding=None, errors=None, newline=None, *,  # noqa: A001
         threads=1, max_length=None):
    """A huff archive as a file object, as gzip.open() gives one: `filename`
    is a file name or a file object; `mode` "rb" (the default), "wb" or "xb"
    for bytes, "rt", "wt" or "xt" for text through io.TextIOWrapper with
    `encoding`, `errors` and `newline`. "ab" is refused: an archive holds one
    input. `compresslevel` and `threads` as for compress(), `max_length` as
    for decompress()."""
    if not isinstance(mode, str):
        raise BadArgumentError(f"invalid mode: {mode!r}", _huff.BAD_ARGUMENT)
    if "t" in mode:
        if "b" in mode:
            raise BadArgumentError(f"invalid mode: {mode!r}", _huff.BAD_ARGUMENT)
        binary = mode.replace("t", "b")
    else:
        if encoding is not None:
            raise BadArgumentError("an encoding is for text modes only", _huff.BAD_ARGUMENT)
        if errors is not None:
            raise BadArgumentError("errors is for text modes only", _huff.BAD_ARGUMENT)
        if newline is not None:
            raise BadArgumentError("newline is for text modes only", _huff.BAD_ARGUMENT)
        binary = mode
    if not isinstance(filename, (str, bytes, os.PathLike)) and not hasattr(filename, "read") \
            and not hasattr(filename, "write"):
        raise TypeError("filename must be a str or bytes object, or a file")
    f = HuffFile(filename, binary, compresslevel, threads=threads, max_length=max_length)
    if "t" not in mode:
        return f
    if hasattr(io, "text_encoding"):
        encoding = io.text_encoding(encoding)
    try:
        return io.TextIOWrapper(f, encoding, errors, newline)
    except BaseException:
        f.close()
        raise


_compression.install()
