// SPDX-License-Identifier: Apache-2.0
// A program on a pseudo-terminal, as a user at a shell runs it: standard input and the
// controlling terminal are the terminal, standard output and standard error are pipes. The
// test reads what the terminal shows, types keys, and sees whether echo is on, so that a
// prompt without echo is the real one.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kdtest {

class TerminalRun {
  public:
    // Starts `program` with `argv` (argv[0] included). `in_child` runs in the child before
    // exec, after the terminal is set up (e.g. to drop to another user).
    TerminalRun(const std::string& program, const std::vector<std::string>& argv,
                std::function<void()> in_child = {});
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    bool started() const { return pid_ > 0 && slave_ >= 0; }

    // Reads what the terminal shows until it ends with `text`, shown after what the last
    // successful waitFor saw (so that a prompt asked again is not taken for the one before);
    // false after `seconds`.
    bool waitFor(const std::string& text, int seconds = 10);

    // Types `keys` on the terminal; false when they could not all be written.
    bool type(const std::string& keys);

    bool echoOn() const;

    // Waits (at most `seconds`, then kills) for the end of the program and collects its
    // standard output and error. Returns the wait status.
    int wait(int seconds = 60);

    const std::string& screen() const { return screen_; }
    std::string out, err;

  private:
    int master_ = -1, slave_ = -1, out_ = -1, err_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string screen_;
    std::size_t seen_ = 0;  // the part of screen_ that the last successful waitFor saw
};

}  // namespace kdtest
