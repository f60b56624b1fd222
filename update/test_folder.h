// A fresh temporary folder per test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qx::test {

class TestFolder {
 public:
  TestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qxupdate-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the pattern's own buffer with a unique suffix and creates the
    // directory, so no two tests share one.
    path_ = ::mkdtemp(pattern.data());
  }
  // remove_all also deletes subfolders, such as a directory a test puts where a file would be.
  ~TestFolder() { std::filesystem::remove_all(path_); }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  // The folder with a trailing '/'.
  std::string Path() const { return path_.string() + "/"; }
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string file = Path() + name;
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the path is returned.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path() + name, std::ios::binary);
    // A missing file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path() + name); }

 private:
  std::filesystem::path path_;
};

}  // namespace qx::test
