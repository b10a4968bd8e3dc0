// SPDX-License-Identifier: MIT
// Both commands under a limit on the address space, from one too small for
// the program to start its work up to one where it works: each run either
// succeeds or ends with one line and status 1, leaving no file behind, and
// a command that worked under a limit works under every larger one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "cli_run.h"
#include "huff/codec.h"
#include "test_data.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HUFF_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define HUFF_TEST_SANITIZED 1
#endif
#endif

namespace huff::testing {
namespace {

using outcome = child_run;

outcome run_limited(const std::vector<std::string>& args, const temp_dir& capture, rlim_t kib) {
  // Standard output to a file, which gets the large buffer.
  const int out = ::open(capture.path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  child_setup setup;
  setup.out = out;
  setup.before_exec = [kib] {
    const rlimit limit{kib * 1024, kib * 1024};
    setrlimit(RLIMIT_AS, &limit);
  };
  outcome r = run_child(args, std::move(setup), 60);
  ::close(out);
  return r;
}

// The dynamic loader gave up before the program ran ("error while loading
// shared libraries", "cannot allocate TLS data structures for initial
// thread", ...): status 127, which the program itself never uses.
bool did_not_load(const outcome& r) { return r.status == 127 && r.err.rfind("huff", 0) != 0; }

TEST(LowMemory, EveryLimitEndsInSuccessOrOneLine) {
#ifdef HUFF_TEST_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than any limit here";
#endif
  temp_dir t;
  // Large enough for a second thread to be worth starting.
  const bytes input = text_sample(2 << 20, 5);
  const bytes archive = compress_buffer(input);
  spit(t.path("in"), std::string(input.begin(), input.end()));
  spit(t.path("in.huf"), std::string(archive.begin(), archive.end()));

  // Where the program starts to run at all, then fine steps through the
  // limits where its first allocations fail, and coarser ones above.
  rlim_t start = 3000;
  while (start < 64000 && did_not_load(run_limited({"d", t.path("in.huf"), t.path("out")}, t, start))) start += 250;
  ::unlink(t.path("out").c_str());
  std::vector<rlim_t> limits;
  for (rlim_t kib = start > 3250 ? start - 250 : start; kib < start + 2000; kib += 50) limits.push_back(kib);
  for (rlim_t kib = start + 2000; kib <= 64000; kib += 4000) limits.push_back(kib);
  int refused = 0, worked = 0;
  // The lowest limit each command worked under: more room never makes it
  // fail (a second thread that starts must not take the room the work needs).
  rlim_t worked_from[2] = {0, 0};
  for (const rlim_t kib : limits) {
    for (const bool restore : {false, true}) {
      const std::string out = t.path(restore ? "out" : "out.huf");
      const std::string from = t.path(restore ? "in.huf" : "in");
      const outcome r = run_limited({restore ? "d" : "a", from, out}, t, kib);
      const std::string what = std::string(restore ? "d" : "a") + " under " + std::to_string(kib) + " KiB: " + r.err;
      if (did_not_load(r)) continue;  // the program itself did not fit
      if (r.status == 0) {
        ++worked;
        if (worked_from[restore] == 0) worked_from[restore] = kib;
        EXPECT_EQ(slurp(out),
                  restore ? std::string(input.begin(), input.end()) : std::string(archive.begin(), archive.end()))
            << what;
        EXPECT_EQ(r.err, "") << what;
        ::unlink(out.c_str());
      } else {
        ++refused;
        EXPECT_EQ(worked_from[restore], 0u) << what << "(it worked under " << worked_from[restore] << " KiB)";
        EXPECT_EQ(r.status, 1) << what;
        const bool one_line = r.err.find('\n') == r.err.size() - 1;
        EXPECT_TRUE(one_line) << what;
        const std::string tail = ": Cannot allocate memory\n";
        const bool says_so =
            r.err.size() > tail.size() && r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0;
        EXPECT_TRUE(says_so) << what;
        const bool names_it = r.err.find(from + ": ") != std::string::npos || r.err == "omg" + tail;
        EXPECT_TRUE(names_it) << what;
      }
      EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"in", "in.huf", "stdout"})) << what;
    }
  }
  // The range runs from too little to enough.
  EXPECT_GT(refused, 0);
  EXPECT_GT(worked, 0);
}

}  // namespace
}  // namespace huff::testing
