#include "support/cli_runner.h"

#include "support/tools.h"

namespace fw::test {

CliResult run_cli(const std::vector<std::string>& args, const std::string& env)
{
    TempDir dir;
    std::string cmd = env + (env.empty() ? "" : " ") + sh_quote(FENNOWICK_CLI);
    for (const auto& a : args)
        cmd += " " + sh_quote(a);
    cmd += " </dev/null >" + sh_quote((dir / "out").string()) + " 2>" + sh_quote((dir / "err").string());
    CliResult r;
    r.code = run(cmd);
    r.out = read_file(dir / "out");
    r.err = read_file(dir / "err");
    return r;
}

} // namespace fw::test
