// Runs the built fennowick-cli and keeps what it printed.
#pragma once
#include <string>
#include <vector>

namespace fw::test {

struct CliResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs fennowick-cli with the arguments (each quoted for the shell);
// `stdin_text`, when given, is fed to its standard input.
CliResult run_cli(const std::vector<std::string>& args, const std::string& env = "");

} // namespace fw::test
