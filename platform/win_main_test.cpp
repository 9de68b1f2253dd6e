/*
 * Tests the process entry from outside by spawning a separate probe program, since main cannot be
 * called from a test that has its own. RunProbe passes raw argument bytes, captures standard
 * output through a pipe and returns the exit status. The test then compares the printed UTF-16
 * units with the expected conversion.
 */
#include "platform/win_main.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

// Runs the probe program with the arguments; its output and exit status.
std::string RunProbe(const std::vector<std::string> &arguments, int *status) {
    std::vector<char *> argv;
    std::string program = ZAV_TEST_MAIN_PROBE;
    argv.push_back(program.data());
    // posix_spawn wants writable char pointers. The copies are complete before their addresses are
    // taken and must outlive the spawn call.
    std::vector<std::string> copies = arguments;
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // The probe starts with SIGPIPE at its default, whatever ours is, so
    // what it reports is what the entry left.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe_only);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string output;
    char buffer[512];
    ssize_t n;
    // Ends when the last write end of the pipe closes, which is why the parent closed its own copy
    // first. Draining before waitpid keeps a child with much output from blocking on a full pipe.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    if (spawned != 0) return "spawn failed";
    // A child killed by a signal yields -1, which no normal exit status can equal.
    int wait_status = 0;
    ::waitpid(pid, &wait_status, 0);
    *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return output;
}

// The four-byte argument is U+1F600: less 0x10000 it is 0xF600, whose upper ten bits give D83D and
// lower ten DE00. The cut-off sequence E2 82 yields one FFFD per byte, and the empty argument
// still prints its own line.
TEST(PlatformMainTest, ArgumentsReachWmainAsUtf16) {
    int status = 0;
    std::string output = RunProbe(
        {"ab", "C:\\d", "\xc3\xa9\xe2\x82\xac", "\xf0\x9f\x98\x80", "x\xffy", "\xe2\x82", ""},
        &status);
    EXPECT_EQ(output,
              "0061 0062 \n"
              "0043 003a 005c 0064 \n"
              "00e9 20ac \n"
              "d83d de00 \n"
              "0078 fffd 0079 \n"
              "fffd fffd \n"
              "\n"
              "argv[argc] null\n"
              "SIGPIPE default\n");
    // The program name plus the seven arguments.
    EXPECT_EQ(status, 8);  // wmain's result: argc
}

}  // namespace
