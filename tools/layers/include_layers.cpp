/*
 * Reads the layer order from a markdown code block and checks the quoted includes in each listed
 * folder's source files against it. CheckIncludes maps each folder to its row index, with 0 at the
 * top. It reports an include whose leading folder exists under root but sits on the same row or
 * above, or on no row at all.
 */
#include "tools/layers/include_layers.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace qx::layers {
namespace fs = std::filesystem;
namespace {

bool IsSource(const fs::path& file) {
  static const std::vector<std::string> kExtensions = {".h", ".hpp", ".c", ".cc", ".cpp"};
  return std::find(kExtensions.begin(), kExtensions.end(), file.extension().string()) != kExtensions.end();
}

// Unit tests, their fixtures and fuzzers may reach anywhere.
bool IsTest(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::string stem = file.stem().string();
  return name.starts_with("test_") || stem.ends_with("_test") || stem.ends_with("_test_support") ||
         stem.ends_with("_fuzzer");
}

std::string FolderOf(std::string_view include) {
  const auto slash = include.find('/');
  // Only the text before the first slash counts: "bottom/deep/c.h" gives bottom, and "beside.h"
  // gives an empty string.
  return slash == std::string_view::npos ? std::string() : std::string(include.substr(0, slash));
}

}  // namespace

std::string Violation::message() const {
  return file + ":" + std::to_string(line) + ": includes \"" + include + "\" against the layer order";
}

LayerOrder ParseLayerOrder(std::string_view markdown) {
  LayerOrder order;
  std::istringstream in{std::string(markdown)};
  std::string line;
  bool in_section = false;
  bool in_block = false;
  while (std::getline(in, line)) {
    if (!in_block && line.starts_with("## ")) {
      // The next heading ends the Layers section, but a '## ' line inside a code block is read as
      // block text instead.
      if (in_section) break;
      in_section = line == "## Layers";
      continue;
    }
    if (!in_section) continue;
    if (line.starts_with("```")) {
      // Only the first block counts, so its closing fence ends parsing.
      if (in_block) break;
      in_block = true;
      continue;
    }
    if (!in_block) continue;
    std::istringstream words(line);
    std::vector<std::string> folders;
    std::string word;
    while (words >> word && word.size() > 1 && word.back() == '/') folders.push_back(word.substr(0, word.size() - 1));
    if (!folders.empty()) order.push_back(std::move(folders));
  }
  return order;
}

std::vector<Violation> CheckIncludes(const fs::path& root, const LayerOrder& order) {
  std::map<std::string, std::size_t> level;
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (const std::string& folder : order[i]) level[folder] = i;
  }
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Violation> found;
  for (const auto& [folder, own_level] : level) {
    if (!fs::is_directory(root / folder)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder)) {
      // Files nested at any depth belong to the folder being walked, so bottom/deep/c.h ranks as
      // bottom.
      if (!entry.is_regular_file() || !IsSource(entry.path()) || IsTest(entry.path())) continue;
      std::ifstream in(entry.path());
      std::string text;
      for (int number = 1; std::getline(in, text); ++number) {
        std::smatch match;
        if (!std::regex_search(text, match, kInclude)) continue;
        const std::string include = match[1];
        const std::string target = FolderOf(include);
        // Includes beside the file, and headers that are not the project's.
        if (target.empty() || target == folder || !fs::is_directory(root / target)) continue;
        const auto it = level.find(target);
        // Only strictly lower rows pass; a target that is not in the order falls through and is
        // reported.
        if (it != level.end() && it->second > own_level) continue;
        found.push_back({fs::relative(entry.path(), root).string(), number, include});
      }
    }
  }
  return found;
}

}  // namespace qx::layers
