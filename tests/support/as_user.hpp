#pragma once
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace korvane_test {

// Uids no account on a test machine has: the user database names no home for them.
inline constexpr uid_t NO_ACCOUNT = 4000126;
inline constexpr uid_t STRANGER = 4000127;

// Runs `step` in a child process as the user `uid` (its group the same number, no other groups)
// and gives back the text it returns; a text that starts "as_user:" when the child could not
// become that user or did not end on its own. Needs root. The child runs `step` and ends without
// running anything of the test program's after it.
inline std::string as_user(uid_t uid, const std::function<std::string()>& step) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return "as_user: no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "as_user: no child";
    if (child == 0) {
        ::close(ends[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(3);
        const std::string said = step();
        for (std::size_t at = 0; at < said.size();) {
            const ssize_t n = ::write(ends[1], said.data() + at, said.size() - at);
            if (n <= 0) ::_exit(4);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) != 0;) {
        if (n < 0) break;
        said.append(buf, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "as_user: ended with status " + std::to_string(status);
    return said;
}

}  // namespace korvane_test
