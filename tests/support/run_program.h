// SPDX-License-Identifier: Apache-2.0
// Runs a program as cupsd runs a filter: given arguments, environment additions, bytes on
// standard input, and collects standard output, standard error and the exit status.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kdtest {

struct RunResult {
    std::string out;
    std::string err;
    // Standard error write by write, when RunOptions::err_writes asked for it.
    std::vector<std::string> err_writes;
    int status = -1;  // exit status, or -1 when the process did not exit normally
    int signal = 0;   // the signal that ended it, if any
};

struct RunOptions {
    std::string program;                        // the path that is executed
    std::vector<std::string> argv;              // argv[0] as cupsd passes it: the queue name
    std::map<std::string, std::string> env;     // set on top of the test's environment
    std::vector<std::string> unset_env;         // removed from the environment
    std::string input;                          // written to standard input through a pipe
    std::vector<std::size_t> input_chunks;      // sizes of the writes of `input`, cycled
    std::string stdin_file;                     // when set, standard input is this file
    std::string stdout_file;                    // when set, standard output is this file
    bool close_stdout_early = false;            // the reader of standard output goes away
    // Standard error is a pipe in packet mode (O_DIRECT): every write(2) of the program
    // stays one packet, and RunResult::err_writes lists them.
    bool err_writes = false;
    // Called in the child before exec (after the descriptors are set up).
    std::function<void()> in_child;
    // Called in the parent once the child runs, with its pid.
    std::function<void(int pid)> in_parent;
    int timeout_seconds = 60;                   // the child is killed after this
};

RunResult runProgram(const RunOptions& options);

// Where the built programs lie.
std::string binaryPath(const std::string& name);

// Names in /tmp that begin with "tmp_kdpdf".
std::vector<std::string> leftoverTempFiles();

}  // namespace kdtest
