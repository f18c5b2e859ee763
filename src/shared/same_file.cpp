// Whether two names lead to one file, so that writing the one replaces the other.
#include "shared/same_file.hpp"

#include <sys/stat.h>

namespace vell {

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace vell
