// The bundled sample volumes: every file their manifest calls intact comes
// back byte-exact, and the overwritten one does not.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/cli_runner.h"
#include "support/tools.h"

using fw::test::run;
using fw::test::sh_quote;

TEST(Samples, RecoverAsTheManifestSays)
{
    fw::test::TempDir dir;
    const std::string samples = std::string(FENNOWICK_SOURCE_DIR) + "/resources/samples/";
    for (const char* v : {"fat32", "ntfs"})
        ASSERT_EQ(run("xz -dc " + sh_quote(samples + v + ".img.xz") + " > " + sh_quote((dir / (std::string(v) + ".img")).string())), 0);
    auto out = dir / "out";
    fw::test::CliResult r = fw::test::run_cli({"recover", "--quiet", "--keep-folders", "--all", "--out", out.string(),
                                               (dir / "fat32.img").string(), (dir / "ntfs.img").string()});
    ASSERT_EQ(r.code, 0) << r.err;

    std::ifstream manifest(samples + "manifest.tsv");
    std::string line;
    std::getline(manifest, line); // header
    int rows = 0;
    while (std::getline(manifest, line)) {
        std::istringstream in(line);
        std::string volume, path, size, sha, expect;
        std::getline(in, volume, '\t');
        std::getline(in, path, '\t');
        std::getline(in, size, '\t');
        std::getline(in, sha, '\t');
        std::getline(in, expect, '\t');
        std::string rel = path.substr(3);
        for (char& c : rel)
            if (c == '\\')
                c = '/';
        std::string got;
        run("sha256sum " + sh_quote((out / rel).string()) + " 2>/dev/null | cut -c1-64 | tr -d '\\n'", &got);
        if (expect == "intact")
            EXPECT_EQ(got, sha) << path;
        else
            EXPECT_NE(got, sha) << path << " is overwritten on the volume";
        ++rows;
    }
    EXPECT_EQ(rows, 14);
}
