// The guarded entry: a body's status passes through, every failure becomes one message and status 1.
#include "shared/program_entry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "shared/error.hpp"
#include "support/failing_stream.hpp"
#include "support/test_files.hpp"

namespace vell {
namespace {

// Each of the three statuses comes back unchanged, and the error stream stays empty when the body
// neither throws nor loses output.
TEST(ProgramEntry, PassesTheBodysStatusThrough) {
  for (int status : {exit_done, exit_usage, exit_failed}) {
    std::ostringstream out, err;
    EXPECT_EQ(run_guarded("prog", out, err, [&] { return status; }), status);
    EXPECT_EQ(err.str(), "");
  }
}

TEST(ProgramEntry, FailureBecomesOneLineNamingProgramAndPlace) {
  std::ostringstream out, err;
  // The lambda is declared to return int but has no return after fail, so fail never returns here;
  // run_guarded turns it into status 1 and one line of the form "program: place: message".
  const int status = run_guarded("mapvell", out, err, [&]() -> int {
    out << " before\n";
    fail("in.mrc", "file ends inside the map values");
  });
  EXPECT_EQ(status, exit_failed);
  // Output written before the failure is kept, not discarded.
  EXPECT_EQ(out.str(), " before\n");
  EXPECT_EQ(err.str(), "mapvell: in.mrc: file ends inside the map values\n");
}

TEST(ProgramEntry, AllocationFailuresEndWithStatusOne) {
  std::ostringstream out, err;
  // A bad_alloc is reported with a fixed text. The length_error from the oversized reserve is
  // checked only for the program-name prefix, since its text comes from the standard library.
  EXPECT_EQ(run_guarded("p", out, err, []() -> int { throw std::bad_alloc(); }), exit_failed);
  EXPECT_NE(err.str().find("p: not enough memory"), std::string::npos) << err.str();
  std::ostringstream err2;
  EXPECT_EQ(run_guarded("p", out, err2,
                        []() -> int {
                          std::vector<double> v;
                          v.reserve(v.max_size() + 1);  // throws length_error
                          return 0;
                        }),
            exit_failed);
  EXPECT_NE(err2.str().find("p: "), std::string::npos) << err2.str();
}

TEST(ProgramEntry, LostConsoleOutputEndsTheRunWithStatusOne) {
  using test::loss;
  // In each row, the failing stream drops output either at the write or at the flush. A body that
  // succeeded, or that returned exit_usage, still ends with exit_failed once its output is lost. A
  // body that wrote nothing keeps its status even though the stream refuses the flush.
  struct row {
    const char* what;
    loss when;
    bool writes;  // the body prints a line
    int body_status;
    int status;
    std::string err;
  };
  // Unlike the real standard output tested below, this stream's loss carries no system cause after
  // the message.
  const std::string lost = "prog: standard output: write failed\n";
  const std::vector<row> rows = {
      {"refused at the write", loss::at_write, true, exit_done, exit_failed, lost},
      {"refused at the flush", loss::at_flush, true, exit_done, exit_failed, lost},
      {"usage that was never seen", loss::at_flush, true, exit_usage, exit_failed, lost},
      {"nothing written, nothing lost", loss::at_flush, false, exit_done, exit_done, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    test::failing_stream out(r.when);
    std::ostringstream err;
    const int status = run_guarded("prog", out, err, [&] {
      if (r.writes) out << " a line\n";
      return r.body_status;
    });
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(err.str(), r.err);
  }
  // A run that fails anyway keeps its one message: the cause, not the lost log.
  test::failing_stream out(loss::at_write);
  std::ostringstream err;
  EXPECT_EQ(run_guarded("prog", out, err,
                        [&]() -> int {
                          out << " a line\n";
                          fail("in.mrc", "file ends inside the map values");
                        }),
            exit_failed);
  EXPECT_EQ(err.str(), "prog: in.mrc: file ends inside the map values\n");
}

// The real standard output in a child: a full device, or a pipe nobody
// reads. The child's status and its error stream come back.
struct child_result {
  // Raw waitpid status, decoded by the caller with WIFEXITED or WIFSIGNALED.
  int wait_status = 0;
  std::string err;
};

enum class stdout_target { full_device, closed_pipe, closed_pipe_default_signal };

child_result run_with_stdout(stdout_target target, const test::temp_dir& dir) {
  int out_fd = -1;
  if (target == stdout_target::full_device) {
    test::device_link(dir / "full", test::device_kind::full);
    // Writes to the full device fail with ENOSPC, which the test below expects as the named cause.
    out_fd = ::open((dir / "full").c_str(), O_WRONLY);
  } else {
    int fds[2];
    if (::pipe(fds) == 0) {
      ::close(fds[0]);  // the reader has gone before the first write
      out_fd = fds[1];
    }
  }
  const int err_fd = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out_fd < 0 || err_fd < 0) {
    ADD_FAILURE() << "cannot prepare the child's streams";
    return {};
  }
  std::cout.flush();
  // Without these flushes, anything still buffered in the parent would be copied into the child
  // and written a second time.
  std::fflush(nullptr);  // nothing of the parent's may be written twice
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, target == stdout_target::closed_pipe ? SIG_IGN : SIG_DFL);
    // The child ends with _exit, so it runs none of the exit handlers or test-framework teardown
    // it inherited from the parent.
    if (::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(9);
    const int status = run_guarded("prog", std::cout, std::cerr, [] {
      std::cout << " Total particle: 4\n";
      return exit_done;
    });
    ::_exit(status);
  }
  ::close(out_fd);
  ::close(err_fd);
  child_result r;
  // A pid below zero means fork failed; in that case the test is marked failed and the error file
  // is read anyway.
  if (pid < 0 || ::waitpid(pid, &r.wait_status, 0) != pid) ADD_FAILURE() << "no child";
  r.err = test::read_text(dir / "err");
  return r;
}

// On real standard output, the message ends with the system's text for the write's cause.
TEST(ProgramEntry, StandardOutputThatCannotBeWrittenIsNamedWithItsCause) {
  struct row {
    const char* what;
    stdout_target target;
    int cause;
  };
  const std::vector<row> rows = {
      {"full device", stdout_target::full_device, ENOSPC},
      {"closed pipe, its signal ignored", stdout_target::closed_pipe, EPIPE},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    test::temp_dir dir(r.what);
    const child_result c = run_with_stdout(r.target, dir);
    // This is an ASSERT because WEXITSTATUS means nothing for a child that was ended by a signal.
    ASSERT_TRUE(WIFEXITED(c.wait_status)) << c.wait_status;
    EXPECT_EQ(WEXITSTATUS(c.wait_status), exit_failed);
    EXPECT_EQ(c.err,
              std::string("prog: standard output: write failed: ") + std::strerror(r.cause) + "\n");
  }
  // With the signal as the system sets it, a closed pipe ends the run by the
  // signal: never a status of 0.
  test::temp_dir dir("default signal");
  const child_result c = run_with_stdout(stdout_target::closed_pipe_default_signal, dir);
  // A child killed by SIGPIPE is signalled rather than exited, so no exit status, least of all 0,
  // is reported.
  ASSERT_TRUE(WIFSIGNALED(c.wait_status)) << c.wait_status;
  EXPECT_EQ(WTERMSIG(c.wait_status), SIGPIPE);
}

}  // namespace
}  // namespace vell
