// A private dummy Xorg for a test, from the tests' launcher
// (support/xorg_display.py) run as a program: it prints the display and the
// server's process id, and stops the server when its standard input closes,
// also when the test dies. ZENTOR_PYTHON and ZENTOR_XORG_LAUNCHER name them.
#pragma once

#include "support/serving_program.h"

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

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
    // The server's own process, for a test that stops it (SIGSTOP).
    pid_t pid() const { return pid_; }

    // Stops the server and waits until it is gone.
    void stop() { launcher_.reset(); }

private:
    std::optional<ServingProgram> launcher_;
    std::string display_;
    pid_t pid_ = 0;
};

}  // namespace zentor::test
