// A program run in a child process under an unprivileged user, for rows that root would pass.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vell::test {

// What the child's run returned: its exit status and its error stream.
struct child_outcome {
  bool ran = false;  // false: the child could not drop its rights or report back
  int status = -1;
  std::string err;
};

// Runs `body` (which returns the status and fills the error text) in a forked
// child whose user and group are 65534 (nobody), with no supplementary
// groups; the tests run as root, who may read and write anything. The
// outcome comes back through a pipe.
inline child_outcome run_as_nobody(const std::function<int(std::string& err)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (pid == 0) {
    ::close(fds[0]);
    const uid_t nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0) {
      ::_exit(3);
    }
    std::string err;
    const int status = body(err);
    const std::string text = std::to_string(status) + '\n' + err;
    const bool sent =
        ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 4);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(fds[0]);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  child_outcome o;
  const std::size_t nl = text.find('\n');
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0 || nl == std::string::npos) {
    o.err = text;
    return o;
  }
  o.ran = true;
  o.status = std::stoi(text.substr(0, nl));
  o.err = text.substr(nl + 1);
  return o;
}

}  // namespace vell::test
