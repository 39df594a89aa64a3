/*
 * Turns an argument list into a running child process through posix_spawnp. Signal and session
 * attributes and the descriptor actions are gathered first, in a guard that destroys them on every
 * return; the spawn call comes last, so an error returned before it leaves no child behind. The
 * posix_spawn functions return their error number rather than set errno, and that number is passed
 * on. The caller gets the pid and has to reap the child.
 */
#include "korvane/desktop/spawn.hpp"

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace korvane::desktop {
namespace {

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    // Set only once the matching init has succeeded, so the destructor never destroys an object
    // that was not made.
    bool attr_made = false;
    bool actions_made = false;

    ~SpawnSetup() {
        if (attr_made) posix_spawnattr_destroy(&attr);
        if (actions_made) posix_spawn_file_actions_destroy(&actions);
    }
};

}  // namespace

std::expected<pid_t, int> spawn(std::span<const std::string> argv, ChildStreams streams, bool new_session) {
    if (argv.empty()) return std::unexpected(EINVAL);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the strings of `argv`, which must stay alive until the spawn call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    SpawnSetup setup;
    if (int e = posix_spawnattr_init(&setup.attr)) return std::unexpected(e);
    setup.attr_made = true;
    if (int e = posix_spawn_file_actions_init(&setup.actions)) return std::unexpected(e);
    setup.actions_made = true;

    // The signals a program may have set to be ignored; exec keeps an ignored signal ignored.
    sigset_t ignorable, none;
    sigemptyset(&ignorable);
    for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&ignorable, s);
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    if (int e = posix_spawnattr_setflags(&setup.attr, flags)) return std::unexpected(e);
    posix_spawnattr_setsigdefault(&setup.attr, &ignorable);
    posix_spawnattr_setsigmask(&setup.attr, &none);

    const int fds[3] = {streams.in, streams.out, streams.err};
    // With streams {-1, 7, -1}, descriptors 0 and 2 open /dev/null and 7 is copied onto 1.
    for (int target = 0; target < 3; ++target) {
        int e = fds[target] >= 0
                    ? posix_spawn_file_actions_adddup2(&setup.actions, fds[target], target)
                    : posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                                       0);
        if (e) return std::unexpected(e);
    }
    // The actions run in the order they were added: closing from 3 upwards any earlier would close
    // a source such as 7 before it was copied.
    if (int e = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) return std::unexpected(e);

    pid_t pid = -1;
    if (int e = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ)) return std::unexpected(e);
    return pid;
}

}  // namespace korvane::desktop
