#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kestrune::server {

struct ProcessResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    std::string output; // standard output
    std::string errors; // standard error, cut at 64 KB
};

// Runs a program with an argument list (no shell), collects its output and kills it when it
// runs past the time-out.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments, std::chrono::milliseconds timeout);

// The program's full path when it exists (a path, or a name found on PATH), else empty.
std::string findProgram(const std::string& program);

} // namespace kestrune::server
