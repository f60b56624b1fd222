// The tree a scanner reads: a real folder, read so that the answers are the
// file server's, not what this machine cached of them.
#pragma once

#include <string>

#include "platform/dirchanges/tree_scanner.h"

namespace qx::dc {

class LiveTree : public TreeScanner::Tree {
 public:
  explicit LiveTree(const std::string& root);

  // Regular files and folders; anything else (links, pipes, devices) counts
  // as nothing: no icon can be made of it, and opening a pipe would block.
  std::optional<TreeScanner::Status> Stat(const std::string& path) override;
  std::optional<std::vector<TreeScanner::Entry>> List(const std::string& folder, bool fresh) override;
  bool BeingWritten(const std::string& file) override;

 private:
  std::string FullPath(const std::string& path) const;

  std::string root_;
};

}  // namespace qx::dc
