// An output file that appears under its name only once it is complete.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "shared/binary_file.hpp"

namespace vell {

// Writes go to a temporary file beside the target; commit() closes it and
// renames it over the target. A run that fails before commit() leaves the
// target untouched (an existing file keeps its old contents) and removes the
// temporary file.
class output_file {
 public:
  explicit output_file(const std::string& path);
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  void write_exact(const void* src, std::size_t bytes) { file_->write_exact(src, bytes); }
  binary_file& file() { return *file_; }
  void commit();

 private:
  std::string path_;
  std::string tmp_path_;
  std::unique_ptr<binary_file> file_;
  bool committed_ = false;
};

}  // namespace vell
