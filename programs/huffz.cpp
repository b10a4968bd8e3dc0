// SPDX-License-Identifier: MIT
// huffz [OPTION]... [FILE]...: the huff archive format with the command line
// of gzip and zstd. See huffz(1).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "file_io.h"
#include "huff/codec.h"
#include "huffz_args.h"
#include "huffz_io.h"
#include "huffz_list.h"
#include "huffz_tree.h"
#include "memory.h"
#include "progress.h"

namespace huffcli {

namespace {

// The suffix appended when compressing and removed when restoring; has_suffix and the error
// messages use the same value.
const std::string suffix = ".huf";

// A failure of one file: what() is "<name>: <reason>".
class file_error : public std::runtime_error {
 public:
  // what() already holds the file name, so one() prints it after "huffz: " without adding the name
  // again.
  file_error(const std::string& name, const std::string& why) : std::runtime_error(name + ": " + why) {}
};

void say(const std::string& line) { stderr_line("huffz: " + line); }

// The name must be strictly longer than the suffix, so ".huf" alone has no suffix while "a.huf"
// has one.
bool has_suffix(const std::string& name) {
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_stdin(const std::string& file) { return file == "-"; }

// The name a file goes by in messages.
std::string shown(const std::string& file) { return is_stdin(file) ? "stdin" : file; }

// A fresh sink is flushed before returning, so the text is out before the next file is handled.
void write_stdout(const std::string& s) {
  stdout_sink out;
  out.write(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  out.flush();
}

// Counts the bytes read through it.
class counting_source final : public source {
 public:
  // Holds only a reference: the wrapped source must outlive this object.
  explicit counting_source(source& in) : in_(in) {}
  std::size_t read(std::uint8_t* buf, std::size_t n) override {
    const std::size_t got = in_.read(buf, n);
    count += got;
    return got;
  }
  // The running total of bytes returned by read; list() reads it after draining the input.
  std::uint64_t count = 0;

 private:
  source& in_;
};

// Counts the byte values written to it.
class histogram_sink final : public sink {
 public:
  void write(const std::uint8_t* p, std::size_t n) override {
    // Indexing by a uint8_t keeps every byte inside the 256 counters.
    for (std::size_t i = 0; i < n; ++i) ++counts[p[i]];
  }
  std::array<std::uint64_t, 256> counts{};
};

// An input: a named file (read twice when regular) or standard input.
struct input {
  // open() sets exactly one of file and stream; get() prefers file.
  std::unique_ptr<input_file> file;
  std::unique_ptr<fd_source> stream;
  // Filled by stat in open(); keep_attributes copies from it and finish_named compares its device
  // and inode.
  struct stat st {};  // of a named file
  bool named = false;

  source& get() { return file ? static_cast<source&>(*file) : *stream; }
  // Only a regular named file can be rewound and read a second time, and has a size known in
  // advance.
  bool regular() const { return file && file->regular(); }
};

class huffz {
 public:
  explicit huffz(const command_line& cl) : cl_(cl) {}

  // Does every file and returns the exit status.
  int run() {
    // Copied so that "-" can stand in when no file is given.
    std::vector<std::string> files = cl_.files;
    if (files.empty()) files.emplace_back("-");
    if (cl_.what == mode::list) write_stdout(list_heading());
    bool failed = false;
    // Every file is tried even after a failure; one failure makes the status 1.
    for (const std::string& f : files) failed |= !one(f);
    if (cl_.what == mode::list && listed_ > 1) write_stdout(list_total(listed_size_, listed_restored_, listed_));
    return failed ? 1 : 0;
  }

 private:
  // Handles one file; reports its failure and returns false.
  bool one(const std::string& file) {
    // file_error must be caught before std::exception, which would otherwise take it; bad_alloc is
    // reported with strerror(ENOMEM)'s text.
    try {
      switch (cl_.what) {
        case mode::compress:
          compress(file);
          break;
        case mode::decompress:
          decompress(file);
          break;
        case mode::test:
          test(file);
          break;
        case mode::list:
          list(file);
          break;
        case mode::tree:
          tree(file);
          break;
      }
      return true;
    } catch (const io_error& e) {
      say(e.what());
    } catch (const file_error& e) {
      say(e.what());
    } catch (const huff::error& e) {
      say(shown(file) + ": " + e.what());
    } catch (const std::bad_alloc&) {
      say(shown(file) + ": " + std::strerror(ENOMEM));
    } catch (const std::exception& e) {
      say(shown(file) + ": " + e.what());
    }
    return false;
  }

  huff::options codec_options(progress_line& bar) const {
    huff::options o;
    o.threads = cl_.threads;
    // The callback captures bar by reference, so the options must not outlive the progress_line
    // they report to.
    if (bar.enabled()) o.progress = [&bar](std::uint64_t done) { bar.update(done); };
    return o;
  }

  // The output goes to standard output: -c, -o -, or standard input in.
  bool output_is_stdout(const std::string& file) const {
    // An -o naming a file wins even for standard input; "-o -" means standard output.
    if (cl_.output) return *cl_.output == "-";
    return cl_.to_stdout || is_stdin(file);
  }

  // On a terminal unless -q, and not on the one the output goes to.
  progress_line make_progress(bool to_stdout) const {
    // A terminal that shows the output gets no progress line, so the bar and the data do not mix.
    if (cl_.verbosity == 0 || (to_stdout && isatty(STDOUT_FILENO))) return progress_line(false, {}, {});
    return progress_line();
  }

  input open(const std::string& file, bool archive) const {
    input in;
    if (is_stdin(file)) {
      // Only archives are refused from a terminal; compress may read typed input.
      if (archive && !cl_.force && isatty(STDIN_FILENO))
        throw file_error("stdin", "archive not read from a terminal; use -f to force");
      in.stream = std::make_unique<fd_source>(STDIN_FILENO, "stdin");
      return in;
    }
    in.file = std::make_unique<input_file>(file);
    in.named = true;
    if (::stat(file.c_str(), &in.st) != 0) throw io_error(file, errno);
    return in;
  }

  // An existing regular file is replaced only with -f.
  void check_destination(const std::string& path) const {
    // Only a regular file stops the write, so a missing path or a device such as /dev/null passes.
    struct stat st {};
    if (!cl_.force && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      throw file_error(path, "already exists; use -f to replace it");
  }

  // After a named output is complete: with --rm the source goes. A device
  // or FIFO written to (/dev/null) is left as it is, and so is the source
  // then. (The output took the source's permission bits and times before it
  // was renamed into place: output_file::keep_attributes.)
  void finish_named(const input& in, const std::string& source_name, const std::string& dest) const {
    struct stat now {};
    // Nothing is removed for standard input, or when the destination cannot be stat'ed or is not a
    // regular file.
    if (!in.named || ::stat(dest.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return;
    // Never the file just written, whatever names lead to it.
    if (!cl_.remove_source || (now.st_dev == in.st.st_dev && now.st_ino == in.st.st_ino)) return;
    if (::unlink(source_name.c_str()) != 0) throw io_error(source_name, errno);
  }

  void compress(const std::string& file) {
    const bool to_stdout = output_is_stdout(file);
    // Without -o or -f an archive is not compressed again; with -f "x.huf" becomes "x.huf.huf".
    if (!to_stdout && !cl_.output && has_suffix(file) && !cl_.force)
      throw file_error(file, "already has the " + suffix + " suffix; unchanged");
    if (to_stdout && !cl_.force && isatty(STDOUT_FILENO))
      throw file_error(shown(file), "archive not written to a terminal; use -f to force");
    input in = open(file, false);
    // Empty for standard output, the -o name, or the input name plus suffix: "notes.txt" gives
    // "notes.txt.huf".
    const std::string dest = to_stdout ? "" : cl_.output ? *cl_.output : file + suffix;
    if (!to_stdout) check_destination(dest);

    progress_line bar = make_progress(to_stdout);
    huff::compressor c(codec_options(bar));
    std::unique_ptr<spooled_input> kept;  // an input that can be read only once
    // The code needs the byte counts before encoding, so the input is read twice.
    if (in.regular()) {
      bar.stage("counting", in.file->size());
      c.count(in.get());
    } else {
      bar.stage("reading", 0);
      // A stream is read once: each chunk goes to count() while spooled_input keeps it for the
      // second pass.
      kept = std::make_unique<spooled_input>(in.get(), [&c](const std::uint8_t* p, std::size_t n) { c.count(p, n); });
    }
    const huff::archive_info info = c.info();
    source& again = kept ? static_cast<source&>(*kept) : *in.file;
    // A regular file is read again from its start after counting.
    if (!kept) in.file->rewind();
    bar.stage("encoding", info.length);
    if (to_stdout) {
      c.encode(again, out_);
      out_.flush();
    } else {
      output_file f(dest);
      if (in.named) f.keep_attributes(in.st, true);
      // The archive size is known from the counts before a byte is encoded.
      f.preallocate(info.archive_size);
      c.encode(again, f);
      bar.erase();
      // commit comes before finish_named, so --rm removes the source only once the output is in
      // place.
      f.commit();
      finish_named(in, file, dest);
    }
    // Runs on both paths; on the file path the bar was already erased before commit.
    bar.erase();
    if (cl_.verbosity > 1)
      stderr_line(shown(file) + " -> " + (to_stdout ? "stdout" : dest) + ": " + std::to_string(info.length) + " -> " +
                  std::to_string(info.archive_size) + " bytes" + ratio_text(info.archive_size, info.length));
  }

  static std::string ratio_text(std::uint64_t archive_size, std::uint64_t restored) {
    // An empty input gets no ratio, so nothing is divided by zero.
    if (restored == 0) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, ", ratio %.3f", static_cast<double>(archive_size) / static_cast<double>(restored));
    return buf;
  }

  void decompress(const std::string& file) {
    const bool to_stdout = output_is_stdout(file);
    std::string dest;
    if (!to_stdout) {
      if (cl_.output) {
        dest = *cl_.output;
      } else if (has_suffix(file) && file[file.size() - suffix.size() - 1] != '/') {
        dest = file.substr(0, file.size() - suffix.size());
      } else {
        throw file_error(file, "unknown suffix, expected " + suffix + "; name the output with -o or use -c");
      }
    }
    // Name checks come first, so a bad name fails before the input is opened.
    input in = open(file, true);
    if (!to_stdout) check_destination(dest);

    progress_line bar = make_progress(to_stdout);
    huff::decompressor d(codec_options(bar));
    // decode takes no source of its own: read_header must run first, on the input that stays open
    // here.
    const huff::archive_info info = d.read_header(in.get());
    bar.stage("decoding", info.length);
    if (to_stdout) {
      d.decode(out_);
      out_.flush();
    } else {
      output_file f(dest);
      if (in.named) f.keep_attributes(in.st, true);
      // Each restored byte takes at least one bit of the archive: a damaged
      // header cannot have more set aside than that.
      if (in.regular())
        f.preallocate(std::min(info.length, in.file->size() > UINT64_MAX / 8 ? info.length : in.file->size() * 8));
      d.decode(f);
      bar.erase();
      f.commit();
      finish_named(in, file, dest);
    }
    bar.erase();
    if (cl_.verbosity > 1)
      stderr_line(shown(file) + " -> " + (to_stdout ? "stdout" : dest) + ": " + std::to_string(info.length) + " bytes");
  }

  void test(const std::string& file) {
    input in = open(file, true);
    // Nothing goes to standard output, so the bar may use the terminal.
    progress_line bar = make_progress(false);
    huff::decompressor d(codec_options(bar));
    const huff::archive_info info = d.read_header(in.get());
    bar.stage("testing", info.length);
    null_sink nothing;
    d.decode(nothing);
    bar.erase();
    if (cl_.verbosity > 1) stderr_line(shown(file) + ": OK");
  }

  void list(const std::string& file) {
    input in = open(file, true);
    // Wrapping the input counts every byte read by the header and decode, which gives the size of
    // a stream.
    counting_source counted(in.get());
    progress_line bar = make_progress(false);
    huff::decompressor d(codec_options(bar));
    const huff::archive_info info = d.read_header(counted);
    histogram_sink restored;
    // Without -v only the header is read.
    if (cl_.verbosity > 1) {
      // The entropy needs the restored bytes' counts: the data is decoded.
      bar.stage("decoding", info.length);
      d.decode(restored);
      bar.erase();
    }
    std::uint64_t size = in.regular() ? in.file->size() : 0;
    if (!in.regular()) {
      std::vector<std::uint8_t> buf(1 << 16);
      // Drains the rest of a stream: 300 bytes read so far plus 700 left give a size of 1000.
      while (counted.read(buf.data(), buf.size()) > 0) {
      }
      size = counted.count;
    }
    std::string text = list_row(size, info.length, info.symbols, shown(file));
    if (cl_.verbosity > 1) text += list_details(info, restored.counts);
    write_stdout(text);
    // These totals feed the total line that run() writes after more than one row.
    ++listed_;
    listed_size_ += size;
    listed_restored_ += info.length;
  }

  void tree(const std::string& file) {
    // -d marks an input as an archive, and so does the suffix.
    const bool archive = cl_.archives_in || has_suffix(file);
    input in = open(file, archive);
    huff::archive_info info;
    if (archive) {
      // Only the header is read, so this decompressor gets no progress line.
      huff::decompressor d;
      info = d.read_header(in.get());
    } else {
      progress_line bar = make_progress(false);
      huff::compressor c(codec_options(bar));
      bar.stage("counting", in.regular() ? in.file->size() : 0);
      c.count(in.get());
      info = c.info();
    }
    // The flag tells code_tree_dot that the info came from counting, not from an archive header.
    const std::string dot = code_tree_dot(info, !archive, shown(file));
    // A named -o goes through the -f check and an output_file; none or "-o -" goes to standard
    // output.
    if (cl_.output && *cl_.output != "-") {
      check_destination(*cl_.output);
      output_file f(*cl_.output);
      f.write(reinterpret_cast<const std::uint8_t*>(dot.data()), dot.size());
      f.commit();
    } else {
      out_.write(reinterpret_cast<const std::uint8_t*>(dot.data()), dot.size());
      out_.flush();
    }
  }

  // A reference: the command_line must outlive this object, as main's does.
  const command_line& cl_;
  // One sink for every file written to standard output, flushed after each.
  stdout_sink out_;
  std::uint64_t listed_ = 0, listed_size_ = 0, listed_restored_ = 0;
};

}  // namespace

}  // namespace huffcli

int main(int argc, char** argv) {
  using namespace huffcli;
  // The name on the progress line and on messages of the shared file handling.
  set_program_name("huffz");
  small_thread_stacks();
  command_line cl;
  try {
    cl = parse_command_line(argc, argv);
    if (cl.help || cl.version) {
      // Help and version exit with 0 before the other checks run.
      write_stdout(cl.help ? huffz_help() : std::string("huffz ") + huff::version() + "\n");
      return 0;
    }
    // No files counts as one input, standard input.
    const std::size_t inputs = std::max<std::size_t>(cl.files.size(), 1);
    if (cl.output && inputs > 1)
      throw usage_error("-o names one output, but " + std::to_string(inputs) + " inputs are given");
    // Archives joined on one stream could not be restored, so this is refused before any work.
    if (cl.what == mode::compress && inputs > 1 && (cl.to_stdout || (cl.output && *cl.output == "-")))
      throw usage_error("-c with several files would join archives that cannot be restored");
    // Standard input can be read only once.
    if (std::count(cl.files.begin(), cl.files.end(), "-") > 1) throw usage_error("standard input given twice");
  } catch (const usage_error& e) {
    say(e.what());
    stderr_line("Try 'huffz --help' for more information.");
    return 1;
  } catch (const io_error& e) {
    say(e.what());
    return 1;
  }
  // Outside the try: failures of single files are reported by one() and only set the status.
  return huffz(cl).run();
}
