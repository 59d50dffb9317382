// A private dummy Xorg for a test, from the tests' launcher
// (support/xorg_display.py) run as a program: it prints the display and the
// server's process id, and stops the server when its standard input closes,
// also when the test dies. ZENTOR_PYTHON and ZENTOR_XORG_LAUNCHER name them.
#pragma once

#include "support/serving_program.h"

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace zentor::test {

class XServer {
public:
    explicit XServer(const std::string &workDir)
        : launcher_(std::in_place,
                    std::vector<std::string>{ZENTOR_PYTHON, ZENTOR_XORG_LAUNCHER, workDir}, false)
    {
        char display[32] = {};
        long pid = 0;
        if (std::sscanf(launcher_->firstLine().c_str(), "%31s %ld", display, &pid) != 2)
            throw std::runtime_error("the X server did not start (the launcher says why above)");
        display_ = display;
        pid_ = static_cast<pid_t>(pid);
    }

    const std::string &display() const { return display_; }
    // Stops the server (SIGSTOP) and returns once the kernel has stopped it:
    // the signal is delivered on the server's own time, and a server running
    // on another core may still answer a request meanwhile.
    void pause() const
    {
        if (kill(pid_, SIGSTOP) != 0)
            throw std::runtime_error("the X server can't be stopped");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
            const std::string text{std::istreambuf_iterator<char>(stat), {}};
            // The state follows the command's parenthesised name.
            const auto name = text.rfind(')');
            if (name != std::string::npos && name + 2 < text.size() &&
                (text[name + 2] == 'T' || text[name + 2] == 't'))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        throw std::runtime_error("the X server did not stop");
    }
    void resume() const { kill(pid_, SIGCONT); }

    // Stops the server and waits until it is gone.
    void stop() { launcher_.reset(); }

private:
    std::optional<ServingProgram> launcher_;
    std::string display_;
    pid_t pid_ = 0;
};

}  // namespace zentor::test
