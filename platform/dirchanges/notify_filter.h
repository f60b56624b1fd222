// How the filter bits of a read map onto inotify events:
//   file names (0x1), folder names (0x2): created, deleted, moved: records 1, 2, 4, 5
//   size (0x8): a writer closed the file (IN_CLOSE_WRITE): record 3, so a
//     file is reported once it is complete, never half-written
//   last write (0x10): every write (IN_MODIFY) and the close after writing: 3
//   attributes (0x4), creation time (0x40), security (0x100): mode, owner,
//     time stamps, extended attributes (IN_ATTRIB): 3; Linux keeps no
//     creation time that could change on its own
//   last access (0x20): reads (IN_ACCESS): 3
// A record about a folder is made only when the folder-name bit is set too.
#pragma once

#include <cstdint>

namespace qx::dc {

// The inotify events to watch each folder for. Creations and moves are always
// among them: the tree's own bookkeeping needs them.
std::uint32_t InotifyMask(std::uint32_t filter);

// Whether an inotify event (one of its event bits) about a file or folder
// makes a record under filter.
bool Selects(std::uint32_t filter, std::uint32_t event, bool is_folder);

}  // namespace qx::dc
