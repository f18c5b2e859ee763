// A console stream whose output is lost, as standard output is on a full disk or a closed pipe.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace vell::test {

// When the loss shows: at the first character written (an unbuffered
// stream), or only when the stream is flushed (a buffered one, such as
// standard output to a file or a pipe).
enum class loss { at_write, at_flush };

class failing_buf : public std::streambuf {
 public:
  explicit failing_buf(loss when) : when_(when) {}
  // What a buffered stream was given before its flush failed: a test can see
  // that the run did write its lines.
  const std::string& held() const { return held_; }

 protected:
  int_type overflow(int_type c) override {
    if (when_ == loss::at_write) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      held_.push_back(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (when_ == loss::at_write) return 0;
    held_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  // As a buffered file: a flush fails only when there is something to write.
  int sync() override { return held_.empty() ? 0 : -1; }

 private:
  loss when_;
  std::string held_;
};

class failing_stream : public std::ostream {
 public:
  explicit failing_stream(loss when) : std::ostream(nullptr), buf_(when) { rdbuf(&buf_); }
  const std::string& held() const { return buf_.held(); }

 private:
  failing_buf buf_;
};

}  // namespace vell::test
