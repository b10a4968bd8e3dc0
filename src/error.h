// Errors the codec reports. The command line turns each into one line on
// standard error.
#pragma once

#include <stdexcept>
#include <string>

namespace huff {

// The archive is not one this program can restore: damaged, cut short, or
// made by hand. what() says why, in words for the user.
class bad_archive : public std::runtime_error {
 public:
  explicit bad_archive(const std::string& why) : std::runtime_error(why) {}
};

// The decoding tree's root could not be allocated.
class no_root : public std::runtime_error {
 public:
  no_root() : std::runtime_error("cannot allocate the decoding tree") {}
};

}  // namespace huff
