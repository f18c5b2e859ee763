// The randomiser's output file behind its record sink: written line by line, cut to what the run
// wrote.
#include "randomise/record_output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "shared/error.hpp"

namespace vell {

namespace {

// Text for a saved errno value; a value of 0 gives "unknown error" rather than the library's text
// for no error.
std::string cause(int err) {
  return err != 0 ? std::strerror(err) : "unknown error";
}

class posix_record_output final : public record_output {
 public:
  explicit posix_record_output(const std::string& path) : path_(path) {
    // No O_TRUNC: an existing file keeps its contents until the first line is written, so a run
    // that fails earlier leaves it as it was.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(path_, "cannot open for writing: " + cause(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      // errno is saved first because close may overwrite it.
      const int err = errno;
      ::close(fd_);
      fail(path_, "cannot examine the file: " + cause(err));
    }
    // Only a regular file is ever cut; devices, pipes and the like are written to as they stand.
    regular_ = S_ISREG(st.st_mode);
  }
  ~posix_record_output() override {
    if (fd_ >= 0) ::close(fd_);
  }
  posix_record_output(const posix_record_output&) = delete;
  posix_record_output& operator=(const posix_record_output&) = delete;

  void write_line(std::string_view line) override {
    // The file is emptied only here, at the first line.
    if (written_ == 0) cut_to(0);
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      // A write that returns 0 makes no progress; it is reported as ENOSPC rather than retried
      // forever.
      if (n <= 0) {
        fail(path_, "write error after " + std::to_string(written_) +
                        " bytes: " + cause(n < 0 ? errno : ENOSPC));
      }
      p += n;
      left -= static_cast<std::size_t>(n);
      written_ += n;
    }
  }

  void commit() override {
    cut_to(written_);
    // fd_ becomes -1 before close, so the destructor never closes the descriptor a second time,
    // even when this close fails.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(path_, "cannot close the file: " + cause(errno));
  }

 private:
  void cut_to(std::int64_t length) {
    if (!regular_) return;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      fail(path_, "cannot cut the file to " + std::to_string(length) + " bytes: " + cause(errno));
    }
  }

  std::string path_;
  int fd_ = -1;
  bool regular_ = false;
  std::int64_t written_ = 0;
};

}  // namespace

std::unique_ptr<record_output> open_record_output(const std::string& path) {
  return std::make_unique<posix_record_output>(path);
}

}  // namespace vell
