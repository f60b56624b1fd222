/*
 * Holds changes between the reader thread's batches and the reads that drain them. Apply takes a
 * batch, Push numbers each change and drops a "modified" that adds nothing, and Fill hands out up
 * to kMostPerRead records in order. A change found by a listing holds back itself and everything
 * after it until a settled batch clears held_from_. A lost batch or a full queue drops every
 * queued record and marks the next read lost.
 */
#include "platform/dirchanges/change_queue.h"

#include <utility>

#include "platform/dirchanges/dirchanges.h"

namespace qx::dc {

void ChangeQueue::Apply(const ChangeBatch& batch) {
  if (batch.lost) Lose();
  for (const Change& change : batch.changes) Push(change);
  if (batch.settled) held_from_ = 0;
}

void ChangeQueue::Push(const Change& change) {
  std::string name = change.path;
  if (Redundant(change.action, name, change.from_listing)) return;
  if (change.action != kActionModified) listed_modified_.erase(name);
  // The change that overflows is dropped along with the rest, so the next read reports a loss
  // rather than a silent gap.
  if (records_.size() >= limit_) {
    Lose();
    return;
  }
  const std::uint64_t number = next_number_++;
  if (change.from_listing) {
    // Only the first listed record since the last settled batch sets the hold point; Deliverable
    // reads 0 as "nothing held".
    if (held_from_ == 0) held_from_ = number;
    if (change.action == kActionModified) listed_modified_[name] = number;
  }
  records_.push_back({number, change.action, std::move(name), change.from_listing});
}

// A "modified" directly after one for the same file, or while one found by a
// listing still waits, tells nothing new: the reader learns of the file
// after this change anyway.
bool ChangeQueue::Redundant(std::uint32_t action, const std::string& name, bool from_listing) const {
  if (action != kActionModified) return false;
  if (!records_.empty() && records_.back().action == kActionModified && records_.back().name == name) return true;
  return !from_listing && listed_modified_.contains(name);
}

void ChangeQueue::Lose() {
  records_.clear();
  listed_modified_.clear();
  held_from_ = 0;
  completed_ = LastQueued();
  lost_ = true;
}

bool ChangeQueue::Ready() const { return lost_ || Deliverable(0); }

bool ChangeQueue::Deliverable(std::size_t index) const {
  return index < records_.size() && (held_from_ == 0 || records_[index].number < held_from_);
}

void ChangeQueue::Pop() {
  const Record& record = records_.front();
  completed_ = record.number;
  // The entry is erased only if it still names this record's number, since a later listed
  // "modified" for the same name may have replaced it.
  if (record.from_listing && record.action == kActionModified) {
    const auto it = listed_modified_.find(record.name);
    if (it != listed_modified_.end() && it->second == record.number) listed_modified_.erase(it);
  }
  records_.pop_front();
}

std::size_t ChangeQueue::Fill(ChangeList& into) {
  into.changes.clear();
  // std::exchange clears the mark, so a loss is reported once and that read carries no changes.
  into.lost = std::exchange(lost_, false);
  if (into.lost) return 0;
  while (into.changes.size() < kMostPerRead && Deliverable(0)) {
    into.changes.push_back({records_.front().action, records_.front().name});
    Pop();
  }
  return into.changes.size();
}

}  // namespace qx::dc
