/*
 * Checks the real source tree at QX_SOURCE_ROOT against docs/ARCHITECTURE.md. It then runs
 * ParseLayerOrder on inline markdown and CheckIncludes on a small tree written to the temp
 * directory. ScratchTree clears that directory when it is built and again when it is destroyed, so
 * each run starts empty.
 */
#include "tools/layers/include_layers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace qx::layers {
namespace {
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A source tree of the test's own, removed afterwards.
class ScratchTree {
 public:
  // The process id keeps separate test processes out of each other's directory, and whatever an
  // earlier run with the same id left behind is removed first.
  ScratchTree() : path_(fs::temp_directory_path() / ("qx_layers_" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
  }
  ~ScratchTree() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(IncludeLayers, EveryIncludeFollowsTheOrderInTheArchitecture) {
  const fs::path root = QX_SOURCE_ROOT;
  const LayerOrder order = ParseLayerOrder(ReadFile(root / "docs" / "ARCHITECTURE.md"));
  // Fewer than two rows means the section was not found or is malformed, and the include check
  // would then prove nothing.
  ASSERT_GE(order.size(), 2u) << "no layer order in docs/ARCHITECTURE.md under \"## Layers\"";
  for (const Violation& v : CheckIncludes(root, order)) ADD_FAILURE() << v.message();
}

TEST(IncludeLayers, TheOrderIsTheFirstBlockOfTheLayersSection) {
  const LayerOrder order = ParseLayerOrder(
      "# A\n```\nearly/  not this block\n```\n## Layers\nText about it.\n```\n"
      "top/            the logic\nleft/ right/    side by side\nbottom/         the base\n"
      "Libraries, the OS\n```\n```\nlater/\n```\n## Next\n```\nother/\n```\n");
  EXPECT_EQ(order, (LayerOrder{{"top"}, {"left", "right"}, {"bottom"}}));
  // A block after a later heading does not count, because the next '## ' line ends the section
  // first.
  EXPECT_TRUE(ParseLayerOrder("## Layers\nno block\n## Other\n```\nx/\n```\n").empty());
}

TEST(IncludeLayers, UpwardSidewaysAndUnlistedIncludesAreNamedWithTheirLine) {
  const ScratchTree scratch;
  const fs::path& root = scratch.path();
  Write(root / "top/a.cpp", "#include \"left/b.h\"\n#include \"top/own.h\"\n#include \"beside.h\"\n");
  Write(root / "left/b.h", "// b\n#include \"bottom/c.h\"\n#include \"right/d.h\"\n");
  Write(root / "right/d.h", "#include <vector>\n#include \"top/a.h\"\n");
  // Leading spaces and spaces after '#' still match. The tools folder exists on disk but is not in
  // the order, so it is reported, while zlib has no folder and is skipped.
  Write(root / "bottom/deep/c.h", "  #  include \"tools/x.h\"\n#include \"zlib/zlib.h\"\n");
  Write(root / "bottom/c_test.cpp", "#include \"top/a.h\"\n");  // tests may include anything
  Write(root / "bottom/notes.txt", "#include \"top/a.h\"\n");
  fs::create_directories(root / "tools");
  const LayerOrder order = {{"top"}, {"left", "right"}, {"missing"}, {"bottom"}};
  std::vector<std::string> messages;
  for (const Violation& v : CheckIncludes(root, order)) messages.push_back(v.message());
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "bottom/deep/c.h:1: includes \"tools/x.h\" against the layer order",
                          "left/b.h:3: includes \"right/d.h\" against the layer order",
                          "right/d.h:2: includes \"top/a.h\" against the layer order",
                      }));
}

}  // namespace
}  // namespace qx::layers
