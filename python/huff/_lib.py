# SPDX-License-Identifier: MIT
"""The C interface of libhuff (<huff/huff.h>) through ctypes.

ctypes releases the global interpreter lock for the length of each call
into the library, so the codec works while other Python threads run.
"""

import ctypes
import ctypes.util
import os

SONAME = "libhuff.so.1"


def _load():
    tried = []
    path = os.environ.get("HUFF_LIBRARY")
    names = [path] if path else []
    names.append(SONAME)
    found = ctypes.util.find_library("huff")
    if found and found not in names:
        names.append(found)
    for name in names:
        try:
            return ctypes.CDLL(name)
        except OSError as e:
            tried.append(f"{name}: {e}")
    raise ImportError("huff: cannot load the codec library (" + "; ".join(tried) + ")")


lib = _load()

size_t = ctypes.c_size_t
status = ctypes.c_int

# Statuses that the module maps to its own exceptions; the rest are in
# huff_status_name's table.
OK = 0
LIMIT_EXCEEDED = 32
INPUT_CHANGED = 33
NO_MEMORY = 34
READ_ERROR = 35
WRITE_ERROR = 36
BAD_ARGUMENT = 37
CALL_ORDER = 38


class Options(ctypes.Structure):
    _fields_ = [
        ("size", size_t),
        ("threads", ctypes.c_uint),
        ("max_length", ctypes.c_uint64),
    ]


class Info(ctypes.Structure):
    _fields_ = [
        ("size", size_t),
        ("length", ctypes.c_uint64),
        ("symbols", ctypes.c_int),
        ("header_size", ctypes.c_uint64),
        ("archive_size", ctypes.c_uint64),
        ("present", ctypes.c_uint8 * 256),
        ("code_length", ctypes.c_uint8 * 256),
        ("code_bits", (ctypes.c_uint8 * 32) * 256),
    ]


READ_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, size_t, ctypes.POINTER(size_t))
WRITE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, size_t)


def _declare(name, restype, *argtypes):
    f = getattr(lib, name)
    f.restype = restype
    f.argtypes = list(argtypes)
    return f


status_name = _declare("huff_status_name", ctypes.c_char_p, status)
status_is_refusal = _declare("huff_status_is_refusal", ctypes.c_int, status)
version_string = _declare("huff_version_string", ctypes.c_char_p)
options_init = _declare("huff_options_init", None, ctypes.POINTER(Options))
info_init = _declare("huff_info_init", None, ctypes.POINTER(Info))
_buffer_args = (ctypes.c_void_p, size_t, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(size_t), ctypes.POINTER(Options))
compress = _declare("huff_compress", status, *_buffer_args)
decompress = _declare("huff_decompress", status, *_buffer_args)
free = _declare("huff_free", None, ctypes.c_void_p)
read_info = _declare("huff_read_info", status, ctypes.c_void_p, size_t, ctypes.POINTER(Info))
decompressor_create = _declare("huff_decompressor_create", ctypes.c_void_p, ctypes.POINTER(Options))
decompressor_free = _declare("huff_decompressor_free", None, ctypes.c_void_p)
decompressor_read_header = _declare(
    "huff_decompressor_read_header", status, ctypes.c_void_p, READ_FN, ctypes.c_void_p, ctypes.POINTER(Info)
)
decompressor_decode = _declare("huff_decompressor_decode", status, ctypes.c_void_p, WRITE_FN, ctypes.c_void_p)
