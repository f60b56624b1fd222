// The changes of one folder tree waiting for reads, numbered from 1 in the
// order they are queued. Not thread-safe: the handle guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "platform/dirchanges/change_batch.h"
#include "platform/dirchanges/dirchanges.h"

namespace qx::dc {

class ChangeQueue {
 public:
  // The most records one read delivers: a burst reaches the handler in
  // batches of this size, so the main thread turns to other work between them.
  static constexpr std::size_t kMostPerRead = 4096;

  // More than limit waiting records count as lost changes.
  explicit ChangeQueue(std::size_t limit) : limit_(limit) {}

  void Apply(const ChangeBatch& batch);

  // Whether a read would complete now.
  bool Ready() const;

  // Completes a read: moves the deliverable records (up to kMostPerRead)
  // into `into` and returns their count; after lost changes, none, with `into` marked lost.
  std::size_t Fill(ChangeList& into);

  std::uint64_t LastQueued() const { return next_number_ - 1; }
  // The last record delivered or dropped.
  std::uint64_t Completed() const { return completed_; }

 private:
  struct Record {
    std::uint64_t number;
    std::uint32_t action;
    std::string name;
    bool from_listing;
  };

  void Push(const Change& change);
  bool Redundant(std::uint32_t action, const std::string& name, bool from_listing) const;
  void Lose();
  bool Deliverable(std::size_t index) const;
  void Pop();

  std::size_t limit_;
  std::deque<Record> records_;
  // Waiting "modified" records found by listing a new folder, by name: the
  // kernel's own report of the same write adds nothing while one waits.
  std::unordered_map<std::string, std::uint64_t> listed_modified_;
  std::uint64_t next_number_ = 1;
  std::uint64_t completed_ = 0;
  // Records from this number on wait until the batch that settles them:
  // what a listing found must not go out before the kernel's reports of the
  // same files are in, or those would arrive a second time.
  std::uint64_t held_from_ = 0;
  bool lost_ = false;
};

}  // namespace qx::dc
