// SPDX-License-Identifier: MIT
// huff._huff: the codec for the Python module, over its C++ interface
// (<huff/codec.h>), built into the extension from the library's sources.
//
// The global interpreter lock is released while the codec works; sources
// and sinks that call Python take it back around each call, on the
// caller's thread. Failures become the module's exceptions through
// huff._errors.error_for(status, message), so that one place decides the
// classes; the status numbers and their names are the library's.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "huff/codec.h"
#include "huff/huff.h"

namespace {

// ------------------------------------------------------------- errors

// Sets the module's exception for a status and a message.
void set_error(int status, const std::string& message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return;
  PyObject* errors = PyImport_ImportModule("huff._errors");
  if (errors == nullptr) {
    Py_DECREF(text);
    return;
  }
  PyObject* e = PyObject_CallMethod(errors, "error_for", "iO", status, text);
  Py_DECREF(errors);
  Py_DECREF(text);
  if (e == nullptr) return;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e)), e);
  Py_DECREF(e);
}

void set_no_memory(const std::string& detail) {
  set_error(HUFF_NO_MEMORY, std::string(huff_status_name(HUFF_NO_MEMORY)) + detail);
}

// A Python exception raised in a source or a sink, carried through the
// codec to the caller.
struct python_raised {};

// The exception set now, taken off the thread (nullptr when none), and set
// again: PyErr_Fetch and PyErr_Restore are deprecated from Python 3.12 on.
PyObject* take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return PyErr_GetRaisedException();
#else
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  return value;
#endif
}

// Raises e again; takes its reference.
void raise_exception(PyObject* e) {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(e);
#else
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e)), e);
  Py_DECREF(e);
#endif
}

// A Python exception kept while the codec unwinds.
class kept_error {
 public:
  kept_error() = default;
  kept_error(const kept_error&) = delete;
  kept_error& operator=(const kept_error&) = delete;
  ~kept_error() { Py_XDECREF(e_); }
  // With the interpreter's lock held and an exception set.
  void fetch() {
    Py_XDECREF(e_);
    e_ = take_exception();
  }
  // Raises it again; false when none was kept.
  bool restore() {
    if (e_ == nullptr) return false;
    raise_exception(e_);
    e_ = nullptr;
    return true;
  }

 private:
  PyObject* e_ = nullptr;
};

// Sets the Python exception for the C++ exception being handled. Call
// inside a catch block, with the interpreter's lock held.
void set_error_from_current(kept_error* kept = nullptr) {
  try {
    throw;
  } catch (const python_raised&) {
    if (kept == nullptr || !kept->restore()) PyErr_SetString(PyExc_SystemError, "huff: a lost Python exception");
  } catch (const huff::error& e) {
    set_error(e.code(), e.what());
  } catch (const std::invalid_argument& e) {
    set_error(HUFF_BAD_ARGUMENT, e.what());
  } catch (const std::bad_alloc&) {
    set_no_memory("");
  } catch (const std::exception& e) {
    // The system refusing the resources for a thread, as the C interface
    // reports it.
    set_no_memory(std::string(" (") + e.what() + ")");
  } catch (...) {
    set_no_memory("");
  }
}

// The lock released around the codec's work, and taken back for the
// sources and sinks that call Python.
class unlocked {
 public:
  unlocked() : state_(PyEval_SaveThread()) {}
  ~unlocked() {
    if (state_ != nullptr) PyEval_RestoreThread(state_);
  }
  unlocked(const unlocked&) = delete;
  unlocked& operator=(const unlocked&) = delete;
  void lock() {
    PyEval_RestoreThread(state_);
    state_ = nullptr;
  }
  void unlock() { state_ = PyEval_SaveThread(); }

 private:
  PyThreadState* state_;
};

// While one lives, the interpreter's lock is held again.
class relocked {
 public:
  explicit relocked(unlocked& u) : u_(u) { u_.lock(); }
  ~relocked() { u_.unlock(); }
  relocked(const relocked&) = delete;
  relocked& operator=(const relocked&) = delete;

 private:
  unlocked& u_;
};

huff::options make_options(unsigned threads, unsigned long long max_length) {
  huff::options opt;
  opt.threads = threads;
  opt.max_length = max_length;
  return opt;
}

// The threads asked for, in the library's range; -1 with ValueError set.
int check_threads(unsigned threads) {
  if (threads > huff::max_threads) {
    set_error(HUFF_BAD_ARGUMENT, "threads must be from 0 (one per core) to " + std::to_string(huff::max_threads) +
                                     ", not " + std::to_string(threads));
    return -1;
  }
  return 0;
}

// A contiguous buffer's bytes.
struct buffer_view {
  Py_buffer view{};
  bool held = false;
  ~buffer_view() {
    if (held) PyBuffer_Release(&view);
  }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view.len); }
};

int get_buffer(PyObject* obj, buffer_view& b) {
  if (PyObject_GetBuffer(obj, &b.view, PyBUF_C_CONTIGUOUS) < 0) return -1;
  b.held = true;
  return 0;
}

// A bytes object of n bytes to fill; nullptr with the module's MemoryError
// set when there is no room for it.
PyObject* new_bytes(std::uint64_t n, const char* what) {
  constexpr std::uint64_t most = static_cast<std::uint64_t>(PY_SSIZE_T_MAX) - 4096;
  PyObject* b = n <= most ? PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n)) : nullptr;
  if (b == nullptr) {
    PyErr_Clear();
    set_no_memory(" (" + std::to_string(n) + " bytes for " + what + ")");
  }
  return b;
}

// Calls f(view) with a memoryview of [p, p + n), released after the call:
// a callee that keeps it cannot reach memory the codec has moved on from.
// The result, or nullptr with the exception set (the callee's first).
PyObject* call_with_view(PyObject* f, const std::uint8_t* p, std::size_t n, int flags) {
  PyObject* view =
      PyMemoryView_FromMemory(reinterpret_cast<char*>(const_cast<std::uint8_t*>(p)), static_cast<Py_ssize_t>(n), flags);
  if (view == nullptr) return nullptr;
  PyObject* r = PyObject_CallFunctionObjArgs(f, view, nullptr);
  PyObject* pending = r == nullptr ? take_exception() : nullptr;
  PyObject* released = PyObject_CallMethod(view, "release", nullptr);
  Py_DECREF(view);
  if (pending != nullptr) {
    Py_XDECREF(released);
    PyErr_Clear();
    raise_exception(pending);
    return nullptr;
  }
  if (released == nullptr) {
    Py_XDECREF(r);
    return nullptr;
  }
  Py_DECREF(released);
  return r;
}

// Writes into memory the caller allocated, no more than its room.
class memory_sink final : public huff::sink {
 public:
  memory_sink(std::uint8_t* p, std::size_t room) : p_(p), room_(room) {}
  void write(const std::uint8_t* q, std::size_t n) override {
    if (n > room_ - done_) throw huff::error(HUFF_WRITE_ERROR, "more bytes than the room made for them");
    std::memcpy(p_ + done_, q, n);
    done_ += n;
  }
  std::size_t done() const { return done_; }

 private:
  std::uint8_t* p_;
  std::size_t room_;
  std::size_t done_ = 0;
};

// Calls a Python write(b) with each piece, on the caller's thread.
class python_sink final : public huff::sink {
 public:
  python_sink(PyObject* write, unlocked& u, kept_error& kept) : write_(write), u_(u), kept_(kept) {}
  void write(const std::uint8_t* p, std::size_t n) override {
    relocked lock(u_);
    while (n > 0) {
      PyObject* r = call_with_view(write_, p, n, PyBUF_READ);
      if (r == nullptr) fail();
      // None: a writer that does not count, taken as all written.
      std::size_t wrote = n;
      if (r != Py_None) {
        const Py_ssize_t k = PyLong_AsSsize_t(r);
        Py_DECREF(r);
        if (k == -1 && PyErr_Occurred()) fail();
        if (k <= 0 || static_cast<std::size_t>(k) > n) {
          set_error(HUFF_WRITE_ERROR,
                    "the file object's write() wrote " + std::to_string(k) + " of " + std::to_string(n) + " bytes");
          fail();
        }
        wrote = static_cast<std::size_t>(k);
      } else {
        Py_DECREF(r);
      }
      p += wrote;
      n -= wrote;
    }
  }

 private:
  [[noreturn]] void fail() {
    kept_.fetch();
    throw python_raised{};
  }
  PyObject* write_;
  unlocked& u_;
  kept_error& kept_;
};

// Reads a Python file object through readinto(), on the caller's thread.
class python_source final : public huff::source {
 public:
  python_source(PyObject* file, unlocked& u, kept_error& kept) : file_(file), u_(u), kept_(kept) {}
  std::size_t read(std::uint8_t* buf, std::size_t n) override {
    relocked lock(u_);
    PyObject* readinto = PyObject_GetAttrString(file_, "readinto");
    if (readinto == nullptr) fail();
    PyObject* r = call_with_view(readinto, buf, n, PyBUF_WRITE);
    Py_DECREF(readinto);
    if (r == nullptr) fail();
    const Py_ssize_t k = r == Py_None ? -1 : PyLong_AsSsize_t(r);
    Py_DECREF(r);
    if (k == -1 && PyErr_Occurred()) fail();
    if (k < 0 || static_cast<std::size_t>(k) > n) {
      set_error(HUFF_READ_ERROR, "readinto() gave " + std::to_string(k) + " for a buffer of " + std::to_string(n));
      fail();
    }
    return static_cast<std::size_t>(k);
  }

 private:
  [[noreturn]] void fail() {
    kept_.fetch();
    throw python_raised{};
  }
  PyObject* file_;
  unlocked& u_;
  kept_error& kept_;
};

// ---------------------------------------------------------- functions

PyObject* py_compress(PyObject*, PyObject* args) {
  PyObject* data;
  unsigned threads = 1;
  if (!PyArg_ParseTuple(args, "OI", &data, &threads)) return nullptr;
  if (check_threads(threads) < 0) return nullptr;
  buffer_view in;
  if (get_buffer(data, in) < 0) return nullptr;
  PyObject* out = nullptr;
  try {
    huff::compressor c(make_options(threads, UINT64_MAX));
    std::uint64_t size = 0;
    {
      unlocked u;
      c.count(in.data(), in.size());
      size = c.info().archive_size;
    }
    out = new_bytes(size, "the archive");
    if (out == nullptr) return nullptr;
    {
      // The codes written straight into their place in the result.
      unlocked u;
      c.encode_into(in.data(), in.size(), reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(out)),
                    static_cast<std::size_t>(size));
    }
    return out;
  } catch (...) {
    Py_XDECREF(out);
    set_error_from_current();
    return nullptr;
  }
}

PyObject* py_decompress(PyObject*, PyObject* args) {
  PyObject* data;
  unsigned threads = 1;
  unsigned long long max_length = UINT64_MAX;
  if (!PyArg_ParseTuple(args, "OIK", &data, &threads, &max_length)) return nullptr;
  if (check_threads(threads) < 0) return nullptr;
  buffer_view in;
  if (get_buffer(data, in) < 0) return nullptr;
  PyObject* out = nullptr;
  try {
    huff::decompressor d(make_options(threads, max_length));
    huff::memory_source src(in.data(), in.size());
    std::uint64_t length = 0, room = 0;
    {
      unlocked u;
      const huff::archive_info& info = d.read_header(src);
      length = info.length;
      // The room the library's own restores take: the declared length, or
      // no more than the data field can hold where that is less.
      room = huff::restored_room(info, in.size());
    }
    out = new_bytes(room, "the restored data");
    if (out == nullptr) return nullptr;
    auto* dst = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(out));
    if (room == length) {
      // Each byte decoded straight into its place in the result.
      unlocked u;
      d.decode_into(dst, static_cast<std::size_t>(room));
      return out;
    }
    // A header that declares more than its data field holds fails on its
    // way, within that room.
    memory_sink sink(dst, static_cast<std::size_t>(room));
    {
      unlocked u;
      d.decode(sink);
    }
    if (sink.done() != length) throw huff::bad_archive(HUFF_TRUNCATED);
    return out;
  } catch (...) {
    Py_XDECREF(out);
    set_error_from_current();
    return nullptr;
  }
}

PyObject* py_read_info(PyObject*, PyObject* arg) {
  buffer_view in;
  if (get_buffer(arg, in) < 0) return nullptr;
  huff::archive_info info;
  try {
    unlocked u;
    info = huff::read_info(in.data(), in.size());
  } catch (...) {
    set_error_from_current();
    return nullptr;
  }
  PyObject* codes = PyDict_New();
  if (codes == nullptr) return nullptr;
  for (int v = 0; v < 256; ++v) {
    if (!info.present[static_cast<std::size_t>(v)]) continue;
    const std::string& code = info.codes[static_cast<std::size_t>(v)];
    PyObject* key = PyLong_FromLong(v);
    PyObject* value = PyUnicode_FromStringAndSize(code.data(), static_cast<Py_ssize_t>(code.size()));
    const int bad = key == nullptr || value == nullptr || PyDict_SetItem(codes, key, value) < 0;
    Py_XDECREF(key);
    Py_XDECREF(value);
    if (bad) {
      Py_DECREF(codes);
      return nullptr;
    }
  }
  return Py_BuildValue("KiKN", static_cast<unsigned long long>(info.length), info.symbols,
                       static_cast<unsigned long long>(info.header_size), codes);
}

// A status number as the enumeration holds it: its values fit in 6 bits,
// and 63 is none of them.
huff_status as_status(long s) { return static_cast<huff_status>(s >= 0 && s < 64 ? s : 63); }

PyObject* py_status_name(PyObject*, PyObject* arg) {
  const long s = PyLong_AsLong(arg);
  if (s == -1 && PyErr_Occurred()) return nullptr;
  return PyUnicode_FromString(huff_status_name(as_status(s)));
}

PyObject* py_status_is_refusal(PyObject*, PyObject* arg) {
  const long s = PyLong_AsLong(arg);
  if (s == -1 && PyErr_Occurred()) return nullptr;
  return PyBool_FromLong(s >= 0 && s < 64 && huff_status_is_refusal(as_status(s)));
}

// ------------------------------------------------------------ Encoder

// Compression in two passes: count() each piece as it comes, then encode()
// the same bytes again from memory or from a file object.
struct Encoder {
  PyObject ob_base;
  huff::compressor* c;
  bool busy;
};

int encoder_init(PyObject* self, PyObject* args, PyObject* kwds) {
  auto* e = reinterpret_cast<Encoder*>(self);
  static const char* names[] = {"threads", nullptr};
  unsigned threads = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "|I", const_cast<char**>(names), &threads)) return -1;
  if (check_threads(threads) < 0) return -1;
  try {
    delete e->c;
    e->c = nullptr;
    e->c = new huff::compressor(make_options(threads, UINT64_MAX));
    // The job starts with nothing counted: an empty input is an input too.
    static const std::uint8_t none[1] = {0};
    e->c->count(none, 0);
  } catch (...) {
    set_error_from_current();
    return -1;
  }
  return 0;
}

void encoder_dealloc(PyObject* self) {
  auto* e = reinterpret_cast<Encoder*>(self);
  if (e->c != nullptr) {
    unlocked u;
    delete e->c;
  }
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

bool encoder_ready(Encoder* e) {
  if (e->c == nullptr) {
    PyErr_SetString(PyExc_ValueError, "the encoder is not initialized");
    return false;
  }
  if (e->busy) {
    set_error(HUFF_CALL_ORDER, "the encoder is in use by another call");
    return false;
  }
  return true;
}

PyObject* encoder_count(PyObject* self, PyObject* arg) {
  auto* e = reinterpret_cast<Encoder*>(self);
  if (!encoder_ready(e)) return nullptr;
  buffer_view in;
  if (get_buffer(arg, in) < 0) return nullptr;
  e->busy = true;
  try {
    unlocked u;
    e->c->count(in.data(), in.size());
  } catch (...) {
    e->busy = false;
    set_error_from_current();
    return nullptr;
  }
  e->busy = false;
  Py_RETURN_NONE;
}

// encode(input, write): `input` a bytes-like object holding what was
// counted, or a file object giving it through readinto(); write(b) is
// called with each piece of the archive. Ends the job; the next count()
// starts another.
PyObject* encoder_encode(PyObject* self, PyObject* args) {
  auto* e = reinterpret_cast<Encoder*>(self);
  PyObject* input;
  PyObject* write;
  if (!PyArg_ParseTuple(args, "OO", &input, &write)) return nullptr;
  if (!encoder_ready(e)) return nullptr;
  buffer_view in;
  const bool in_memory = PyObject_CheckBuffer(input);
  if (in_memory && get_buffer(input, in) < 0) return nullptr;
  kept_error kept;
  e->busy = true;
  try {
    unlocked u;
    python_sink sink(write, u, kept);
    if (in_memory) {
      e->c->encode(in.data(), in.size(), sink);
    } else {
      python_source src(input, u, kept);
      e->c->encode(src, sink);
    }
  } catch (...) {
    e->busy = false;
    set_error_from_current(&kept);
    return nullptr;
  }
  e->busy = false;
  Py_RETURN_NONE;
}

PyMethodDef encoder_methods[] = {
    {"count", encoder_count, METH_O, "count(data): counts the byte values of a piece of the input."},
    {"encode", encoder_encode, METH_VARARGS,
     "encode(input, write): writes the archive of what was counted, reading it again from `input`."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot encoder_slots[] = {
    {Py_tp_init, reinterpret_cast<void*>(encoder_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(encoder_dealloc)},
    {Py_tp_methods, encoder_methods},
    {Py_tp_doc, const_cast<char*>("Encoder(threads=1): a compressor's two passes.")},
    {0, nullptr},
};

PyType_Spec encoder_spec = {"huff._huff.Encoder", sizeof(Encoder), 0, Py_TPFLAGS_DEFAULT, encoder_slots};

// ------------------------------------------------------------ Decoder

// The restore of an archive read from a Python file object, pulled a piece
// at a time. The decompressor runs on a thread of its own and stops at
// each read and each write: reads of the file object are made by the
// caller, on the caller's thread, inside readinto(), and only as the
// restore needs them; restored bytes are copied straight into the
// caller's buffer.
class pull_restore {
 public:
  // The most read from the file object at once.
  static constexpr std::size_t read_piece = std::size_t{256} << 10;

  explicit pull_restore(const huff::options& opt) : opt_(opt) {}
  ~pull_restore() { stop(); }
  pull_restore(const pull_restore&) = delete;
  pull_restore& operator=(const pull_restore&) = delete;

  // What a pull() ends with.
  enum class step {
    filled,  // the buffer is full
    idle,    // nothing more to copy now: bytes copied, or `patience` spent
    input,   // the restore waits for input: input_buffer()
    end,     // the restore has ended: rethrow()
  };

  // Starts the restore; throws what std::thread throws.
  void start() {
    worker_ = std::thread([this] { run(); });
  }
  bool started() const { return worker_.joinable(); }

  // Stops the restore and waits for its thread; call without the
  // interpreter's lock.
  void stop() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }

  // Copies restored bytes into [p, p + n), adding their number to
  // `copied`, until it is full, the restore needs input or ends, or, with
  // none copied, `patience` has passed. Call without the interpreter's
  // lock.
  step pull(std::uint8_t* p, std::size_t n, std::size_t& copied, std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      if (waiting_ == wait::output && copied < n) {
        const std::size_t k = std::min(out_n_, n - copied);
        std::memcpy(p + copied, out_p_, k);
        out_p_ += k;
        out_n_ -= k;
        copied += k;
        if (out_n_ == 0) {
          waiting_ = wait::nothing;
          cv_.notify_all();
        }
        continue;
      }
      if (copied == n) return step::filled;
      // Bytes copied: handed over before the caller's file is read again.
      if (waiting_ == wait::input) return copied > 0 ? step::idle : step::input;
      if (waiting_ == wait::end) return step::end;
      // The restore is working: wait for what it restores next.
      if (!cv_.wait_for(lock, patience, [this] { return waiting_ != wait::nothing; }) && copied == 0) {
        return step::idle;
      }
    }
  }

  // The buffer the restore wants filled (while it waits for input).
  std::uint8_t* input_buffer() const { return in_p_; }
  std::size_t input_room() const { return in_n_; }
  // Hands over the bytes read into it: 0 at the end of the file object.
  void give_input(std::size_t n) {
    {
      std::lock_guard<std::mutex> lock(m_);
      in_got_ = n;
      answered_ = true;
      waiting_ = wait::nothing;
    }
    cv_.notify_all();
  }

  // After the end: the failure, if any (rethrows it), and the length.
  void rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }
  bool header_read() const {
    std::lock_guard<std::mutex> lock(m_);
    return header_read_;
  }
  std::uint64_t length() const {
    std::lock_guard<std::mutex> lock(m_);
    return length_;
  }

 private:
  struct stopped {};
  // What the restore's thread waits for.
  enum class wait { nothing, input, output, end };

  class channel_source final : public huff::source {
   public:
    explicit channel_source(pull_restore& r) : r_(r) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
      std::unique_lock<std::mutex> lock(r_.m_);
      if (r_.stopping_) throw stopped{};
      r_.in_p_ = buf;
      r_.in_n_ = std::min(n, read_piece);
      r_.answered_ = false;
      r_.waiting_ = wait::input;
      r_.cv_.notify_all();
      r_.cv_.wait(lock, [this] { return r_.answered_ || r_.stopping_; });
      if (r_.stopping_) throw stopped{};
      r_.answered_ = false;
      return r_.in_got_;
    }

   private:
    pull_restore& r_;
  };

  class channel_sink final : public huff::sink {
   public:
    explicit channel_sink(pull_restore& r) : r_(r) {}
    void write(const std::uint8_t* p, std::size_t n) override {
      if (n == 0) return;
      std::unique_lock<std::mutex> lock(r_.m_);
      if (r_.stopping_) throw stopped{};
      r_.out_p_ = p;
      r_.out_n_ = n;
      r_.waiting_ = wait::output;
      r_.cv_.notify_all();
      r_.cv_.wait(lock, [this] { return r_.out_n_ == 0 || r_.stopping_; });
      if (r_.stopping_) throw stopped{};
    }

   private:
    pull_restore& r_;
  };

  void run() {
    std::exception_ptr failure;
    try {
      huff::decompressor d(opt_);
      channel_source src(*this);
      channel_sink out(*this);
      const huff::archive_info& info = d.read_header(src);
      {
        std::lock_guard<std::mutex> lock(m_);
        header_read_ = true;
        length_ = info.length;
      }
      d.decode(out);
    } catch (const stopped&) {
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      failure_ = failure;
      waiting_ = wait::end;
    }
    cv_.notify_all();
  }

  huff::options opt_;
  std::thread worker_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  wait waiting_ = wait::nothing;
  bool stopping_ = false;
  bool answered_ = false;
  std::uint8_t* in_p_ = nullptr;
  std::size_t in_n_ = 0;
  std::size_t in_got_ = 0;
  const std::uint8_t* out_p_ = nullptr;
  std::size_t out_n_ = 0;
  std::exception_ptr failure_;
  bool header_read_ = false;
  std::uint64_t length_ = 0;
};

struct Decoder {
  PyObject ob_base;
  pull_restore* r;
  PyObject* file;
  PyObject* error;  // the failure, raised again by every later call
  bool ended;
  bool busy;
};

int decoder_init(PyObject* self, PyObject* args, PyObject* kwds) {
  auto* d = reinterpret_cast<Decoder*>(self);
  static const char* names[] = {"file", "threads", "max_length", nullptr};
  PyObject* file;
  unsigned threads = 1;
  unsigned long long max_length = UINT64_MAX;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|IK", const_cast<char**>(names), &file, &threads, &max_length)) {
    return -1;
  }
  if (check_threads(threads) < 0) return -1;
  if (d->r != nullptr) {
    PyErr_SetString(PyExc_ValueError, "a Decoder is initialized once");
    return -1;
  }
  try {
    d->r = new pull_restore(make_options(threads, max_length));
  } catch (...) {
    set_error_from_current();
    return -1;
  }
  Py_INCREF(file);
  d->file = file;
  return 0;
}

void decoder_stop(Decoder* d) {
  if (d->r == nullptr) return;
  pull_restore* r = d->r;
  d->r = nullptr;
  unlocked u;
  delete r;
}

int decoder_traverse(PyObject* self, visitproc visit, void* arg) {
  auto* d = reinterpret_cast<Decoder*>(self);
  Py_VISIT(d->file);
  Py_VISIT(d->error);
#if PY_VERSION_HEX >= 0x03090000
  Py_VISIT(Py_TYPE(self));  // a heap type's instances hold it from 3.9 on
#endif
  return 0;
}

int decoder_clear(PyObject* self) {
  auto* d = reinterpret_cast<Decoder*>(self);
  Py_CLEAR(d->file);
  Py_CLEAR(d->error);
  return 0;
}

void decoder_dealloc(PyObject* self) {
  auto* d = reinterpret_cast<Decoder*>(self);
  PyObject_GC_UnTrack(self);
  decoder_stop(d);
  decoder_clear(self);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// Keeps the exception set now as the Decoder's failure and stops the restore.
void decoder_fail(Decoder* d) {
  PyObject* e = take_exception();
  Py_XDECREF(d->error);
  d->error = e;
  decoder_stop(d);
}

PyObject* decoder_raise_kept(Decoder* d) {
  if (d->error == nullptr) {
    PyErr_SetString(PyExc_SystemError, "huff: a failure without an exception");
    return nullptr;
  }
  // Raised afresh each time: its traceback does not grow with every call.
  PyException_SetTraceback(d->error, Py_None);
  Py_INCREF(d->error);
  raise_exception(d->error);
  return nullptr;
}

// Fills the restore's input buffer from the file object: readinto() of at
// most its room, or read() where there is no readinto(). -1 with the
// exception set.
Py_ssize_t decoder_read_file(Decoder* d) {
  const std::size_t room = d->r->input_room();
  std::uint8_t* buf = d->r->input_buffer();
  Py_ssize_t got = -1;
  PyObject* readinto = PyObject_GetAttrString(d->file, "readinto");
  if (readinto == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
  }
  if (readinto != nullptr) {
    PyObject* r = call_with_view(readinto, buf, room, PyBUF_WRITE);
    Py_DECREF(readinto);
    if (r == nullptr) return -1;
    if (r == Py_None) {
      Py_DECREF(r);
      set_error(HUFF_READ_ERROR, "the archive's file object has no bytes ready (non-blocking)");
      return -1;
    }
    got = PyLong_AsSsize_t(r);
    Py_DECREF(r);
    if (got == -1 && PyErr_Occurred()) return -1;
  } else {
    PyObject* r = PyObject_CallMethod(d->file, "read", "n", static_cast<Py_ssize_t>(room));
    if (r == nullptr) return -1;
    if (r == Py_None) {
      Py_DECREF(r);
      set_error(HUFF_READ_ERROR, "the archive's file object has no bytes ready (non-blocking)");
      return -1;
    }
    {
      buffer_view b;
      if (get_buffer(r, b) < 0) {
        Py_DECREF(r);
        return -1;
      }
      got = static_cast<Py_ssize_t>(b.size());
      if (b.size() <= room) std::memcpy(buf, b.data(), b.size());
    }
    Py_DECREF(r);
  }
  if (got < 0 || static_cast<std::size_t>(got) > room) {
    set_error(HUFF_READ_ERROR,
              "the archive's file object gave " + std::to_string(got) + " bytes for a read of " + std::to_string(room));
    return -1;
  }
  return got;
}

// readinto(b): restored bytes into b, as many as fit unless the end comes
// first, or some are there and more would need the file object read again
// (which may wait, on a pipe); 0 at the end. A failure is raised again by
// every later call.
PyObject* decoder_readinto(PyObject* self, PyObject* arg) {
  auto* d = reinterpret_cast<Decoder*>(self);
  if (d->error != nullptr) return decoder_raise_kept(d);
  if (d->busy) {
    set_error(HUFF_CALL_ORDER, "the archive is being read by another call");
    return nullptr;
  }
  Py_buffer view;
  if (PyObject_GetBuffer(arg, &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) return nullptr;
  auto* dst = static_cast<std::uint8_t*>(view.buf);
  const auto n = static_cast<std::size_t>(view.len);
  if (d->ended || n == 0 || d->r == nullptr) {
    PyBuffer_Release(&view);
    if (d->r == nullptr && !d->ended) {
      PyErr_SetString(PyExc_ValueError, "I/O operation on a closed archive");
      return nullptr;
    }
    return PyLong_FromLong(0);
  }
  d->busy = true;
  if (!d->r->started()) {
    try {
      d->r->start();
    } catch (...) {
      d->busy = false;
      PyBuffer_Release(&view);
      set_error_from_current();
      return nullptr;
    }
  }
  std::size_t copied = 0;
  PyObject* result = nullptr;
  for (;;) {
    pull_restore::step w;
    {
      unlocked u;
      w = d->r->pull(dst, n, copied, std::chrono::milliseconds(50));
    }
    if (w == pull_restore::step::filled || (w == pull_restore::step::idle && copied > 0)) {
      result = PyLong_FromSize_t(copied);
      break;
    }
    if (w == pull_restore::step::idle) {
      // Nothing yet: a signal's handler (Ctrl-C) may run; the restore
      // stays where it is.
      if (PyErr_CheckSignals() < 0) break;
      continue;
    }
    if (w == pull_restore::step::input) {
      const Py_ssize_t got = decoder_read_file(d);
      if (got < 0) {
        decoder_fail(d);
        decoder_raise_kept(d);
        break;
      }
      d->r->give_input(static_cast<std::size_t>(got));
      continue;
    }
    // The end: the restore has finished or failed.
    try {
      d->r->rethrow();
    } catch (...) {
      set_error_from_current();
      decoder_fail(d);
      decoder_raise_kept(d);
      break;
    }
    d->ended = true;
    result = PyLong_FromSize_t(copied);
    break;
  }
  d->busy = false;
  PyBuffer_Release(&view);
  return result;
}

PyObject* decoder_close(PyObject* self, PyObject*) {
  auto* d = reinterpret_cast<Decoder*>(self);
  if (d->busy) {
    set_error(HUFF_CALL_ORDER, "the archive is being read by another call");
    return nullptr;
  }
  decoder_stop(d);
  Py_RETURN_NONE;
}

PyObject* decoder_get_length(PyObject* self, void*) {
  auto* d = reinterpret_cast<Decoder*>(self);
  if (d->r == nullptr || !d->r->header_read()) Py_RETURN_NONE;
  return PyLong_FromUnsignedLongLong(d->r->length());
}

PyObject* decoder_get_ended(PyObject* self, void*) { return PyBool_FromLong(reinterpret_cast<Decoder*>(self)->ended); }

PyMethodDef decoder_methods[] = {
    {"readinto", decoder_readinto, METH_O, "readinto(b): restored bytes into b; 0 at the end."},
    {"close", decoder_close, METH_NOARGS, "close(): stops the restore."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef decoder_getset[] = {
    {"length", decoder_get_length, nullptr, "The length the header declares, once it is read; else None.", nullptr},
    {"ended", decoder_get_ended, nullptr, "True once the whole archive is restored and checked.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot decoder_slots[] = {
    {Py_tp_init, reinterpret_cast<void*>(decoder_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(decoder_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(decoder_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(decoder_clear)},
    {Py_tp_methods, decoder_methods},
    {Py_tp_getset, decoder_getset},
    {Py_tp_doc, const_cast<char*>("Decoder(file, threads=1, max_length=2**64-1): an archive restored as it is read.")},
    {0, nullptr},
};

PyType_Spec decoder_spec = {"huff._huff.Decoder", sizeof(Decoder), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                            decoder_slots};

// -------------------------------------------------------------- module

PyMethodDef module_methods[] = {
    {"compress", py_compress, METH_VARARGS, "compress(data, threads): the archive of data."},
    {"decompress", py_decompress, METH_VARARGS, "decompress(archive, threads, max_length): the restored bytes."},
    {"read_info", py_read_info, METH_O, "read_info(archive): (length, symbols, header_size, codes)."},
    {"status_name", py_status_name, METH_O, "status_name(status): the library's text for a status."},
    {"status_is_refusal", py_status_is_refusal, METH_O, "status_is_refusal(status): whether it refuses an archive."},
    {nullptr, nullptr, 0, nullptr},
};

int add_type(PyObject* m, PyType_Spec* type_spec, const char* name) {
  PyObject* type = PyType_FromSpec(type_spec);
  if (type == nullptr) return -1;
  if (PyModule_AddObject(m, name, type) < 0) {
    Py_DECREF(type);
    return -1;
  }
  return 0;
}

int module_exec(PyObject* m) {
  struct named {
    const char* name;
    huff_status value;
  };
  static const named statuses[] = {
      {"OK", HUFF_OK},
      {"NOT_ARCHIVE", HUFF_NOT_ARCHIVE},
      {"HEADER_DAMAGED", HUFF_HEADER_DAMAGED},
      {"LENGTH_OUT_OF_RANGE", HUFF_LENGTH_OUT_OF_RANGE},
      {"NEGATIVE_LENGTH", HUFF_NEGATIVE_LENGTH},
      {"COUNT_OUT_OF_RANGE", HUFF_COUNT_OUT_OF_RANGE},
      {"NO_CODE_TABLE", HUFF_NO_CODE_TABLE},
      {"DUPLICATE_VALUE", HUFF_DUPLICATE_VALUE},
      {"BAD_CODE_CHARACTER", HUFF_BAD_CODE_CHARACTER},
      {"NOT_PREFIX_CODE", HUFF_NOT_PREFIX_CODE},
      {"INCOMPLETE_CODE", HUFF_INCOMPLETE_CODE},
      {"TRUNCATED", HUFF_TRUNCATED},
      {"TRAILING_BYTES", HUFF_TRAILING_BYTES},
      {"NONZERO_PADDING", HUFF_NONZERO_PADDING},
      {"LIMIT_EXCEEDED", HUFF_LIMIT_EXCEEDED},
      {"INPUT_CHANGED", HUFF_INPUT_CHANGED},
      {"NO_MEMORY", HUFF_NO_MEMORY},
      {"READ_ERROR", HUFF_READ_ERROR},
      {"WRITE_ERROR", HUFF_WRITE_ERROR},
      {"BAD_ARGUMENT", HUFF_BAD_ARGUMENT},
      {"CALL_ORDER", HUFF_CALL_ORDER},
  };
  for (const named& s : statuses) {
    if (PyModule_AddIntConstant(m, s.name, s.value) < 0) return -1;
  }
  if (PyModule_AddIntConstant(m, "MAX_THREADS", huff::max_threads) < 0) return -1;
  if (PyModule_AddStringConstant(m, "version", huff::version()) < 0) return -1;
  if (add_type(m, &encoder_spec, "Encoder") < 0 || add_type(m, &decoder_spec, "Decoder") < 0) return -1;
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "huff._huff",
    "The huff codec, built from the library's sources.",
    0,
    module_methods,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__huff(void) { return PyModuleDef_Init(&module_def); }
