#pragma once
// Running KARVEN.EXE and the board's tools as children and waiting for them,
// for the runs that must see how a child ended.
#include <string>
#include <vector>

namespace host {

struct ChildCall {
    std::vector<std::string> argv{};  // argv[0] is the program's path
    std::string folder{};             // its working directory; empty: ours
    std::string input{};              // the file on its standard input; empty: /dev/null
    bool showOutput = false;          // standard output ours, or /dev/null
    bool outputWithErrors = false;    // standard output kept in errorOutput, with its errors
    bool echoErrors = false;          // standard error also copied onto ours as it comes
};

struct ChildEnd {
    bool started = false;
    int status = 0;           // the exit status; 128 + N for a death by signal N
    std::string death;        // "killed by signal N" when it died so; empty otherwise
    std::string errorOutput;  // its standard error, or why it could not start
    long peakMemoryKb = 0;    // the most it held resident
};

// Starts the program (no shell, no PATH search) with our environment, and
// waits. A termination signal sent to us meanwhile is passed on to it, so
// that the child ends first and we still see how.
ChildEnd runChild(const ChildCall& call);

// errorOutput as lines, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace host
