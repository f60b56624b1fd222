// The layer order of the source folders and the check of every quoted
// #include against it: a folder may include itself and the folders on lower
// lines, never a folder on its own line or above, nor a project folder that
// is not in the order. Tests beside the code may include anything.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qx::layers {

// Top to bottom; the folders of one line may not include each other.
using LayerOrder = std::vector<std::vector<std::string>>;

// The first code block under the "## Layers" heading: each line's leading
// words that end in '/' are that line's folders; other lines are text.
// Empty when there is no such block.
LayerOrder ParseLayerOrder(std::string_view markdown);

struct Violation {
  std::string file;  // relative to the source root
  int line = 0;
  std::string include;
  std::string message() const;
};

// Every include of every source file below the order's folders under root.
// A folder of the order that does not exist is skipped.
std::vector<Violation> CheckIncludes(const std::filesystem::path& root, const LayerOrder& order);

}  // namespace qx::layers
