// Changes as the reader thread finds them, before they are queued for reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::dc {

struct Change {
  std::uint32_t action = 0;
  // Relative to the watched folder, '/' between components.
  std::string path;
  // Found by listing a new folder, not told by the kernel: the kernel may
  // still tell about the same file, and the listing cannot know whether a
  // writer still has the file open.
  bool from_listing = false;
};

// What the reader takes in at one go. A rename is a record 4 directly
// followed by its record 5.
struct ChangeBatch {
  // Changes were lost before `changes`: everything queued so far is dropped
  // and the next read completes marked lost.
  bool lost = false;
  std::vector<Change> changes;
  // Everything the kernel had reported when the batch was made is in it or
  // in an earlier batch.
  bool settled = false;
  // The watched folder itself was deleted, moved away or unmounted: nothing
  // in it is reported any more.
  bool gone = false;
};

}  // namespace qx::dc
