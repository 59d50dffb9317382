// A private dummy Xorg for a test, from the tests' launcher
// (support/xorg_display.py) run as a program: it prints the display and the
// server's process id, and stops the server when its standard input closes,
// also when the test dies. ZENTOR_PYTHON and ZENTOR_XORG_LAUNCHER name them.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

extern char **environ;

namespace zentor::test {

class XServer {
public:
    explicit XServer(const std::string &workDir)
    {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe for the X server's launcher");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        const char *arguments[] = {ZENTOR_PYTHON, ZENTOR_XORG_LAUNCHER, workDir.c_str(), nullptr};
        const int spawned = posix_spawn(&launcher_, ZENTOR_PYTHON, &actions, nullptr,
                                        const_cast<char **>(arguments), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        toLauncher_ = input[1];
        if (spawned != 0) {
            close(output[0]);
            stop();
            throw std::runtime_error("cannot run the X server's launcher");
        }
        FILE *fromLauncher = fdopen(output[0], "r");
        char display[32] = {};
        long pid = 0;
        const bool started =
            fromLauncher != nullptr && std::fscanf(fromLauncher, "%31s %ld", display, &pid) == 2;
        if (fromLauncher != nullptr)
            std::fclose(fromLauncher);
        if (!started) {
            stop();
            throw std::runtime_error("the X server did not start (the launcher says why above)");
        }
        display_ = display;
    }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    ~XServer() { stop(); }

    const std::string &display() const { return display_; }

    // Stops the server and waits until it is gone.
    void stop()
    {
        if (toLauncher_ >= 0)
            close(toLauncher_);
        toLauncher_ = -1;
        if (launcher_ > 0) {
            int status = 0;
            waitpid(launcher_, &status, 0);
        }
        launcher_ = 0;
    }

private:
    pid_t launcher_ = 0;
    int toLauncher_ = -1;
    std::string display_;
};

}  // namespace zentor::test
