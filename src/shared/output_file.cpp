// Output files: links followed, devices written in place, regular files replaced when complete.
#include "shared/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <random>

#include "shared/binary_file.hpp"
#include "shared/error.hpp"
#include "shared/map_header.hpp"

namespace vell {

namespace {

// Links chained deeper than this are a loop; open() has already said so.
constexpr int max_link_depth = 40;

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name with the symbolic links of its last component followed, so that a
// file renamed into place lands where the link points and the link stays.
// Links among the directories need no care: rename() follows those itself.
// A dangling link gives the missing file it points to.
std::string follow_final_links(const std::string& path) {
  std::string p = path;
  for (int depth = 0; depth < max_link_depth; ++depth) {
    std::string link(4096, '\0');
    const ssize_t got = ::readlink(p.c_str(), link.data(), link.size());
    if (got < 0 || static_cast<std::size_t>(got) == link.size()) break;
    link.resize(static_cast<std::size_t>(got));
    p = link.front() == '/' ? link : directory_of(p) + "/" + link;
  }
  return p;
}

// An unpredictable name, so that no link planted in advance can catch the
// temporary file (which is created exclusively in any case).
std::string random_suffix(std::random_device& rd) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 12; ++i) s.push_back(letters[rd() % (sizeof letters - 1)]);
  return s;
}

void close_checked(int& fd, const std::string& name) {
  const int f = fd;
  fd = -1;
  if (::close(f) != 0) sys_fail(name, "error closing file");
}

}  // namespace

output_file::output_file(const std::string& path, output_mode mode) : path_(path), mode_(mode) {
  if (path.empty()) fail(path, "cannot open for writing: the name is empty");
  try {
    // Opening for writing without truncation is the permission test: a file
    // the user may not write is refused here and left as it is.
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    if (mode != output_mode::complete_only) flags |= O_CREAT;
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) {
      if (mode != output_mode::complete_only || errno != ENOENT) {
        sys_fail(path, "cannot open for writing");
      }
      // A new file (or a dangling link's new target): made whole at commit().
      target_ = follow_final_links(path);
      open_temporary(nullptr);
      return;
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) sys_fail(path, "cannot examine the opened file");
    regular_ = S_ISREG(st.st_mode);
    // Devices, FIFOs and records-mode files take the writes themselves.
    if (!regular_ || mode == output_mode::records) return;

    target_ = follow_final_links(path);
    struct stat at_target;
    if (::stat(target_.c_str(), &at_target) != 0 || at_target.st_dev != st.st_dev ||
        at_target.st_ino != st.st_ino) {
      fail(path, "cannot find the file behind the name to replace it");
    }
    close_checked(fd_, path_);
    open_temporary(&st);
  } catch (...) {
    discard();
    throw;
  }
}

output_file::~output_file() {
  discard();
}

void output_file::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tmp_path_.empty()) ::unlink(tmp_path_.c_str());
  tmp_path_.clear();
}

void output_file::open_temporary(const struct stat* old) {
  const std::string dir = directory_of(target_);
  // Room for the dot and suffix within the longest name a directory allows.
  const std::string base = base_name_of(target_).substr(0, 200);
  std::random_device rd;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    std::string name = dir + "/." + base + "." + random_suffix(rd);
    // 0666 less the umask, as for any new file; an existing file's bits follow.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      tmp_path_ = std::move(name);
    } else if (errno != EEXIST) {
      sys_fail(path_, "cannot create a file in ", dir);
    }
  }
  if (fd_ < 0) fail(path_, "cannot create a file in ", dir, ": every name tried exists");
  regular_ = true;
  if (old) {
    // Only root may give a file away; anyone else keeps the new file's owner.
    const int owner_kept = ::fchown(fd_, old->st_uid, old->st_gid);
    static_cast<void>(owner_kept);
    // After fchown, which may clear set-id bits.
    if (::fchmod(fd_, old->st_mode & 07777) != 0) {
      sys_fail(path_, "cannot give the new file the old one's permissions");
    }
  }
}

void output_file::write_exact(const void* src, std::size_t bytes) {
  if (fd_ < 0) fail(path_, "written after it was completed");
  if (mode_ == output_mode::records && regular_ && !cut_) {
    // The first record ends the old file: nothing of a longer one remains.
    if (::ftruncate(fd_, 0) != 0) sys_fail(path_, "cannot empty the file for writing");
    cut_ = true;
  }
  const char* p = static_cast<const char*>(src);
  while (bytes > 0) {
    // One call moves at most about 2 GB on Linux; the loop takes the rest.
    const ssize_t n = ::write(fd_, p, std::min<std::size_t>(bytes, std::size_t{1} << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      sys_fail(path_, "write failed");
    }
    if (n == 0) fail(path_, "write failed: nothing was written");
    p += n;
    bytes -= static_cast<std::size_t>(n);
    bytes_written_ += n;
  }
}

// Data files are little-endian; on such a host the floats go through unchanged.
static_assert(std::endian::native == std::endian::little,
              "float arrays are written as host bytes; a big-endian host needs swapping here");

void output_file::write_floats(const float* src, std::size_t count) {
  write_exact(src, count * sizeof(float));
}

void output_file::commit() {
  if (fd_ < 0) fail(path_, "completed twice");
  if (!tmp_path_.empty()) {
    // On disk before the rename, so that a crash leaves the old file or the
    // new one, never a name holding a truncated file.
    if (::fsync(fd_) != 0) sys_fail(path_, "cannot flush the finished file to disk");
    close_checked(fd_, path_);
    if (::rename(tmp_path_.c_str(), target_.c_str()) != 0) {
      sys_fail(path_, "cannot move the finished file into place");
    }
    tmp_path_.clear();
    return;
  }
  // A completed run leaves exactly what it wrote, so an empty run empties an
  // older file too; only a run that fails before its first write keeps it.
  if (regular_ && mode_ == output_mode::records) {
    if (::ftruncate(fd_, bytes_written_) != 0) {
      sys_fail(path_, "cannot cut the file to what was written");
    }
    // A write the disk refuses later is reported only here: the run must
    // not end as done with records that never reached the file.
    if (::fsync(fd_) != 0) sys_fail(path_, "cannot flush the finished file to disk");
  }
  close_checked(fd_, path_);
}

void write_int32(output_file& f, std::int32_t v) {
  const std::array<unsigned char, 4> b = int32_bytes(v);
  f.write_exact(b.data(), b.size());
}

void write_map_header(output_file& f, const map_header& h) {
  const map_header_bytes_t bytes = encode_map_header(h);
  f.write_exact(bytes.data(), bytes.size());
}

}  // namespace vell
