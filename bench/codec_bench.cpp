// SPDX-License-Identifier: MIT
// The codec's stages in memory, each on this thread, in MB/s of
// uncompressed data next to a memcpy of the same buffer: counting and
// encoding in large pieces and in pieces of 32 KiB, the decoding loops (one
// stream, lanes) and the restore of a data field. Samples are built from
// the corpus when there is one, else generated.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "compress.h"
#include "decode_fast.h"
#include "decompress.h"
#include "test_data.h"

namespace {

using huff::testing::bytes;

constexpr std::size_t sample_size = 16 << 20;
constexpr std::size_t encode_piece = 1 << 18;
// Pieces of 32 KiB: too small to count by pairs of bytes, as a caller that
// counts many small buffers does. Every benchmark here runs on one thread.
constexpr std::size_t small_piece = 1 << 15;

bool mostly_text(const bytes& b) {
  const auto printable =
      std::count_if(b.begin(), b.end(), [](std::uint8_t c) { return c == '\n' || (c >= 32 && c < 127); });
  return !b.empty() && static_cast<double>(printable) >= 0.97 * static_cast<double>(b.size());
}

bytes repeat_to_size(const bytes& unit) {
  bytes out;
  out.reserve(sample_size);
  while (out.size() < sample_size)
    out.insert(out.end(), unit.begin(),
               unit.begin() + static_cast<long>(std::min(unit.size(), sample_size - out.size())));
  return out;
}

// "text": the corpus files that are text; "mixed": every corpus file.
const bytes& sample(const std::string& name) {
  static std::map<std::string, bytes> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  bytes unit;
  for (const auto& f : huff::testing::corpus_files()) {
    const bytes b = huff::testing::read_file(f);
    if (name == "mixed" || mostly_text(b)) unit.insert(unit.end(), b.begin(), b.end());
  }
  if (unit.size() < 1024) {
    unit = huff::testing::text_sample(1 << 20, 7);
    if (name == "mixed") {
      huff::testing::rng r{99};
      for (std::size_t i = 0; i < unit.size(); i += 3) unit[i] = static_cast<std::uint8_t>(r.next() >> 56);
    }
  }
  return cache[name] = repeat_to_size(unit);
}

struct archive_in_memory {
  bytes arc;
  huff::archive a;
  std::size_t data_at = 0;
  bytes data;  // the data field followed by zeros
};

const archive_in_memory& compressed(const std::string& name) {
  static std::map<std::string, archive_in_memory> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  archive_in_memory& m = cache[name];
  m.arc = huff::compress_buffer(sample(name));
  huff::memory_source src(m.arc);
  huff::input_buffer in(src, huff::read_window);
  m.a = huff::read_archive(in);
  m.data_at = static_cast<std::size_t>(in.offset());
  m.data.assign(m.arc.begin() + static_cast<long>(m.data_at), m.arc.end());
  m.data.resize(m.data.size() + 256);
  return m;
}

void set_bytes(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void bm_memcpy(benchmark::State& state, const std::string& name) {
  const bytes& in = sample(name);
  bytes out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state, in.size());
}

// Counting alone, the whole sample in one call (two threads) or in pieces
// of `piece` bytes.
void bm_count(benchmark::State& state, const std::string& name, std::size_t piece) {
  const bytes& in = sample(name);
  for (auto _ : state) {
    huff::counts mas{};
    for (std::size_t at = 0; at < in.size(); at += piece)
      huff::count_bytes(in.data() + at, std::min(piece, in.size() - at), mas);
    benchmark::DoNotOptimize(mas);
  }
  set_bytes(state, in.size());
}

void bm_tree_codes(benchmark::State& state, const std::string& name) {
  huff::counts mas{};
  huff::count_bytes(sample(name).data(), sample(name).size(), mas);
  for (auto _ : state) {
    const huff::code_table codemas = huff::make_code_table(mas);
    huff::encoder enc(mas, codemas);
    benchmark::DoNotOptimize(&enc);
  }
}

// Encoding alone, in pieces of `piece` bytes as a file is read.
void bm_encode(benchmark::State& state, const std::string& name, std::size_t piece) {
  const bytes& in = sample(name);
  huff::counts mas{};
  huff::count_bytes(in.data(), in.size(), mas);
  const huff::code_table codemas = huff::make_code_table(mas);
  std::vector<std::uint8_t> out;
  out.reserve(in.size() * 2);
  for (auto _ : state) {
    out.clear();
    huff::encoder enc(mas, codemas);
    for (std::size_t at = 0; at < in.size(); at += piece)
      enc.encode(in.data() + at, std::min(piece, in.size() - at), out);
    enc.finish(out);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, in.size());
}

void bm_decode_single(benchmark::State& state, const std::string& name, huff::cpu_variant v) {
  const archive_in_memory& m = compressed(name);
  const huff::fast_decoder dec(m.a.tree, v);
  bytes out(m.a.length + huff::fast_decoder::out_slack);
  for (auto _ : state) {
    std::uint64_t bit = 0;
    const std::size_t n = dec.run(m.data.data(), bit, (m.data.size() - 128) * 8, out.data(), m.a.length);
    if (n != m.a.length) state.SkipWithError("short decode");
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, m.a.length);
}

void bm_decode_lanes(benchmark::State& state, const std::string& name, huff::cpu_variant v) {
  const archive_in_memory& m = compressed(name);
  const huff::fast_decoder dec(m.a.tree, v);
  huff::lane_decoder lanes(dec, static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  bytes out(m.a.length + huff::fast_decoder::out_slack);
  const std::uint64_t stop = (m.data.size() - 128) * 8;
  for (auto _ : state) {
    std::uint64_t bit = 0;
    std::size_t k = 0;
    while (k + 8 * lanes.max_block() + 1024 < m.a.length && bit / 8 + lanes.max_block() < m.data.size() - 128) {
      const auto r = lanes.decode(m.data.data(), bit, (bit / 8 + lanes.max_block()) * 8);
      for (const auto& p : *r.pieces) {
        std::memcpy(out.data() + k, p.p, p.n);
        k += p.n;
      }
      bit = r.end;
    }
    k += dec.run(m.data.data(), bit, stop, out.data() + k, m.a.length - k);
    if (k != m.a.length) state.SkipWithError("short decode");
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, m.a.length);
}

void bm_decompress_buffer(benchmark::State& state, const std::string& name) {
  const archive_in_memory& m = compressed(name);
  for (auto _ : state) {
    huff::memory_source src(m.arc);
    huff::input_buffer in(src, huff::read_window);
    const huff::archive a = huff::read_archive(in);
    struct null_sink final : huff::sink {
      void write(const std::uint8_t* p, std::size_t) override { benchmark::DoNotOptimize(p); }
    } out;
    huff::decode_data(a, in, out);
  }
  set_bytes(state, m.a.length);
}

void register_all() {
  for (const std::string name : {"text", "mixed"}) {
    // Wall time, which for one thread is its processor time and more.
    auto add = [&](const char* stage, auto fn, auto... args) {
      return benchmark::RegisterBenchmark((stage + ("/" + name)).c_str(), fn, name, args...)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    add("memcpy", bm_memcpy);
    add("count", bm_count, sample_size);
    add("count_32k_pieces", bm_count, small_piece);
    add("tree_codes", bm_tree_codes)->Unit(benchmark::kMicrosecond);
    add("encode", bm_encode, encode_piece);
    add("encode_32k_pieces", bm_encode, small_piece);
    // The decoding loops as this processor runs them best, and portable
    // where that is another variant.
    add("decode_single", bm_decode_single, huff::best_cpu_variant());
    add("decode_lanes", bm_decode_lanes, huff::best_cpu_variant())->Args({4, 1 << 14})->Args({8, 1 << 13});
    if (huff::best_cpu_variant() != huff::cpu_variant::portable) {
      add("decode_single_portable", bm_decode_single, huff::cpu_variant::portable);
      add("decode_lanes_portable", bm_decode_lanes, huff::cpu_variant::portable)->Args({4, 1 << 14});
    }
    add("decode_data", bm_decompress_buffer);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (huff::testing::corpus_files().empty()) std::fprintf(stderr, "no corpus: generated samples\n");
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
