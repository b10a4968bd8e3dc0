// SPDX-License-Identifier: MIT
// The public codec interface over the counting, coding and decoding stages.
#include "huff/codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "compress.h"
#include "decompress.h"
#include "format.h"
#include "pages.h"
#include "team.h"

namespace huff {

const char* version() noexcept { return HUFF_VERSION_STRING; }

namespace {

// The pieces a source is read in: two of them, one read while the other is
// counted or encoded.
constexpr std::size_t chunk = 1 << 18;
// The pieces bytes in memory are handed to the team in: to encode, small
// enough that a piece's packed bytes are still in the cache when they are
// written to the sink; to count, larger, as there is no output to keep
// close, and each piece wakes the team's threads once.
constexpr std::size_t memory_piece = 1 << 20;
constexpr std::size_t memory_count_piece = 4 * memory_piece;
static_assert(memory_piece % unit_bytes == 0 && memory_count_piece % unit_bytes == 0,
              "the pieces of bytes in memory start at whole units");

class source_reader final : public piece_reader {
 public:
  // The buffers are not cleared: only what is read into them is used, and a
  // small input touches no more of them than it fills.
  source_reader(source& in, std::unique_ptr<std::uint8_t[]> (&bufs)[2]) : in_(in), bufs_(bufs) {
    for (auto& b : bufs_)
      if (!b) b.reset(new std::uint8_t[chunk]);
  }
  std::size_t next(const std::uint8_t*& p) override {
    std::uint8_t* b = bufs_[turn_].get();
    turn_ ^= 1;
    p = b;
    return in_.read(b, chunk);
  }

 private:
  source& in_;
  std::unique_ptr<std::uint8_t[]> (&bufs_)[2];
  int turn_ = 0;
};

class memory_reader final : public piece_reader {
 public:
  memory_reader(const std::uint8_t* p, std::size_t n, std::size_t piece = memory_piece) : p_(p), n_(n), piece_(piece) {}
  std::size_t next(const std::uint8_t*& p) override {
    const std::size_t m = std::min(piece_, n_ - at_);
    p = p_ + at_;
    at_ += m;
    return m;
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// Options in range, or std::invalid_argument before anything is allocated.
const options& checked(const options& o) {
  if (o.threads > max_threads)
    throw std::invalid_argument("options::threads is " + std::to_string(o.threads) + ", more than the most, " +
                                std::to_string(max_threads));
  return o;
}

// A call on an object, which may run its callbacks: from inside one of
// them, a call on the same object throws call_order and changes nothing,
// and reset() waits for the running call to return.
template <class State>
class running_call {
 public:
  running_call(State& s, const char* what) : s_(s) {
    if (s.busy) throw call_order(std::string(what) + " called from a callback of the same object's running call");
    s.busy = true;
  }
  ~running_call() {
    s_.busy = false;
    if (std::exchange(s_.reset_due, false)) s_.reset();
  }
  running_call(const running_call&) = delete;
  running_call& operator=(const running_call&) = delete;

 private:
  State& s_;
};

}  // namespace

// ---------------------------------------------------------------- compressor

struct compressor::impl {
  options opt;
  huff::team team;
  counts mas{};
  std::uint64_t counted = 0;
  bool planned = false;
  code_table codemas;
  archive_info info;
  std::vector<std::uint8_t> head;
  std::unique_ptr<std::uint8_t[]> bufs[2];
  // The counts of each unit of bytes in memory counted in one call since
  // the job began, kept for encoding those very bytes with threads: it then
  // knows where each unit's bits go without a pass over them. 512 bytes for
  // every 32 KiB of input, only where the input is all in memory anyway.
  std::vector<unit_counts> kept;
  const std::uint8_t* kept_p = nullptr;
  std::size_t kept_n = 0;
  bool busy = false;       // a call is running
  bool reset_due = false;  // reset() from its callbacks, done when it returns

  explicit impl(const options& o) : opt(o), team(o.threads, o.on_thread_start) {}

  void plan() {
    if (planned) return;
    codemas = make_code_table(mas);
    const std::string h = write_header(mas, codemas);
    head.assign(h.begin(), h.end());
    info = {};
    info.length = total_length(mas);
    info.symbols = count_distinct(mas);
    info.header_size = head.size();
    info.archive_size = archive_size(h, mas, codemas);
    for (std::size_t v = 0; v < table_size; ++v) {
      info.present[v] = mas[v] > 0;
      info.codes[v] = codemas[v];
      info.counts[v] = mas[v];
    }
    planned = true;
  }
  void reset() noexcept {
    mas = {};
    counted = 0;
    planned = false;
    forget_kept();
  }
  void forget_kept() noexcept {
    kept = {};
    kept_p = nullptr;
    kept_n = 0;
  }

  const progress_fn& progress_of(const progress_fn* given) const { return given != nullptr ? *given : opt.progress; }

  // Pass one: while the team counts a piece, this thread reads the next.
  // A failure drops the job.
  void count(piece_reader& in, const progress_fn* given) {
    try {
      forget_kept();
      count_pieces(in, nullptr, progress_of(given));
    } catch (...) {
      reset();
      throw;
    }
  }
  // Bytes in memory: the first count of a job with threads keeps the
  // units' counts.
  void count(const std::uint8_t* p, std::size_t n, const progress_fn* given) {
    memory_reader in(p, n, memory_count_piece);
    try {
      const bool keep = team.parallel() && counted == 0 && n >= parallel_min;
      forget_kept();
      if (keep) kept.resize((n + unit_bytes - 1) / unit_bytes);
      count_pieces(in, keep ? kept.data() : nullptr, progress_of(given));
      if (keep) {
        kept_p = p;
        kept_n = n;
      }
    } catch (...) {
      reset();
      throw;
    }
  }
  void count_pieces(piece_reader& in, unit_counts* keep, const progress_fn& progress) {
    planned = false;
    huff::count_pieces(in, &team, mas, counted, progress, keep);
  }

  // Pass two: while the team encodes a piece, this thread writes what the
  // piece before gave and reads the next. Ends the job, also on failure.
  // With `units`, the units' counts of these very bytes.
  void encode(piece_reader& in, sink& out, const progress_fn* given, const unit_counts* units = nullptr) {
    try {
      encode_pieces(in, out, units, progress_of(given));
    } catch (...) {
      reset();
      throw;
    }
    reset();
  }
  void encode(const std::uint8_t* p, std::size_t n, sink& out, const progress_fn* given) {
    memory_reader in(p, n);
    encode(in, out, given, p == kept_p && n == kept_n && kept_p != nullptr ? kept.data() : nullptr);
  }
  std::size_t encode_into(const std::uint8_t* p, std::size_t n, std::uint8_t* dst, std::size_t capacity,
                          const progress_fn* given) {
    std::size_t size = 0;
    try {
      plan();
      if (info.archive_size > capacity)
        throw limit_exceeded("archive takes " + std::to_string(info.archive_size) + " bytes, more than the room of " +
                             std::to_string(capacity) + " bytes given");
      if (dst == nullptr) throw error("compressor::encode_into() given no memory");
      memory_reader in(p, n);
      // The room the archive takes, no more: the 8-byte stores of the codes
      // write no byte past it.
      size = huff::encode_pieces_into(
          in, dst, static_cast<std::size_t>(info.archive_size), mas, codemas, head, info.length, &team,
          p == kept_p && n == kept_n && kept_p != nullptr ? kept.data() : nullptr, progress_of(given));
    } catch (...) {
      reset();
      throw;
    }
    reset();
    return size;
  }
  void encode_pieces(piece_reader& in, sink& out, const unit_counts* units, const progress_fn& progress) {
    plan();
    huff::encode_pieces(in, out, mas, codemas, head, info.length, &team, units, progress);
  }
};

compressor::compressor(const options& opt) : impl_(std::make_unique<impl>(checked(opt))) {}
compressor::~compressor() = default;
compressor::compressor(compressor&&) noexcept = default;
compressor& compressor::operator=(compressor&&) noexcept = default;

void compressor::count(const std::uint8_t* p, std::size_t n) {
  const running_call call(*impl_, "compressor::count()");
  impl_->count(p, n, nullptr);
}

void compressor::count(source& in) {
  const running_call call(*impl_, "compressor::count()");
  source_reader r(in, impl_->bufs);
  impl_->count(r, nullptr);
}

void compressor::count(const std::uint8_t* p, std::size_t n, const progress_fn& progress) {
  const running_call call(*impl_, "compressor::count()");
  impl_->count(p, n, &progress);
}

void compressor::count(source& in, const progress_fn& progress) {
  const running_call call(*impl_, "compressor::count()");
  source_reader r(in, impl_->bufs);
  impl_->count(r, &progress);
}

void compressor::reset() noexcept {
  if (impl_->busy)
    impl_->reset_due = true;
  else
    impl_->reset();
}

const archive_info& compressor::info() {
  const running_call call(*impl_, "compressor::info()");
  impl_->plan();
  return impl_->info;
}

const std::vector<std::uint8_t>& compressor::header() {
  const running_call call(*impl_, "compressor::header()");
  impl_->plan();
  return impl_->head;
}

void compressor::encode(const std::uint8_t* p, std::size_t n, sink& out) {
  const running_call call(*impl_, "compressor::encode()");
  impl_->encode(p, n, out, nullptr);
}

void compressor::encode(source& in, sink& out) {
  const running_call call(*impl_, "compressor::encode()");
  source_reader r(in, impl_->bufs);
  impl_->encode(r, out, nullptr);
}

void compressor::encode(const std::uint8_t* p, std::size_t n, sink& out, const progress_fn& progress) {
  const running_call call(*impl_, "compressor::encode()");
  impl_->encode(p, n, out, &progress);
}

void compressor::encode(source& in, sink& out, const progress_fn& progress) {
  const running_call call(*impl_, "compressor::encode()");
  source_reader r(in, impl_->bufs);
  impl_->encode(r, out, &progress);
}

std::size_t compressor::encode_into(const std::uint8_t* p, std::size_t n, std::uint8_t* dst, std::size_t capacity) {
  const running_call call(*impl_, "compressor::encode_into()");
  return impl_->encode_into(p, n, dst, capacity, nullptr);
}

std::size_t compressor::encode_into(const std::uint8_t* p, std::size_t n, std::uint8_t* dst, std::size_t capacity,
                                    const progress_fn& progress) {
  const running_call call(*impl_, "compressor::encode_into()");
  return impl_->encode_into(p, n, dst, capacity, &progress);
}

// -------------------------------------------------------------- decompressor

struct decompressor::impl {
  options opt;
  huff::team team;
  std::optional<input_buffer> window;
  archive a;
  archive_info info;
  bool ready = false;
  bool busy = false;       // a call is running
  bool reset_due = false;  // reset() from its callbacks, done when it returns

  explicit impl(const options& o) : opt(o), team(o.threads, o.on_thread_start) {}
  void reset() noexcept {
    ready = false;
    window.reset();
  }
};

decompressor::decompressor(const options& opt) : impl_(std::make_unique<impl>(checked(opt))) {}
decompressor::~decompressor() = default;
decompressor::decompressor(decompressor&&) noexcept = default;
decompressor& decompressor::operator=(decompressor&&) noexcept = default;

namespace {

archive_info describe(const archive& a, std::uint64_t header_size) {
  archive_info i;
  i.length = a.length;
  i.symbols = a.chnum;
  i.header_size = header_size;
  for (const code_entry& e : a.mas) {
    i.present[e.symbol] = true;
    i.codes[e.symbol] = e.code;
  }
  return i;
}

}  // namespace

void decompressor::reset() noexcept {
  if (impl_->busy)
    impl_->reset_due = true;
  else
    impl_->reset();
}

const archive_info& decompressor::read_header(source& in) {
  impl& s = *impl_;
  const running_call call(s, "decompressor::read_header()");
  s.ready = false;
  s.window.reset();
  s.window.emplace(in, read_window_size(s.team.awake_at_once()));
  s.a = read_archive(*s.window);
  s.info = describe(s.a, s.window->offset());
  if (s.a.length > s.opt.max_length)
    throw limit_exceeded("archive declares " + std::to_string(s.a.length) + " bytes, more than the limit of " +
                         std::to_string(s.opt.max_length));
  s.ready = true;
  return s.info;
}

void decompressor::decode(sink& out) { decode(out, impl_->opt.progress); }

void decompressor::decode(sink& out, const progress_fn& progress) {
  impl& s = *impl_;
  const running_call call(s, "decompressor::decode()");
  if (!s.ready) throw call_order("decode without a header read just before");
  s.ready = false;
  if (!progress) {
    decode_data(s.a, *s.window, out, &s.team);
    return;
  }
  struct counting_sink final : sink {
    sink& to;
    const progress_fn& progress;
    std::uint64_t done = 0;
    counting_sink(sink& t, const progress_fn& p) : to(t), progress(p) {}
    void write(const std::uint8_t* p, std::size_t n) override {
      to.write(p, n);
      progress(done += n);
    }
    void write_pieces(const piece* pieces, std::size_t count) override {
      to.write_pieces(pieces, count);
      progress(done += total_size(pieces, count));
    }
  } counted(out, progress);
  decode_data(s.a, *s.window, counted, &s.team);
}

std::size_t decompressor::decode_into(std::uint8_t* dst, std::size_t capacity) {
  return decode_into(dst, capacity, impl_->opt.progress);
}

std::size_t decompressor::decode_into(std::uint8_t* dst, std::size_t capacity, const progress_fn& progress) {
  impl& s = *impl_;
  const running_call call(s, "decompressor::decode_into()");
  if (!s.ready) throw call_order("decode_into without a header read just before");
  s.ready = false;
  if (s.a.length > capacity)
    throw limit_exceeded("archive declares " + std::to_string(s.a.length) + " bytes, more than the room of " +
                         std::to_string(capacity) + " bytes given");
  if (dst == nullptr && s.a.length > 0) throw error("decompressor::decode_into() given no memory");
  decode_data(s.a, *s.window, output{nullptr, dst, &progress}, &s.team);
  return static_cast<std::size_t>(s.a.length);
}

// ------------------------------------------------------------ free functions

std::vector<std::uint8_t> compress_buffer(const std::uint8_t* p, std::size_t n, const options& opt) {
  compressor c(opt);
  c.count(p, n);
  const std::uint64_t size = c.info().archive_size;
  std::vector<std::uint8_t> out;
  if (size > out.max_size()) throw std::bad_alloc();
  out.reserve(static_cast<std::size_t>(size));
  ask_for_large_pages(out.data(), out.capacity());
  out.resize(static_cast<std::size_t>(size));
  c.encode_into(p, n, out.data(), out.size());
  return out;
}

std::vector<std::uint8_t> decompress_buffer(const std::uint8_t* p, std::size_t n, const options& opt) {
  memory_source in(p, n);
  decompressor d(opt);
  // Set aside once, after the length is checked against max_length.
  const archive_info& info = d.read_header(in);
  const std::uint64_t room = restored_room(info, n);
  std::vector<std::uint8_t> out;
  if (room > out.max_size()) throw std::bad_alloc();
  out.reserve(static_cast<std::size_t>(room));
  if (room < info.length) {
    // A header that declares more than its data field holds: the restore
    // fails on its way, as it does with room for the length.
    vector_sink to;
    to.bytes = std::move(out);
    d.decode(to);
    return std::move(to.bytes);
  }
  ask_for_large_pages(out.data(), out.capacity());
  out.resize(static_cast<std::size_t>(room));
  d.decode_into(out.data(), out.size());
  return out;
}

archive_info read_info(const std::uint8_t* p, std::size_t n) {
  memory_source in(p, n);
  input_buffer window(in, read_window);
  const archive a = read_archive(window);
  return describe(a, window.offset());
}

void compress_stream(source& counting, source& encoding, sink& out, const options& opt) {
  compressor c(opt);
  c.count(counting);
  c.encode(encoding, out);
}

void decompress_stream(source& in, sink& out, const options& opt) {
  decompressor d(opt);
  d.read_header(in);
  d.decode(out);
}

}  // namespace huff
