// SPDX-License-Identifier: MIT
// The C interface over the C++ one: statuses for exceptions, callbacks for
// sources and sinks, buffers from malloc.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "huff/codec.h"
#include "huff/huff.h"
#include "pages.h"

static_assert(HUFF_MAX_THREADS == huff::max_threads, "one thread limit for both interfaces");
// The first sizes are those of today's structures: a field added later
// raises sizeof, never these.
static_assert(HUFF_OPTIONS_SIZE_V1 == sizeof(huff_options) && HUFF_INFO_SIZE_V1 == sizeof(huff_info),
              "the structures as first released");

namespace {

// A callback that reported a failure, on its way out through the codec.
struct callback_failed {
  huff_status status;
  const char* why;
};

// The message of a context's last call: "" after one that worked. Held in
// place, so that keeping it never allocates; a longer one is cut.
class last_message {
 public:
  void clear() noexcept { text_[0] = '\0'; }
  void set(const char* why) noexcept {
    const std::size_t n = std::min(std::strlen(why), sizeof text_ - 1);
    std::memcpy(text_, why, n);
    text_[n] = '\0';
  }
  const char* get() const noexcept { return text_; }
  // Copied into a caller's buffer, cut to its size.
  void copy_to(char* to, std::size_t size) const noexcept {
    if (to == nullptr || size == 0) return;
    const std::size_t n = std::min(std::strlen(text_), size - 1);
    std::memcpy(to, text_, n);
    to[n] = '\0';
  }

 private:
  char text_[HUFF_MESSAGE_SIZE] = "";
};

class callback_source final : public huff::source {
 public:
  void set(huff_read_fn fn, void* context) {
    fn_ = fn;
    context_ = context;
  }
  std::size_t read(std::uint8_t* buf, std::size_t n) override {
    std::size_t got = 0;
    if (fn_(context_, buf, n, &got) != 0) throw callback_failed{HUFF_READ_ERROR, "read error"};
    if (got > n) throw callback_failed{HUFF_BAD_ARGUMENT, "a read callback gave more bytes than it was asked for"};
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
    if (n > 0 && fn_(context_, p, n) != 0) throw callback_failed{HUFF_WRITE_ERROR, "write error"};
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

// Runs f, its outcome a status and its failure's whole message in m.
template <class F>
huff_status guarded(last_message& m, F&& f) noexcept {
  try {
    f();
    m.clear();
    return HUFF_OK;
  } catch (const callback_failed& e) {
    m.set(e.why);
    return e.status;
  } catch (const huff::error& e) {
    m.set(e.what());
    return e.code();
  } catch (const std::invalid_argument& e) {
    m.set(e.what());
    return HUFF_BAD_ARGUMENT;
  } catch (...) {
    // std::bad_alloc, and the system refusing the resources for a thread.
    m.set(huff_status_name(HUFF_NO_MEMORY));
    return HUFF_NO_MEMORY;
  }
}

// A status with its message.
huff_status failed(last_message& m, huff_status s, const char* why) noexcept {
  m.set(why);
  return s;
}

// A message with figures, put together in place: a text of up to
// HUFF_MESSAGE_SIZE bytes.
class message_text {
 public:
  message_text& operator<<(const char* s) noexcept {
    while (*s != '\0' && at_ + 1 < sizeof text_) text_[at_++] = *s++;
    text_[at_] = '\0';
    return *this;
  }
  message_text& operator<<(std::uint64_t v) noexcept {
    char digits[24];
    *std::to_chars(digits, digits + sizeof digits - 1, v).ptr = '\0';
    return *this << static_cast<const char*>(digits);
  }
  const char* get() const noexcept { return text_; }

 private:
  char text_[HUFF_MESSAGE_SIZE] = "";
  std::size_t at_ = 0;
};

// The options a C caller gave, or HUFF_BAD_ARGUMENT with the reason in m:
// a size field this library cannot read, or a setting out of range.
huff_status to_options(const huff_options* given, huff::options& opt, last_message& m) noexcept {
  if (given == nullptr) return HUFF_OK;
  message_text why;
  if (given->size < HUFF_OPTIONS_SIZE_V1) {
    why << "huff_options.size is " << std::uint64_t{given->size} << ", less than the first structure's "
        << std::uint64_t{HUFF_OPTIONS_SIZE_V1};
    return failed(m, HUFF_BAD_ARGUMENT, why.get());
  }
  // A newer header's fields this library does not know: only when unset.
  const auto* bytes = reinterpret_cast<const unsigned char*>(given);
  for (std::size_t i = sizeof(huff_options); i < given->size; ++i)
    if (bytes[i] != 0) {
      why << "huff_options sets a field this library does not know, at byte " << std::uint64_t{i};
      return failed(m, HUFF_BAD_ARGUMENT, why.get());
    }
  // Every field is within the first structure, which the size covers.
  if (given->threads > HUFF_MAX_THREADS) {
    why << "huff_options.threads is " << std::uint64_t{given->threads} << ", more than HUFF_MAX_THREADS ("
        << std::uint64_t{HUFF_MAX_THREADS} << ")";
    return failed(m, HUFF_BAD_ARGUMENT, why.get());
  }
  opt.threads = given->threads;
  opt.max_length = given->max_length;
  return HUFF_OK;
}

// A huff_info the caller gave: one of at least the first structure's size.
huff_status check_info(const huff_info* info, last_message& m) noexcept {
  if (info == nullptr) return failed(m, HUFF_BAD_ARGUMENT, "no huff_info");
  if (info->size < HUFF_INFO_SIZE_V1) {
    message_text why;
    why << "huff_info.size is " << std::uint64_t{info->size} << ", less than the first structure's "
        << std::uint64_t{HUFF_INFO_SIZE_V1};
    return failed(m, HUFF_BAD_ARGUMENT, why.get());
  }
  return HUFF_OK;
}

// Writes the fields within to->size that this library knows.
void fill_info(const huff::archive_info& from, huff_info* to) noexcept {
  huff_info all;
  std::memset(&all, 0, sizeof all);
  all.length = from.length;
  all.symbols = from.symbols;
  all.header_size = from.header_size;
  all.archive_size = from.archive_size;
  for (std::size_t v = 0; v < 256; ++v) {
    if (!from.present[v]) continue;
    all.present[v] = 1;
    const std::string& code = from.codes[v];
    all.code_length[v] = static_cast<std::uint8_t>(code.size());
    for (std::size_t i = 0; i < code.size(); ++i)
      if (code[i] == '1') all.code_bits[v][i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
  }
  const std::size_t size = to->size;
  all.size = size;
  std::memcpy(to, &all, std::min(size, sizeof all));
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

// A context's own state around the C++ object. While one of its calls runs
// (`running`), its callbacks may call it: the calls with a status are
// refused, and reset, set_progress and free wait for the running call to
// return.
struct huff_context {
  last_message message;
  bool running = false;
  bool reset_due = false;
  bool free_due = false;
  bool progress_due = false;
  huff::progress_fn progress;
  huff::progress_fn next_progress;

  void set_progress(huff_progress_fn fn, void* context) {
    huff::progress_fn p = to_progress(fn, context);
    if (running) {
      next_progress = std::move(p);
      progress_due = true;
    } else {
      progress = std::move(p);
    }
  }
};

struct huff_compressor : huff_context {
  explicit huff_compressor(const huff::options& opt) : c(opt) {}
  huff::compressor c;
  bool counted = false;  // a count in this job: info and encode may follow
  void reset() noexcept {
    c.reset();
    counted = false;
  }
};

struct huff_decompressor : huff_context {
  explicit huff_decompressor(const huff::options& opt) : d(opt) {}
  huff::decompressor d;
  callback_source in;  // read by read_header and, through the window, by decode
  void reset() noexcept { d.reset(); }
};

namespace {

// Runs a call of context x that may run its callbacks; afterwards, what they
// asked of x meanwhile.
template <class Context, class F>
huff_status run(Context* x, F&& f) noexcept {
  x->running = true;
  const huff_status s = f();
  x->running = false;
  if (x->free_due) {
    delete x;
    return s;
  }
  if (std::exchange(x->reset_due, false)) x->reset();
  if (std::exchange(x->progress_due, false)) x->progress = std::move(x->next_progress);
  return s;
}

template <class Context>
Context* create(const huff_options* opt, huff_status* status) noexcept {
  huff_status ignored = HUFF_OK;
  huff_status& s = status != nullptr ? *status : ignored;
  last_message m;
  huff::options o;
  if ((s = to_options(opt, o, m)) != HUFF_OK) return nullptr;
  try {
    return new Context(o);
  } catch (const std::invalid_argument&) {
    s = HUFF_BAD_ARGUMENT;
  } catch (...) {
    s = HUFF_NO_MEMORY;
  }
  return nullptr;
}

template <class Context>
void free_context(Context* x) noexcept {
  if (x == nullptr) return;
  if (x->running)
    x->free_due = true;
  else
    delete x;
}

template <class Context>
void reset_context(Context* x) noexcept {
  if (x == nullptr) return;
  if (x->running)
    x->reset_due = true;
  else
    x->reset();
}

}  // namespace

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

}  // extern "C"

namespace {

huff_status compress_into(const void* src, size_t n, void** out, size_t* out_n, const huff_options* opt,
                          last_message& m) {
  clear_output(out, out_n);
  if (out == nullptr || out_n == nullptr) return failed(m, HUFF_BAD_ARGUMENT, "no place for the output");
  if (src == nullptr && n > 0) return failed(m, HUFF_BAD_ARGUMENT, "no input");
  huff::options o;
  if (const huff_status s = to_options(opt, o, m); s != HUFF_OK) return s;
  const auto* p = static_cast<const std::uint8_t*>(src);
  return guarded(m, [&] {
    huff::compressor c(o);
    c.count(p, n);
    const std::uint64_t size = c.info().archive_size;
    if (size > SIZE_MAX) throw std::bad_alloc();
    malloc_sink sink(size);
    sink.reserve(static_cast<std::size_t>(size));
    huff::ask_for_large_pages(sink.data(), static_cast<std::size_t>(size));
    sink.placed(c.encode_into(p, n, sink.data(), static_cast<std::size_t>(size)));
    sink.release(out, out_n);
  });
}

huff_status decompress_into(const void* src, size_t n, void** out, size_t* out_n, const huff_options* opt,
                            last_message& m) {
  clear_output(out, out_n);
  if (out == nullptr || out_n == nullptr) return failed(m, HUFF_BAD_ARGUMENT, "no place for the output");
  if (src == nullptr && n > 0) return failed(m, HUFF_BAD_ARGUMENT, "no input");
  huff::options o;
  if (const huff_status s = to_options(opt, o, m); s != HUFF_OK) return s;
  return guarded(m, [&] {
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

huff_status read_info_into(const void* src, size_t n, huff_info* info, last_message& m) {
  if (src == nullptr && n > 0) return failed(m, HUFF_BAD_ARGUMENT, "no input");
  if (const huff_status s = check_info(info, m); s != HUFF_OK) return s;
  return guarded(m, [&] { fill_info(huff::read_info(static_cast<const std::uint8_t*>(src), n), info); });
}

}  // namespace

extern "C" {

huff_status huff_compress(const void* src, size_t n, void** out, size_t* out_n, const huff_options* opt) {
  last_message m;
  return compress_into(src, n, out, out_n, opt, m);
}

huff_status huff_decompress(const void* src, size_t n, void** out, size_t* out_n, const huff_options* opt) {
  last_message m;
  return decompress_into(src, n, out, out_n, opt, m);
}

huff_status huff_read_info(const void* src, size_t n, huff_info* info) {
  last_message m;
  return read_info_into(src, n, info, m);
}

huff_status huff_compress_ex(const void* src, size_t n, void** out, size_t* out_n, const huff_options* opt,
                             char* message, size_t message_size) {
  last_message m;
  const huff_status s = compress_into(src, n, out, out_n, opt, m);
  m.copy_to(message, message_size);
  return s;
}

huff_status huff_decompress_ex(const void* src, size_t n, void** out, size_t* out_n, const huff_options* opt,
                               char* message, size_t message_size) {
  last_message m;
  const huff_status s = decompress_into(src, n, out, out_n, opt, m);
  m.copy_to(message, message_size);
  return s;
}

huff_status huff_read_info_ex(const void* src, size_t n, huff_info* info, char* message, size_t message_size) {
  last_message m;
  const huff_status s = read_info_into(src, n, info, m);
  m.copy_to(message, message_size);
  return s;
}

// ---------------------------------------------------------------- compressor

huff_compressor* huff_compressor_create(const huff_options* opt) { return create<huff_compressor>(opt, nullptr); }

huff_compressor* huff_compressor_create_ex(const huff_options* opt, huff_status* status) {
  return create<huff_compressor>(opt, status);
}

void huff_compressor_free(huff_compressor* c) { free_context(c); }

void huff_compressor_reset(huff_compressor* c) { reset_context(c); }

void huff_compressor_set_progress(huff_compressor* c, huff_progress_fn progress, void* context) {
  if (c != nullptr) c->set_progress(progress, context);
}

const char* huff_compressor_message(const huff_compressor* c) { return c != nullptr ? c->message.get() : ""; }

}  // extern "C"

namespace {

// A call from inside one of the context's own callbacks: refused, and
// nothing changed.
constexpr huff_status reentered = HUFF_CALL_ORDER;

// A compressor's call that failed before it ran: the job is dropped.
huff_status drop_job(huff_compressor* c, huff_status s, const char* why) {
  c->reset();
  return failed(c->message, s, why);
}

template <class F>
huff_status count_with(huff_compressor* c, F&& count) {
  return run(c, [&] {
    const huff_status s = guarded(c->message, count);
    c->counted = s == HUFF_OK;
    return s;
  });
}

template <class F>
huff_status encode_with(huff_compressor* c, F&& encode) {
  if (!c->counted) return failed(c->message, HUFF_CALL_ORDER, "encode without a count in this job");
  return run(c, [&] {
    c->counted = false;
    return guarded(c->message, encode);
  });
}

}  // namespace

extern "C" {

huff_status huff_compressor_count(huff_compressor* c, huff_read_fn read, void* context) {
  if (c == nullptr) return HUFF_BAD_ARGUMENT;
  if (c->running) return reentered;
  if (read == nullptr) return drop_job(c, HUFF_BAD_ARGUMENT, "no read callback");
  callback_source in;
  in.set(read, context);
  return count_with(c, [&] { c->c.count(in, c->progress); });
}

huff_status huff_compressor_count_buffer(huff_compressor* c, const void* p, size_t n) {
  if (c == nullptr) return HUFF_BAD_ARGUMENT;
  if (c->running) return reentered;
  if (p == nullptr && n > 0) return drop_job(c, HUFF_BAD_ARGUMENT, "no input");
  return count_with(c, [&] { c->c.count(static_cast<const std::uint8_t*>(p), n, c->progress); });
}

huff_status huff_compressor_info(huff_compressor* c, huff_info* info) {
  if (c == nullptr) return HUFF_BAD_ARGUMENT;
  if (c->running) return reentered;
  if (const huff_status s = check_info(info, c->message); s != HUFF_OK) {
    c->reset();
    return s;
  }
  if (!c->counted) return failed(c->message, HUFF_CALL_ORDER, "info without a count in this job");
  const huff_status s = guarded(c->message, [&] { fill_info(c->c.info(), info); });
  if (s != HUFF_OK) c->reset();
  return s;
}

huff_status huff_compressor_encode(huff_compressor* c, huff_read_fn read, void* read_context, huff_write_fn write,
                                   void* write_context) {
  if (c == nullptr) return HUFF_BAD_ARGUMENT;
  if (c->running) return reentered;
  if (read == nullptr || write == nullptr)
    return drop_job(c, HUFF_BAD_ARGUMENT, read == nullptr ? "no read callback" : "no write callback");
  callback_source in;
  in.set(read, read_context);
  callback_sink out(write, write_context);
  return encode_with(c, [&] { c->c.encode(in, out, c->progress); });
}

huff_status huff_compressor_encode_buffer(huff_compressor* c, const void* p, size_t n, huff_write_fn write,
                                          void* write_context) {
  if (c == nullptr) return HUFF_BAD_ARGUMENT;
  if (c->running) return reentered;
  if (p == nullptr && n > 0) return drop_job(c, HUFF_BAD_ARGUMENT, "no input");
  if (write == nullptr) return drop_job(c, HUFF_BAD_ARGUMENT, "no write callback");
  callback_sink out(write, write_context);
  return encode_with(c, [&] { c->c.encode(static_cast<const std::uint8_t*>(p), n, out, c->progress); });
}

// -------------------------------------------------------------- decompressor

huff_decompressor* huff_decompressor_create(const huff_options* opt) {
  return create<huff_decompressor>(opt, nullptr);
}

huff_decompressor* huff_decompressor_create_ex(const huff_options* opt, huff_status* status) {
  return create<huff_decompressor>(opt, status);
}

void huff_decompressor_free(huff_decompressor* d) { free_context(d); }

void huff_decompressor_reset(huff_decompressor* d) { reset_context(d); }

void huff_decompressor_set_progress(huff_decompressor* d, huff_progress_fn progress, void* context) {
  if (d != nullptr) d->set_progress(progress, context);
}

const char* huff_decompressor_message(const huff_decompressor* d) { return d != nullptr ? d->message.get() : ""; }

huff_status huff_decompressor_read_header(huff_decompressor* d, huff_read_fn read, void* context, huff_info* info) {
  if (d == nullptr) return HUFF_BAD_ARGUMENT;
  if (d->running) return reentered;
  // Whatever the outcome, an archive read before is gone.
  d->reset();
  if (read == nullptr) return failed(d->message, HUFF_BAD_ARGUMENT, "no read callback");
  if (info != nullptr)
    if (const huff_status s = check_info(info, d->message); s != HUFF_OK) return s;
  d->in.set(read, context);
  return run(d, [&] {
    return guarded(d->message, [&] {
      const huff::archive_info& i = d->d.read_header(d->in);
      if (info != nullptr) fill_info(i, info);
    });
  });
}

huff_status huff_decompressor_decode(huff_decompressor* d, huff_write_fn write, void* context) {
  if (d == nullptr) return HUFF_BAD_ARGUMENT;
  if (d->running) return reentered;
  if (write == nullptr) {
    d->reset();
    return failed(d->message, HUFF_BAD_ARGUMENT, "no write callback");
  }
  callback_sink out(write, context);
  return run(d, [&] { return guarded(d->message, [&] { d->d.decode(out, d->progress); }); });
}

huff_status huff_decompressor_decode_into(huff_decompressor* d, void* dst, size_t capacity, size_t* written) {
  if (written != nullptr) *written = 0;
  if (d == nullptr) return HUFF_BAD_ARGUMENT;
  if (d->running) return reentered;
  if (written == nullptr || (dst == nullptr && capacity > 0)) {
    d->reset();
    return failed(d->message, HUFF_BAD_ARGUMENT, written == nullptr ? "no place for the count" : "no destination");
  }
  return run(d, [&] {
    return guarded(d->message,
                   [&] { *written = d->d.decode_into(static_cast<std::uint8_t*>(dst), capacity, d->progress); });
  });
}

}  // extern "C"
