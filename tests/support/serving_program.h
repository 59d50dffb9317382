// A program that serves a test until its standard input closes (also when
// the test dies): started with its arguments, it prints one line that says
// where it serves. Its standard error, when asked for, is kept and read
// once it has ended.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace zentor::test {

class ServingProgram {
public:
    ServingProgram(const std::vector<std::string> &arguments, bool keepErrors)
    {
        int input[2], output[2], errors[2] = {-1, -1};
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 ||
            (keepErrors && pipe2(errors, O_CLOEXEC) != 0))
            throw std::runtime_error("no pipe for " + arguments.front());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        if (keepErrors)
            posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        if (keepErrors)
            close(errors[1]);
        toProgram_ = input[1];
        errors_ = errors[0];
        if (spawned != 0) {
            pid_ = 0;
            close(output[0]);
            stop();
            throw std::runtime_error("cannot run " + arguments.front());
        }
        FILE *fromProgram = fdopen(output[0], "r");
        char line[256] = {};
        const bool spoke = fromProgram != nullptr && std::fgets(line, sizeof line, fromProgram);
        if (fromProgram != nullptr)
            std::fclose(fromProgram);
        if (!spoke) {
            stop();
            throw std::runtime_error(arguments.front() + " did not start (it says why above)");
        }
        firstLine_ = line;
    }
    ServingProgram(const ServingProgram &) = delete;
    ServingProgram &operator=(const ServingProgram &) = delete;
    ~ServingProgram() { stop(); }

    const std::string &firstLine() const { return firstLine_; }

    // Ends it and waits until it is gone.
    void stop()
    {
        if (toProgram_ >= 0)
            close(toProgram_);
        toProgram_ = -1;
        if (pid_ > 0) {
            if (errors_ >= 0)
                readErrors();
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        pid_ = 0;
        if (errors_ >= 0)
            close(errors_);
        errors_ = -1;
    }

    // What it wrote on its standard error, once stopped.
    const std::string &errors() const { return errorText_; }

private:
    void readErrors()
    {
        char buffer[4096];
        for (ssize_t got; (got = read(errors_, buffer, sizeof buffer)) > 0;)
            errorText_.append(buffer, static_cast<std::size_t>(got));
    }

    pid_t pid_ = 0;
    int toProgram_ = -1;
    int errors_ = -1;
    std::string firstLine_;
    std::string errorText_;
};

}  // namespace zentor::test
