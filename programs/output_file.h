// SPDX-License-Identifier: MIT
// The programs' output files: written to a temporary file and renamed into
// place only when complete, with the source's attributes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fd_io.h"
#include "huff/codec.h"
#include "input_file.h"

namespace huffcli {

// What a destination that is a symbolic link to a file (or to nothing yet)
// gets: huff writes through it, to the file at the end of its chain; huffz,
// as gzip and zstd, replaces the link itself and leaves its target alone.
enum class destination_links { followed, replaced };

// The destination of a command. A regular file (or a name not yet taken) is
// written as a temporary file and renamed over the name by commit(); until
// then an existing file of that name is untouched, and a failure, a
// destructor without commit() or a signal that ends the program leaves
// nothing. The temporary file has no name where the system allows it
// (O_TMPFILE, Linux): it gets one, ".huff-XXXXXX" in the destination's
// folder, only at commit(), just before the rename, so that even SIGKILL
// leaves nothing. Elsewhere it is named so from the start, created readable
// by its owner only, and removed on failure or by an ending signal.
//
// A symbolic link (or a chain of them) is written through or replaced, as
// `links` says; written through, the file at the end of the chain is
// created there if it does not exist yet, and a link whose target cannot be
// created (a missing folder, a loop) is an error and stays as it was. A
// link to a character device, FIFO or socket (a terminal, /dev/null,
// /dev/stdout) is always written through (link_written_through).
//
// A destination that is the same open file as a descriptor the program was
// started with (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link to one)
// is written through that descriptor as it stands: at its offset, appending
// if it appends, never truncated, renamed over or closed. Anything else that
// exists (/dev/null, a FIFO, a terminal) is opened and written directly and
// its mode never changed; a folder is refused.
//
// The finished file gets, at commit(), the permission bits of a replaced
// file or, for a new one, those the umask leaves of 0666 -- or those of a
// source given to keep_attributes(). A replaced file's owner and group are
// kept where the process may set them, unless take_owner() says otherwise.
// Other hard links of a replaced file keep the old contents.
class output_file final : public sink {
 public:
  explicit output_file(const std::string& path, destination_links links = destination_links::followed);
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
  // With skip_zero_blocks() the room is set aside all the same, and each
  // hole gives its part back once it is made.
  void reserve(std::uint64_t bytes);
  // Runs of zero bytes that fill whole blocks of the file system (st_blksize,
  // at their place in the file) are not written but passed over, leaving
  // holes that take no room, and the file's length is set at commit(): a
  // sparse file, byte for byte the same. Only for a new file the program
  // created itself (renamed()); elsewhere (a descriptor, a device, a FIFO)
  // every byte is written. Before the first write and before reserve().
  void skip_zero_blocks();
  // The finished file takes the permission bits (rwx for owner, group and
  // others; never set-user-ID, set-group-ID or sticky) of `source`, and with
  // `times` its access and modification times too. For a source that is
  // not a regular file (a pipe) this does nothing.
  void keep_attributes(const struct stat& source, bool times);
  // The finished file takes the owner and group of `source` where the
  // process may give them (a regular source only).
  void take_owner(const struct stat& source);
  // The output goes into a new file renamed into place at commit(): not a
  // descriptor, device or FIFO.
  bool renamed() const { return kind_ == kind::unnamed || kind_ == kind::named; }
  // The output goes through a descriptor the program was started with.
  bool through_descriptor() const { return kind_ == kind::inherited; }
  // Completes the file. With `durable`, a renamed file's data and its new
  // name are on the disk before commit() returns: the file is synced just
  // after the rename (one journal commit covers both on ext4 and XFS) and
  // then its folder (fsync). A failure of either is an error, with the file
  // in place but perhaps not on the disk.
  void commit(bool durable = false);

 private:
  enum class kind { direct, inherited, unnamed, named };
  void open_temporary();
  void name_temporary();
  void flush();
  void send(std::span<const piece> pieces);
  void send_sparse(std::span<const piece> pieces);
  void release(std::uint64_t at, std::uint64_t n);
  void discard() noexcept;
  void apply_attributes() noexcept;

  std::string path_;    // as given, for messages
  std::string target_;  // the file replaced or created
  std::string temp_;    // the temporary file's name, once it has one
  kind kind_ = kind::direct;
  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t used_ = 0;
  // Holes: the file system's block size (0: every byte is written), the
  // offset of the next byte, and the zero bytes passed over since the last
  // write.
  std::size_t block_ = 0;
  std::uint64_t at_ = 0;
  std::uint64_t skipped_ = 0;
  std::size_t deferred_ = 0;    // zero bytes that start the block, written or not as it ends
  std::uint64_t written_ = 0;   // the bytes before the file's offset: written, or holes
  bool reserved_ = false;       // room set aside by reserve()
  std::vector<piece> pending_;  // the stretches of one write, reused
  // Given to the file at commit().
  mode_t mode_ = 0;
  bool set_owner_ = false;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  bool times_ = false;
  struct timespec atime_ {
  }, mtime_{};
};

// A symbolic link that huffz writes through rather than replaces: one that
// leads to a character device, FIFO or socket, which a new file in place of
// the link would not stand for (/dev/stdout, a link to /dev/null).
bool link_written_through(const char* path);

// The descriptor the program was started with, open for writing, that is
// the same open file as `path` with its links followed (a regular file, a
// pipe or a socket: /dev/stdout, /dev/fd/N, a link to one, or the file
// itself by its name); -1 if none. Standard output is preferred, then the
// lowest. Devices are not matched: opened again, they are the same device.
int inherited_descriptor(const char* path);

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

// Standard output is the file `input` itself (a regular file or a block
// device, open on it by any descriptor: "1<> input", ">> input"): what is
// written there would go over what is still to be read. A terminal, a pipe
// or FIFO and /dev/null never are.
bool standard_output_is(const struct stat& input);

}  // namespace huffcli
