# SPDX-License-Identifier: MIT
"""The module's exceptions: one family, each a HuffError with .status (the
library's huff_status number) and .reason (the whole message, with its
figures, as the programs print it), and each also the built-in exception
a caller of gzip, bz2 or lzma would catch."""

import io

from . import _huff


class HuffError(Exception):
    """Every failure the module raises. .status is the huff_status number of
    the C interface; .reason the message, as str() gives it."""

    def __init__(self, reason, status):
        # One argument for the built-in bases: OSError reads two as
        # (errno, strerror).
        super().__init__(reason)
        self.reason = reason
        self.status = status

    def __reduce__(self):
        return (type(self), (self.reason, self.status))


class BadArchiveError(HuffError, ValueError, OSError):
    """The archive is refused: damaged, cut short, or not an archive. .reason
    is one of the texts doc/format.md lists, such as "archive is
    truncated", with its figures where it has them. A ValueError, as it
    always was, and an OSError, as gzip's BadGzipFile is."""


class TruncatedArchiveError(BadArchiveError, EOFError):
    """The archive ends too soon ("archive is truncated"): also an EOFError,
    as gzip, bz2 and lzma raise for a cut stream."""


class LimitExceededError(HuffError, ValueError):
    """The archive declares more bytes than max_length allows."""


class BadArgumentError(HuffError, ValueError):
    """An argument out of range: threads, max_length, a mode."""


class NoMemoryError(HuffError, MemoryError):
    """Memory ran out, or a bytes object as long as an archive declares
    cannot be made."""


class ReadError(HuffError, OSError):
    """Reading failed: a file object that gives what a file cannot."""


class WriteError(HuffError, OSError):
    """Writing failed: a file object that takes what a file cannot, or no
    room for the input kept while an archive is written."""


class InputChangedError(HuffError, ValueError):
    """The input read a second time is not the input counted."""


class UnsupportedOperation(HuffError, io.UnsupportedOperation):
    """An operation a file object does not have in its mode: reading one
    open for writing, or the reverse (io.UnsupportedOperation, which is
    both an OSError and a ValueError)."""


_CLASSES = {
    _huff.TRUNCATED: TruncatedArchiveError,
    _huff.LIMIT_EXCEEDED: LimitExceededError,
    _huff.BAD_ARGUMENT: BadArgumentError,
    _huff.NO_MEMORY: NoMemoryError,
    _huff.READ_ERROR: ReadError,
    _huff.WRITE_ERROR: WriteError,
    _huff.INPUT_CHANGED: InputChangedError,
}


def error_for(status, reason=None):
    """The exception for a status, with the library's text when no reason
    is given."""
    if reason is None:
        reason = _huff.status_name(status)
    cls = _CLASSES.get(status)
    if cls is None:
        cls = BadArchiveError if _huff.status_is_refusal(status) else HuffError
    return cls(reason, status)
