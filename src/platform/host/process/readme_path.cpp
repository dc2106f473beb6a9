// The README beside the program: `make install` puts it under share/doc, a
// build folder sits in the sources beside it.
#include "platform/host/process/readme_path.h"

#include <filesystem>
#include <system_error>

namespace platform::host {

std::string ReadmeBeside(const std::string& exe) {
  namespace fs = std::filesystem;
  fs::path above = fs::path(exe).parent_path().parent_path();
  for (const fs::path& readme : {above / "share/doc/zeltrix/README.md", above / "README.md"}) {
    std::error_code error;
    if (fs::is_regular_file(readme, error)) return readme.string();
  }
  return {};
}

std::string OwnReadme() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : ReadmeBeside(exe.string());
}

}  // namespace platform::host
