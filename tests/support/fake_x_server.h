// The tests' own X server (support/fake_x_server.py), run as a program
// with the options that make its replies hostile; ZENTOR_PYTHON and
// ZENTOR_FAKE_X_SERVER name them. Once stopped, it says how many requests
// of each kind it was sent.
#pragma once

#include "support/serving_program.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zentor::test {

class FakeXServer {
public:
    explicit FakeXServer(const std::vector<std::string> &options)
        : program_(arguments(options), true)
    {
        const std::string &line = program_.firstLine();
        display_ = line.substr(0, line.find('\n'));
    }

    const std::string &display() const { return display_; }

    // Requests of each kind, by their protocol name, once stopped.
    std::map<std::string, long> stop()
    {
        program_.stop();
        std::map<std::string, long> counts;
        std::istringstream lines(program_.errors());
        std::string name;
        long count = 0;
        while (lines >> name >> count)
            counts[name] = count;
        return counts;
    }

private:
    static std::vector<std::string> arguments(const std::vector<std::string> &options)
    {
        std::vector<std::string> all{ZENTOR_PYTHON, ZENTOR_FAKE_X_SERVER};
        all.insert(all.end(), options.begin(), options.end());
        return all;
    }

    ServingProgram program_;
    std::string display_;
};

}  // namespace zentor::test
