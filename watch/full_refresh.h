// The full refresh of one watcher's folder tree: every listed file on the
// extension list gets its missing icon or thumbnail, on as many threads as
// there are processors. The watcher keeps watching; a file is claimed
// through its ignore list first, so a file that an icon job has is left to
// the job and the job never gets one the refresh has.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/log_level.h"

namespace qx {

class FolderWatcher;

class FullRefresh {
 public:
  static std::size_t DefaultThreads();

  FullRefresh(FolderWatcher& watcher, std::size_t threads);
  // Returns the number of icons made. The log reads as if the files were
  // done one after the other: a file's entries follow those of the files
  // listed before it.
  std::int32_t Run();

 private:
  using Entries = std::vector<std::pair<std::string, TLoggType>>;

  void Work();
  // One file: claimed, written, released; its entries kept for Emit.
  Entries Refresh(const std::string& path);
  // Writes out, in list order, the entries of every file done so far.
  void Emit(std::size_t index, Entries entries);
  void WriteOut(std::size_t index);

  FolderWatcher& watcher_;
  const std::size_t threads_;
  std::vector<std::string> files_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::int32_t> made_{0};
  std::mutex emit_lock_;
  std::vector<Entries> finished_;
  std::vector<bool> done_;
  std::size_t emitted_ = 0;
  std::exception_ptr failure_;
};

}  // namespace qx
