// An output file that appears under its name only once it is complete.
#include "shared/output_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shared/error.hpp"

namespace vell {

output_file::output_file(const std::string& path)
    : path_(path), tmp_path_(path + ".tmp" + std::to_string(::getpid())) {
  file_ = std::make_unique<binary_file>(tmp_path_, binary_file::mode::write);
}

output_file::~output_file() {
  if (committed_) return;
  file_.reset();
  std::remove(tmp_path_.c_str());
}

void output_file::commit() {
  file_->close();
  if (std::rename(tmp_path_.c_str(), path_.c_str()) != 0) {
    fail(path_, std::string("cannot move the finished file into place: ") + std::strerror(errno));
  }
  committed_ = true;
}

}  // namespace vell
