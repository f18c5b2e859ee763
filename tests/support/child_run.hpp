// A piece of a test run in a forked child, for rows that need other rights or limits than root's.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vell::test {

// What the child's run returned: its status and its error text.
struct child_outcome {
  bool ran = false;  // false: the child could not prepare itself or report back
  int status = -1;
  std::string err;  // with ran false, whatever the child sent
};

// Gives up root for user and group 65534 (nobody) with no supplementary
// groups; false when that is refused. The tests run as root, who may read
// and write anything.
inline bool become_nobody() {
  const uid_t nobody = 65534;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
         ::setresuid(nobody, nobody, nobody) == 0;
}

// Runs `body` (which returns a status and fills the error text) in a forked
// child once `prepare` has succeeded there; the outcome comes back through a pipe.
inline child_outcome run_in_child(const std::function<bool()>& prepare,
                                  const std::function<int(std::string& err)>& body) {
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
    if (!prepare()) ::_exit(3);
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

// `body` run by an unprivileged user.
inline child_outcome run_as_nobody(const std::function<int(std::string& err)>& body) {
  return run_in_child(become_nobody, body);
}

}  // namespace vell::test
