// SPDX-License-Identifier: MIT
// The programs' output files: written to a temporary file and renamed into
// place only when complete, with the source's attributes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fd_io.h"
#include "huff/codec.h"
#include "input_file.h"

namespace huffcli {

// The destination of a command. A regular file (or a name not yet taken) is
// written as a temporary file ".huff-XXXXXX" in the same folder, created
// readable by its owner only, and renamed over the name by commit(); until
// then an existing file of that name is untouched, and a failure, a
// destructor without commit() or a signal that ends the program removes the
// temporary file. A symbolic link is written through, to the file at the end
// of its chain, which is created there if it does not exist yet; a link
// whose target cannot be created (a missing folder, a loop) is an error and
// stays as it was. Anything else that exists (/dev/null, a FIFO, a terminal)
// is written directly and its mode never changed; a folder is refused.
//
// The finished file gets, at commit(), the permission bits of a replaced
// file or, for a new one, those the umask leaves of 0666 -- or those of a
// source given to keep_attributes(). A replaced file's owner and group are
// kept where the process may set them, unless take_owner() says otherwise.
// Other hard links of a replaced file keep the old contents.
class output_file final : public sink {
 public:
  explicit output_file(const std::string& path);
  ~output_file() override;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  void write(const std::uint8_t* p, std::size_t n) override;
  void write_pieces(const piece* pieces, std::size_t count) override;
  // Sets aside room for a file of `bytes` bytes before any is written: an
  // output the destination's file system cannot hold is refused here
  // (io_error: No space left on device, File too large), and writes into
  // room already allocated are cheaper. Where the file system cannot set
  // room aside, its free space is compared instead. Only for a temporary
  // file, and never more than it will hold on success: room past its end
  // would stay allocated.
  void reserve(std::uint64_t bytes);
  // The finished file takes the permission bits (rwx for owner, group and
  // others; never set-user-ID, set-group-ID or sticky) of `source`, and with
  // `times` its access and modification times too. For a source that is
  // not a regular file (a pipe) this does nothing.
  void keep_attributes(const struct stat& source, bool times);
  // The finished file takes the owner and group of `source` where the
  // process may give them (a regular source only).
  void take_owner(const struct stat& source);
  // An existing file is being replaced.
  bool replacing() const { return replacing_; }
  void commit();

 private:
  void flush();
  void discard() noexcept;
  void apply_attributes() noexcept;

  std::string path_;    // as given, for messages
  std::string target_;  // the file replaced or created: path_ with links resolved
  std::string temp_;    // empty when writing directly
  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t used_ = 0;
  // Given to the file at commit().
  mode_t mode_ = 0;
  bool replacing_ = false;
  bool set_owner_ = false;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  bool times_ = false;
  struct timespec atime_ {
  }, mtime_{};
};

// The same file: one device and inode.
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a restore of `archive` sets aside with output_file::reserve():
// huff::restored_room() of the input file, the length it declares but no
// more than its data field can give; from a pipe, the length.
std::uint64_t restore_room(const huff::archive_info& archive, const input_file& in);

// Throws file_error when `path`, with its links followed, names the file
// `input`: an output there would replace its own input.
void refuse_own_input(const std::string& path, const struct stat& input);

}  // namespace huffcli
