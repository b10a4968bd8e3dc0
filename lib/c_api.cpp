// SPDX-License-Identifier: MIT
// The C interface over the C++ one: statuses for exceptions, callbacks for
// sources and sinks, buffers from malloc.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "decompress.h"
#include "huff/codec.h"
#include "huff/huff.h"
#include "pages.h"

static_assert(HUFF_MAX_THREADS == huff::max_threads, "one thread limit for both interfaces");

namespace {

// A callback that reported a failure, on its way out through the codec.
struct callback_failed {
  huff_status status;
};

class callback_source final : public huff::source {
 public:
  void set(huff_read_fn fn, void* context) {
    fn_ = fn;
    context_ = context;
  }
  std::size_t read(std::uint8_t* buf, std::size_t n) override {
    std::size_t got = 0;
    if (fn_(context_, buf, n, &got) != 0) throw callback_failed{HUFF_READ_ERROR};
    if (got > n) throw callback_failed{HUFF_BAD_ARGUMENT};
    return got;
  }

 private:
  huff_read_fn fn_ = nullptr;
  void* context_ = nullptr;
};

class callback_sink final : public huff::sink {
 public:
  callback_sink(huff_write_fn fn, void* context) : fn_(fn), context_(context) {}
  void write(const std::uint8_t* p, std::size_t n) override {
    if (n > 0 && fn_(context_, p, n) != 0) throw callback_failed{HUFF_WRITE_ERROR};
  }

 private:
  huff_write_fn fn_;
  void* context_;
};

// A buffer from malloc that grows as bytes come, up to a known total.
class malloc_sink final : public huff::sink {
 public:
  explicit malloc_sink(std::uint64_t expected) : expected_(expected) {}
  ~malloc_sink() override { std::free(p_); }
  malloc_sink(const malloc_sink&) = delete;
  malloc_sink& operator=(const malloc_sink&) = delete;

  // A first size; the buffer grows from there.
  void reserve(std::size_t n) { grow(n); }
  void write(const std::uint8_t* p, std::size_t n) override {
    if (n == 0) return;
    if (n > capacity_ - size_) {
      if (n > SIZE_MAX - size_) throw std::bad_alloc();
      std::size_t want = size_ + n;
      // Doubling, but never past the total announced.
      if (capacity_ < SIZE_MAX / 2) want = std::max(want, capacity_ * 2);
      if (expected_ >= size_ + n && expected_ < want) want = static_cast<std::size_t>(expected_);
      grow(want);
    }
    std::memcpy(p_ + size_, p, n);
    size_ += n;
  }
  // The room reserved, for bytes placed there directly.
  std::uint8_t* data() { return p_; }
  void placed(std::size_t n) { size_ = n; }
  // Hands the bytes over: *out owns them (at least one byte allocated).
  void release(void** out, std::size_t* out_n) {
    if (p_ == nullptr) grow(1);
    *out = p_;
    *out_n = size_;
    p_ = nullptr;
  }

 private:
  void grow(std::size_t n) {
    if (n <= capacity_) return;
    void* q = std::realloc(p_, n);
    if (q == nullptr) throw std::bad_alloc();
    p_ = static_cast<std::uint8_t*>(q);
    capacity_ = n;
  }

  std::uint64_t expected_;
  std::uint8_t* p_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

template <class F>
huff_status guarded(F&& f) noexcept {
  try {
    f();
    return HUFF_OK;
  } catch (const callback_failed& e) {
    return e.status;
  } catch (const huff::error& e) {
    return e.code();
  } catch (...) {
    // std::bad_alloc, and the system refusing the resources for a thread.
    return HUFF_NO_MEMORY;
  }
}

// The options a C caller gave: false when its size field is not one this
// library can read.
bool to_options(const huff_options* given, huff::options& opt) {
  if (given == nullptr) return true;
  if (given->size < sizeof(huff_options)) return false;
  // A newer header's fields this library does not know: only when unset.
  const auto* bytes = reinterpret_cast<const unsigned char*>(given);
  for (std::size_t i = sizeof(huff_options); i < given->size; ++i)
    if (bytes[i] != 0) return false;
  opt.threads = given->threads;
  opt.max_length = given->max_length;
  return true;
}

huff_status fill_info(const huff::archive_info& from, huff_info* to) {
  if (to == nullptr || to->size < sizeof(huff_info)) return HUFF_BAD_ARGUMENT;
  const std::size_t size = to->size;
  std::memset(to, 0, sizeof(huff_info));
  to->size = size;
  to->length = from.length;
  to->symbols = from.symbols;
  to->header_size = from.header_size;
  to->archive_size = from.archive_size;
  for (std::size_t v = 0; v < 256; ++v) {
    if (!from.present[v]) continue;
    to->present[v] = 1;
    const std::string& code = from.codes[v];
    to->code_length[v] = static_cast<std::uint8_t>(code.size());
    for (std::size_t i = 0; i < code.size(); ++i)
      if (code[i] == '1') to->code_bits[v][i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
  }
  return HUFF_OK;
}

// A C progress callback as the codec takes it; none when it is NULL.
huff::progress_fn to_progress(huff_progress_fn progress, void* context) noexcept {
  if (progress == nullptr) return nullptr;
  try {
    return [progress, context](std::uint64_t done) { progress(context, done); };
  } catch (...) {
    return nullptr;  // too small to fail in practice; progress is then not reported
  }
}

void clear_output(void** out, std::size_t* out_n) {
  if (out != nullptr) *out = nullptr;
  if (out_n != nullptr) *out_n = 0;
}

}  // namespace

struct huff_compressor {
  explicit huff_compressor(const huff::options& opt) : c(opt) {}
  huff::compressor c;
  huff::progress_fn progress;
};

struct huff_decompressor {
  explicit huff_decompressor(const huff::options& opt) : d(opt) {}
  huff::decompressor d;
  callback_source in;  // read by read_header and, through the window, by decode
  huff::progress_fn progress;
  bool header_read = false;
};

extern "C" {

void huff_options_init(huff_options* opt) {
  if (opt == nullptr) return;
  std::memset(opt, 0, sizeof *opt);
  opt->size = sizeof *opt;
  opt->threads = 1;
  opt->max_length = UINT64_MAX;
}

void huff_info_init(huff_info* info) {
  if (info == nullptr) return;
  std::memset(info, 0, sizeof *info);
  info->size = sizeof *info;
}

void huff_free(void* p) { std::free(p); }

huff_status huff_compress(const void* src, size_t n, void** out, size_t* out_n, const huff_options* opt) {
  clear_output(out, out_n);
  huff::options o;
  if (out == nullptr || out_n == nullptr || (src == nullptr && n > 0) || !to_options(opt, o)) return HUFF_BAD_ARGUMENT;
  const auto* p = static_cast<const std::uint8_t*>(src);
  return guarded([&] {
    huff::compressor c(o);
    c.count(p, n);
    const std::uint64_t size = c.info().archive_size;
    if (size > SIZE_MAX) throw std::bad_alloc();
    malloc_sink sink(size);
    sink.reserve(static_cast<std::size_t>(size));
    huff::ask_for_large_pages(sink.data(), static_cast<std::size_t>(size));
    c.encode(p, n, sink);
    sink.release(out, out_n);
  });
}

huff_status huff_decompress(const void* src, size_t n, void** out, size_t* out_n, const huff_options* opt) {
  clear_output(out, out_n);
  huff::options o;
  if (out == nullptr || out_n == nullptr || (src == nullptr && n > 0) || !to_options(opt, o)) return HUFF_BAD_ARGUMENT;
  return guarded([&] {
    huff::memory_source in(static_cast<const std::uint8_t*>(src), n);
    huff::decompressor d(o);
    const huff::archive_info& i = d.read_header(in);
    if (i.length > SIZE_MAX) throw std::bad_alloc();
    malloc_sink sink(i.length);
    // Set aside once and touched once as the bytes are decoded into it.
    const std::uint64_t room = huff::restored_room(i, n);
    sink.reserve(static_cast<std::size_t>(room));
    if (room < i.length) {
      // More declared than the data field holds: fails on its way.
      d.decode(sink);
    } else {
      huff::ask_for_large_pages(sink.data(), static_cast<std::size_t>(room));
      sink.placed(d.decode_into(sink.data(), static_cast<std::size_t>(room)));
    }
    sink.release(out, out_n);
  });
}

huff_status huff_read_info(const void* src, size_t n, huff_info* info) {
  if ((src == nullptr && n > 0) || info == nullptr || info->size < sizeof(huff_info)) return HUFF_BAD_ARGUMENT;
  huff_status s = HUFF_OK;
  const huff_status g =
      guarded([&] { s = fill_info(huff::read_info(static_cast<const std::uint8_t*>(src), n), info); });
  return g != HUFF_OK ? g : s;
}

// ---------------------------------------------------------------- compressor

huff_compressor* huff_compressor_create(const huff_options* opt) {
  huff::options o;
  if (!to_options(opt, o)) return nullptr;
  try {
    return new huff_compressor(o);
  } catch (...) {
    return nullptr;
  }
}

void huff_compressor_free(huff_compressor* c) { delete c; }

void huff_compressor_reset(huff_compressor* c) {
  if (c != nullptr) c->c.reset();
}

void huff_compressor_set_progress(huff_compressor* c, huff_progress_fn progress, void* context) {
  if (c == nullptr) return;
  c->progress = to_progress(progress, context);
}

huff_status huff_compressor_count(huff_compressor* c, huff_read_fn read, void* context) {
  if (c == nullptr || read == nullptr) return HUFF_BAD_ARGUMENT;
  callback_source in;
  in.set(read, context);
  return guarded([&] { c->c.count(in, c->progress); });
}

huff_status huff_compressor_count_buffer(huff_compressor* c, const void* p, size_t n) {
  if (c == nullptr || (p == nullptr && n > 0)) return HUFF_BAD_ARGUMENT;
  return guarded([&] { c->c.count(static_cast<const std::uint8_t*>(p), n, c->progress); });
}

huff_status huff_compressor_info(huff_compressor* c, huff_info* info) {
  if (c == nullptr || info == nullptr || info->size < sizeof(huff_info)) return HUFF_BAD_ARGUMENT;
  huff_status s = HUFF_OK;
  const huff_status g = guarded([&] { s = fill_info(c->c.info(), info); });
  return g != HUFF_OK ? g : s;
}

huff_status huff_compressor_encode(huff_compressor* c, huff_read_fn read, void* read_context, huff_write_fn write,
                                   void* write_context) {
  if (c == nullptr || read == nullptr || write == nullptr) return HUFF_BAD_ARGUMENT;
  callback_source in;
  in.set(read, read_context);
  callback_sink out(write, write_context);
  return guarded([&] { c->c.encode(in, out, c->progress); });
}

huff_status huff_compressor_encode_buffer(huff_compressor* c, const void* p, size_t n, huff_write_fn write,
                                          void* write_context) {
  if (c == nullptr || (p == nullptr && n > 0) || write == nullptr) return HUFF_BAD_ARGUMENT;
  callback_sink out(write, write_context);
  return guarded([&] { c->c.encode(static_cast<const std::uint8_t*>(p), n, out, c->progress); });
}

// -------------------------------------------------------------- decompressor

huff_decompressor* huff_decompressor_create(const huff_options* opt) {
  huff::options o;
  if (!to_options(opt, o)) return nullptr;
  try {
    return new huff_decompressor(o);
  } catch (...) {
    return nullptr;
  }
}

void huff_decompressor_free(huff_decompressor* d) { delete d; }

void huff_decompressor_reset(huff_decompressor* d) {
  if (d == nullptr) return;
  d->d.reset();
  d->header_read = false;
}

void huff_decompressor_set_progress(huff_decompressor* d, huff_progress_fn progress, void* context) {
  if (d == nullptr) return;
  d->progress = to_progress(progress, context);
}

huff_status huff_decompressor_read_header(huff_decompressor* d, huff_read_fn read, void* context, huff_info* info) {
  if (d == nullptr || read == nullptr || (info != nullptr && info->size < sizeof(huff_info))) return HUFF_BAD_ARGUMENT;
  d->header_read = false;
  d->d.reset();
  d->in.set(read, context);
  huff_status s = HUFF_OK;
  const huff_status g = guarded([&] {
    const huff::archive_info& i = d->d.read_header(d->in);
    if (info != nullptr) s = fill_info(i, info);
  });
  if (g != HUFF_OK) return g;
  d->header_read = s == HUFF_OK;
  return s;
}

huff_status huff_decompressor_decode(huff_decompressor* d, huff_write_fn write, void* context) {
  if (d == nullptr || write == nullptr) return HUFF_BAD_ARGUMENT;
  if (!d->header_read) return HUFF_CALL_ORDER;
  d->header_read = false;
  callback_sink out(write, context);
  return guarded([&] { d->d.decode(out, d->progress); });
}

huff_status huff_decompressor_decode_into(huff_decompressor* d, void* dst, size_t capacity, size_t* written) {
  if (written != nullptr) *written = 0;
  if (d == nullptr || written == nullptr || (dst == nullptr && capacity > 0)) return HUFF_BAD_ARGUMENT;
  if (!d->header_read) return HUFF_CALL_ORDER;
  d->header_read = false;
  return guarded([&] { *written = d->d.decode_into(static_cast<std::uint8_t*>(dst), capacity, d->progress); });
}

}  // extern "C"
