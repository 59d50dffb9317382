// Captures the bytes that reach the process's standard output, file
// descriptor and all, as the library writes them.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace zentor::test {

class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        file_ = std::tmpfile();
        if (saved_ < 0 || file_ == nullptr || dup2(fileno(file_), STDOUT_FILENO) < 0)
            throw std::runtime_error("cannot capture standard output");
    }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    ~StdoutCapture() { finish(); }

    // Everything written since the capture began; ends the capture.
    std::string finish()
    {
        if (file_ == nullptr)
            return text_;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        std::rewind(file_);
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            text_.append(buffer, got);
        std::fclose(file_);
        file_ = nullptr;
        return text_;
    }

private:
    int saved_ = -1;
    std::FILE *file_ = nullptr;
    std::string text_;
};

}  // namespace zentor::test
