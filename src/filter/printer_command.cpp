// SPDX-License-Identifier: Apache-2.0
// Answers to printer commands (see printer_command.h).
#include "filter/printer_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/report.h"
#include "core/unique_fd.h"

namespace kd {
namespace {

// Loads a command file into memory and turns its text into status messages. readCommandFile
// returns the raw bytes; answerPrinterCommands cuts such text into lines, trims each one and
// reduces it to a command word. The messages go back to the caller as one string, and nothing is
// printed here. Lines are views into the caller's text, which must outlive the call.
std::string_view trimmed(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

// A command word fit for a message: its first word, printable ASCII only, at most 40 bytes.
std::string commandName(std::string_view line) {
    std::string name;
    // Unfit bytes are skipped and do not end the word, so the result can be shorter than the word
    // in the file.
    for (char c : line.substr(0, line.find_first_of(" \t"))) {
        if (name.size() == 40)
            break;
        if (c > ' ' && c < 0x7f)
            name += c;
    }
    return name;
}

}  // namespace

std::string readCommandFile(int argc, const char* const* argv) {
    constexpr std::size_t kLimit = 64 * 1024;
    // Declared outside the branch because fd only borrows the descriptor, which must stay open
    // until the read loop ends.
    UniqueFd file;
    int fd = STDIN_FILENO;
    if (argc > 6 && argv[6] != nullptr) {
        file = UniqueFd(::open(argv[6], O_RDONLY | O_CLOEXEC));
        if (!file)
            throw JobError(errorText("Unable to open the command file", errno));
        fd = file.get();
    }
    std::string text(kLimit, '\0');
    std::size_t have = 0;
    // A pipe may deliver the file in pieces, so reading goes on until end of file or the limit.
    while (have < kLimit) {
        const ssize_t n = ::read(fd, text.data() + have, kLimit - have);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw JobError(errorText("Unable to read the command file", errno));
        }
        have += static_cast<std::size_t>(n);
    }
    // Cuts the unused zero bytes, which trimmed() would keep and the parser would take for a
    // command.
    text.resize(have);
    return text;
}

std::string answerPrinterCommands(std::string_view command_file) {
    std::string messages;
    while (!command_file.empty()) {
        const auto end = command_file.find('\n');
        const std::string_view line = trimmed(command_file.substr(0, end));
        // Skips the newline too: in "#A\nB", end is 2 and "B" remains.
        command_file =
            end == std::string_view::npos ? std::string_view() : command_file.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;  // "#CUPS-COMMAND" and comments
        const std::string name = commandName(line);
        if (name == "AutoConfigure") {
            messages +=
                "INFO: AutoConfigure: the printer cannot report its settings; the "
                "queue's default options stay as they are\n";
        } else {
            messages += "INFO: " + name + ": the printer takes no such command\n";
        }
    }
    if (messages.empty())
        messages = "INFO: No printer command in the command file\n";
    return messages;
}

}  // namespace kd
