// Directory-change reads on a folder tree, completed through a completion
// port: the way a watcher learns what changed in its folder.
//
// A read is armed once and completes once: when changes are pending, every
// change record that waits is put into the caller's ChangeList (action and
// UTF-8 path relative to the folder, '/' between components) and a packet
// {count, key, overlapped} is posted to the port. When changes were lost (the
// kernel's queue overflowed, or more records waited than the handle keeps: a
// million, or QX_CHANGE_QUEUE_LIMIT) the read completes with an empty list
// marked lost. The queue limit is thus also the most one read delivers.
//
// A file moved in from outside the tree arrives as added (1) and then as the
// new name of a rename (5) without an old name; the files of a folder moved
// in arrive the same way.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qx::dc {

// Filter bits.
inline constexpr std::uint32_t kNotifyFileName = 0x1;
inline constexpr std::uint32_t kNotifyDirName = 0x2;
inline constexpr std::uint32_t kNotifyAttributes = 0x4;
inline constexpr std::uint32_t kNotifySize = 0x8;
inline constexpr std::uint32_t kNotifyLastWrite = 0x10;
inline constexpr std::uint32_t kNotifyLastAccess = 0x20;
inline constexpr std::uint32_t kNotifyCreation = 0x40;
inline constexpr std::uint32_t kNotifySecurity = 0x100;

// Record actions.
inline constexpr std::uint32_t kActionAdded = 1;
inline constexpr std::uint32_t kActionRemoved = 2;
inline constexpr std::uint32_t kActionModified = 3;
inline constexpr std::uint32_t kActionRenamedOldName = 4;
inline constexpr std::uint32_t kActionRenamedNewName = 5;

// One change as a read delivers it.
struct ChangeRecord {
  std::uint32_t action = 0;
  // Relative to the watched folder, UTF-8, '/' between components.
  std::string path;
  bool operator==(const ChangeRecord&) const = default;
};

// What one completed read delivers: the records in the order they were
// numbered, or, when changes were lost before them, none and `lost`.
struct ChangeList {
  std::vector<ChangeRecord> changes;
  bool lost = false;
};

// A blocking queue of completion packets. Thread-safe.
class CompletionPort {
 public:
  struct Packet {
    // The records a read delivered; 0 for lost changes.
    std::size_t count = 0;
    std::uintptr_t key = 0;
    void* overlapped = nullptr;
  };
  CompletionPort();
  ~CompletionPort();
  CompletionPort(const CompletionPort&) = delete;
  CompletionPort& operator=(const CompletionPort&) = delete;

  void Post(const Packet& packet);
  // Waits without a time limit for the next packet.
  Packet Get();
  // The next packet if one is there, without waiting.
  bool TryGet(Packet& packet);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where a watcher's change records come from: an open folder, or a fake
// that tests feed.
class ChangeSource {
 public:
  virtual ~ChangeSource() = default;

  // Completions of this source's reads go to port, with key. The port must
  // outlive the source.
  virtual void Associate(CompletionPort& port, std::uintptr_t key) = 0;
  // Told when part of the tree cannot be watched; the message names the
  // limit and the folder. Watching goes on for the rest.
  virtual void SetProblemHandler(std::function<void(const std::string& message)> handler) = 0;
  // Scans the tree at this interval too, for what other machines change.
  virtual void ScanEvery(std::chrono::milliseconds interval) = 0;
  // Told once when the watched folder itself is gone.
  virtual void SetGoneHandler(std::function<void()> handler) = 0;
  // Arms one read into `into`, which must stay until the read completes or
  // the source is closed. False with error set when it cannot be issued (no
  // port associated, a read already armed, nothing to watch for, another
  // subtree switch or filter than the first read's, or the folder cannot be
  // watched).
  virtual bool ReadChanges(ChangeList& into, bool watch_subtree, std::uint32_t filter, void* overlapped,
                           int& error) = 0;
  // Records are numbered from 1 in the order they are queued. Barrier takes
  // in every change reported so far and returns the number of the last
  // record queued; Completed is the number of the last record delivered in
  // a posted completion or dropped with lost changes.
  virtual std::uint64_t Barrier() = 0;
  virtual std::uint64_t Completed() const = 0;
};

// An open folder. Closing it (destruction) cancels an outstanding read: no
// completion is posted for it afterwards.
class DirectoryHandle final : public ChangeSource {
 public:
  // Opens the folder for change reads; nullptr with error set to the errno
  // value when it cannot be opened (missing, not a folder, no access).
  static std::unique_ptr<DirectoryHandle> Open(const std::string& folder, int& error);
  ~DirectoryHandle() override;
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;

  // Completions of this folder's reads go to port, with key. The port must
  // outlive the handle.
  void Associate(CompletionPort& port, std::uintptr_t key) override;

  // Told, from the handle's own thread, when part of the tree cannot be
  // watched (for example the system's limit of watches is reached); the
  // message names the limit and the folder. Watching goes on for the rest.
  void SetProblemHandler(std::function<void(const std::string& message)> handler) override;

  // For folders on network shares and FUSE mounts, where inotify sees only
  // this machine's changes: the tree is also scanned at this interval, and
  // what other machines changed arrives as the same records, numbered in
  // the same order (see tree_scanner.h). The first read then also returns
  // only once the tree's state is learned (every file stat'ed once): what is
  // written after it is reported. Zero, the default, scans nothing. Takes
  // effect at the first read.
  void ScanEvery(std::chrono::milliseconds interval) override;

  // Told once, from the handle's own thread, when the watched folder itself
  // is deleted, moved away or unmounted: nothing in it is reported after.
  void SetGoneHandler(std::function<void()> handler) override;

  // The first read watches the tree and returns once all of it is watched;
  // changes from then on are kept until read. Later reads must ask for the
  // same subtree switch and filter (EINVAL otherwise). The two names of a
  // rename go out in one completion, unless the new name is still held back
  // by a listing that has not settled.
  bool ReadChanges(ChangeList& into, bool watch_subtree, std::uint32_t filter, void* overlapped,
                   int& error) override;

  // Records are numbered from 1 in the order they are queued. Barrier takes
  // in every change the system has reported so far and returns the number
  // of the last record queued: every change made before the call has a
  // number at most that. Completed is the number of the last record that
  // was delivered in a posted completion or dropped with a lost batch.
  // Barrier waits for the handle's own thread: never call it from the
  // problem handler.
  std::uint64_t Barrier() override;
  std::uint64_t Completed() const override;

 private:
  DirectoryHandle();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::dc
