// SPDX-License-Identifier: MIT
// The processor time a compression or a restore takes with a number of
// threads, through the objects, writing into room set aside and touched
// beforehand:
//
//   huff_thread_cost [-r ROUNDS] compress|decompress THREADS MB FILE...
//
// The FILEs are read and repeated, in turn, until the input holds MB
// megabytes; decompress first compresses it (not measured). Prints the
// processor time of the whole process during the call (every thread's, the
// threads' start and end included), the call's wall time, and the caller's
// thread's own processor time where the system reports it. Run it
// alternately with different THREADS and compare medians. With -r, the call
// is made ROUNDS times in the process, each measured (for a profiler,
// which then sees mostly the calls).
#include <huff/codec.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "room_sink.h"

namespace {

using huff_bench::checksum;
using huff_bench::room_sink;

using bytes = std::vector<std::uint8_t>;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

rusage usage_of(int who) {
  rusage r{};
  getrusage(who, &r);
  return r;
}

double cpu(const rusage& r) { return seconds(r.ru_utime) + seconds(r.ru_stime); }

double caller_cpu() {
#ifdef RUSAGE_THREAD
  return cpu(usage_of(RUSAGE_THREAD));
#else
  return 0;
#endif
}

int usage() {
  std::fputs("usage: huff_thread_cost [-r ROUNDS] compress|decompress THREADS MB FILE...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1;
  if (argc > 2 && std::strcmp(argv[1], "-r") == 0) {
    rounds = std::atoi(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc < 5 || rounds < 1) return usage();
  const std::string what = argv[1];
  if (what != "compress" && what != "decompress") return usage();
  huff::options opt;
  opt.threads = static_cast<unsigned>(std::atoi(argv[2]));
  const auto want = static_cast<std::size_t>(std::atof(argv[3]) * 1e6);
  std::vector<bytes> files;
  for (int i = 4; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    if (!f) return usage();
    files.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  bytes in;
  in.reserve(want);
  for (std::size_t k = 0; in.size() < want; ++k) {
    const bytes& f = files[k % files.size()];
    in.insert(in.end(), f.begin(), f.begin() + static_cast<long>(std::min(f.size(), want - in.size())));
    if (f.empty() && k > files.size()) return usage();
  }
  std::size_t restored = in.size();
  if (what == "decompress") in = huff::compress_buffer(in);

  std::size_t room = restored;
  if (what == "compress") {
    huff::compressor sizer;
    sizer.count(in.data(), in.size());
    room = static_cast<std::size_t>(sizer.info().archive_size);
  }
  room_sink out(room);
  for (int round = 0; round < rounds; ++round) {
    out.clear();
    const rusage self0 = usage_of(RUSAGE_SELF);
    const double caller0 = caller_cpu();
    const auto wall0 = std::chrono::steady_clock::now();
    {
      if (what == "compress") {
        huff::compressor c(opt);
        c.count(in.data(), in.size());
        c.encode(in.data(), in.size(), out);
      } else {
        huff::memory_source src(in.data(), in.size());
        huff::decompressor d(opt);
        d.read_header(src);
        d.decode(out);
      }
    }
    const auto wall1 = std::chrono::steady_clock::now();
    const rusage self1 = usage_of(RUSAGE_SELF);
    const double caller1 = caller_cpu();
    std::printf(
        "%s threads=%u: %zu bytes, checksum %016llx, cpu %.1f ms, wall %.1f ms, caller %.1f ms, "
        "page faults %ld, context switches %ld+%ld\n",
        what.c_str(), opt.threads, out.size(),
        static_cast<unsigned long long>(round + 1 == rounds ? checksum(out.data(), out.size()) : 0),
        1000 * (cpu(self1) - cpu(self0)), 1e3 * std::chrono::duration<double>(wall1 - wall0).count(),
        1000 * (caller1 - caller0), self1.ru_minflt - self0.ru_minflt, self1.ru_nvcsw - self0.ru_nvcsw,
        self1.ru_nivcsw - self0.ru_nivcsw);
  }
  return 0;
}
