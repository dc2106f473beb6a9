// The README that --help names: the installed one beside the manual page, or
// the one of the sources a build folder sits in.
#include "platform/host/process/readme_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform::host {
namespace {

namespace fs = std::filesystem;

TEST(ReadmePathTest, TheInstalledReadmeOrTheSourcesOne) {
  struct Case {
    const char* what;
    std::string exe;
    std::vector<std::string> files;  // made under the case's folder
    std::string readme;              // "" for none
  } cases[] = {
      {"installed", "usr/local/bin/zeltrix", {"usr/local/share/doc/zeltrix/README.md"},
       "usr/local/share/doc/zeltrix/README.md"},
      {"run from a build folder", "zeltrix/build/zeltrix", {"zeltrix/README.md"}, "zeltrix/README.md"},
      {"installed without its documentation", "opt/bin/zeltrix", {"opt/share/doc/other/README.md"}, ""},
      {"a folder of that name is no README", "src/build/zeltrix", {"src/README.md/x"}, ""},
  };
  for (const Case& c : cases) {
    fs::path root = fs::path(::testing::TempDir()) / ("readme_" + std::to_string(getpid()));
    fs::remove_all(root);
    for (const std::string& file : c.files) {
      fs::create_directories((root / file).parent_path());
      std::ofstream(root / file) << "# Zeltrix\n";
    }
    std::string expected = c.readme.empty() ? "" : (root / c.readme).string();
    EXPECT_EQ(ReadmeBeside((root / c.exe).string()), expected) << c.what;
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace platform::host
