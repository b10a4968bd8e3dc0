// SPDX-License-Identifier: MIT
// What a destination ends up as: its permission bits, owner and group, the
// file a symbolic link leads to, and names as long as a folder can hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "cli_run.h"
#include "test_data.h"

namespace huff::testing {
namespace {

const std::string text = "abracadabra, abracadabra";

struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

mode_t mode_of(const std::string& path) { return status_of(path).st_mode & 07777; }

// The umask of this process (and so of the program it starts) for the life
// of the object.
class umask_set {
 public:
  explicit umask_set(mode_t m) : old_(::umask(m)) {}
  ~umask_set() { ::umask(old_); }

 private:
  mode_t old_;
};

// An archive takes the permission bits of its input and a restored file
// those of its archive, whatever the umask and whether the destination is
// new or replaces a file with other bits: a private file stays private, and
// nothing comes out more open than what it was made from.
TEST(Destination, OutputsTakeTheirSourcesPermissionBits) {
  struct mode_case {
    mode_t input;
    mode_t umask;
  };
  const std::vector<mode_case> cases = {
      {0600, 022}, {0600, 0}, {0644, 077}, {0640, 027}, {0755, 022}, {0444, 0}, {0604, 066},
  };
  for (const mode_case& c : cases) {
    for (const bool replace : {false, true}) {
      const std::string name =
          std::to_string(c.input) + " umask " + std::to_string(c.umask) + (replace ? " replacing" : " new");
      temp_dir t;
      spit(t.path("in"), text);
      ASSERT_EQ(::chmod(t.path("in").c_str(), c.input), 0);
      if (replace) {
        spit(t.path("arc"), "old");
        spit(t.path("out"), "old");
        ::chmod(t.path("arc").c_str(), 0666);
        ::chmod(t.path("out").c_str(), 0600);
      }
      const umask_set mask(c.umask);
      ASSERT_EQ(run_huff({"a", t.path("in"), t.path("arc")}).status, 0) << name;
      EXPECT_EQ(mode_of(t.path("arc")), c.input) << name;
      ASSERT_EQ(run_huff({"d", t.path("arc"), t.path("out")}).status, 0) << name;
      EXPECT_EQ(mode_of(t.path("out")), c.input) << name;
      EXPECT_EQ(slurp(t.path("out")), text) << name;
    }
  }
  // Set-user-ID, set-group-ID and sticky bits are not passed on.
  temp_dir t;
  spit(t.path("in"), text);
  ASSERT_EQ(::chmod(t.path("in").c_str(), 07755), 0);
  ASSERT_EQ(run_huff({"a", t.path("in"), t.path("arc")}).status, 0);
  EXPECT_EQ(mode_of(t.path("arc")), 0755u);
}

// Replacing keeps the replaced file's owner and group, where the process
// may set them (here: as root). Other hard links to it keep the old
// contents: the new file is a new file.
TEST(Destination, AReplacedFileKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only a privileged process may give a file to another owner";
  temp_dir t;
  spit(t.path("in"), text);
  const uid_t owner = 4321;
  const gid_t group = 8765;
  for (const char* command : {"a", "d"}) {
    const std::string from = t.path(command[0] == 'a' ? "in" : "arc");
    const std::string dest = t.path(command[0] == 'a' ? "arc" : "out");
    spit(dest, "old");
    ASSERT_EQ(::chown(dest.c_str(), owner, group), 0);
    std::filesystem::remove(t.path("other-link"));
    ASSERT_EQ(::link(dest.c_str(), t.path("other-link").c_str()), 0);
    ASSERT_EQ(run_huff({command, from, dest}).status, 0) << command;
    const struct stat st = status_of(dest);
    EXPECT_EQ(st.st_uid, owner) << command;
    EXPECT_EQ(st.st_gid, group) << command;
    EXPECT_EQ(slurp(t.path("other-link")), "old") << command;
  }
  EXPECT_EQ(slurp(t.path("out")), text);
  // A new file is the process's own.
  ASSERT_EQ(run_huff({"d", t.path("arc"), t.path("new")}).status, 0);
  EXPECT_EQ(status_of(t.path("new")).st_uid, 0u);
}

// A destination that is a symbolic link is written through: the file at the
// end of the chain is replaced or created, atomically in its own folder, and
// the links stay links. A link whose target cannot be created is an error,
// and nothing changes.
TEST(Destination, SymbolicLinksAreWrittenThrough) {
  struct link_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name in the test's folder -> target
    std::string file;                                        // where the bytes go; empty: refused
    std::string err;                                         // the reason, after "huff: <dest>: "
  };
  const std::vector<link_case> cases = {
      {"to an existing file", {{"dest", "sub/file"}}, "sub/file", ""},
      {"dangling, relative", {{"dest", "sub/new"}}, "sub/new", ""},
      {"dangling, relative to the link's folder", {{"sub/dest", "../other/new"}}, "other/new", ""},
      {"dangling, absolute", {{"dest", "@/other/new"}}, "other/new", ""},
      {"a chain ending nowhere", {{"dest", "sub/hop"}, {"sub/hop", "../other/new"}}, "other/new", ""},
      {"into a missing folder", {{"dest", "missing/new"}}, "", "No such file or directory"},
      {"a loop", {{"dest", "loop"}, {"loop", "dest"}}, "", "Too many levels of symbolic links"},
      {"to itself", {{"dest", "dest"}}, "", "Too many levels of symbolic links"},
  };
  for (const char* command : {"a", "d"}) {
    for (const link_case& c : cases) {
      const std::string what = std::string(command) + ", " + c.name;
      temp_dir t;
      std::filesystem::create_directory(t.path("sub"));
      std::filesystem::create_directory(t.path("other"));
      spit(t.path("in"), text);
      ASSERT_EQ(run_huff({"a", t.path("in"), t.path("arc")}).status, 0);
      const std::string arc = slurp(t.path("arc"));
      spit(t.path("sub/file"), "old");
      for (const auto& [name, to] : c.links)
        std::filesystem::create_symlink(to[0] == '@' ? t.dir() + to.substr(1) : to, t.path(name));
      const std::string dest = t.path(c.links.front().first);
      const std::string from = t.path(command[0] == 'a' ? "in" : "arc");
      const run_result r = run_huff({command, from, dest});
      if (c.file.empty()) {
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, "huff: " + dest + ": " + c.err + "\n") << what;
      } else {
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(slurp(t.path(c.file)), command[0] == 'a' ? arc : text) << what;
      }
      for (const auto& [name, to] : c.links) EXPECT_TRUE(std::filesystem::is_symlink(t.path(name))) << what;
      // Nothing else was made: no temporary file anywhere.
      const std::vector<std::string> made =
          c.file == "other/new" ? std::vector<std::string>{"new"} : std::vector<std::string>{};
      EXPECT_EQ(list_dir(t.path("other")), made) << what;
      std::vector<std::string> sub = {"file"};
      if (c.file == "sub/new") sub.push_back("new");
      for (const auto& [name, to] : c.links) {
        if (name.rfind("sub/", 0) == 0) sub.push_back(name.substr(4));
      }
      std::sort(sub.begin(), sub.end());
      EXPECT_EQ(list_dir(t.path("sub")), sub) << what;
      if (c.file != "sub/file") {
        EXPECT_EQ(slurp(t.path("sub/file")), "old") << what;
      }
    }
  }
}

// Any name the folder can hold works as a destination: the temporary name
// beside it is short.
TEST(Destination, NamesAsLongAsTheFolderAllows) {
  std::string cjk;
  while (cjk.size() < 255) cjk += "\xe6\x96\x87";  // three bytes each
  const std::vector<std::string> names = {std::string(250, 'n'), std::string(255, 'x'), cjk};
  for (const std::string& name : names) {
    ASSERT_LE(name.size(), 255u);
    temp_dir t;
    spit(t.path("in"), text);
    for (const bool replace : {false, true}) {
      if (replace) spit(t.path(name), "old");
      run_result r = run_huff({"a", t.path("in"), t.path(name)});
      EXPECT_EQ(r.status, 0) << name.size() << ": " << r.err;
      const std::string arc = t.path("arc");
      std::filesystem::rename(t.path(name), arc);
      if (replace) spit(t.path(name), "old");
      r = run_huff({"d", arc, t.path(name)});
      EXPECT_EQ(r.status, 0) << name.size() << ": " << r.err;
      EXPECT_EQ(slurp(t.path(name)), text) << name.size();
      std::filesystem::remove(t.path(name));
    }
    EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc", "in"}));
  }
}

}  // namespace
}  // namespace huff::testing
