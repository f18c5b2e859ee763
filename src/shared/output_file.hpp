// Output files: links followed, devices written in place, regular files replaced when complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

namespace vell {

struct map_header;

// When a regular output file shows what has been written. Non-regular outputs
// (a device, a FIFO, standard output) are the same in every mode: written
// directly through their descriptor, never cut, renamed or replaced.
enum class output_mode {
  // Opened (checked) at construction; nothing appears under the name until
  // commit(), which puts the complete file in place. Used by quorvex.
  complete_only,
  // At construction the name is opened for writing and created (empty) when
  // missing, never emptied; an existing file keeps its contents until commit()
  // installs the new ones. Used by the map tool, whose output exists before it
  // reads its input's data.
  open_now,
  // Opened at construction (created when missing, not emptied); writes go to
  // the file itself, the first of them cutting it to length 0, so what was
  // written stays when the run ends early. Used by the randomiser.
  records
};

// The name given is the one in every message. A symbolic link named as output
// stays a link: its final target receives the result. A regular file replaced
// at commit() keeps its permission bits and, where the system allows, its
// owner; a new one gets 0666 less the umask. A file with other hard links is
// replaced under the given name only: the other names keep the old contents.
// Every failure (no write permission on an existing file, a directory, a
// missing directory, a write error) ends the run through fail(); failing
// before commit(), or destroying the object uncommitted, removes the temporary
// file and leaves the name as it was.
class output_file {
 public:
  output_file(const std::string& path, output_mode mode);
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  void write_exact(const void* src, std::size_t bytes);
  void write_floats(const float* src, std::size_t count);  // little-endian 32-bit
  // Completes the file: the temporary one is flushed to disk, closed and
  // renamed over the target; a records-mode file is cut to what was written
  // and flushed to disk; a non-regular output is closed. Every step is checked.
  void commit();
  const std::string& path() const { return path_; }

 private:
  void open_temporary(const struct stat* old);
  void discard() noexcept;  // closes and removes what an uncompleted file left

  std::string path_;      // as given, for messages
  std::string target_;    // the file behind the name, links followed (temporary-file modes)
  std::string tmp_path_;  // empty unless writes go to a temporary file
  int fd_ = -1;           // where the writes go
  output_mode mode_;
  bool regular_ = false;
  bool cut_ = false;  // a records-mode file has been emptied by its first write
  std::int64_t bytes_written_ = 0;
};

void write_int32(output_file& f, std::int32_t v);
void write_map_header(output_file& f, const map_header& h);

}  // namespace vell
