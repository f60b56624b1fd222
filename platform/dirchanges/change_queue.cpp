#include "platform/dirchanges/change_queue.h"

#include "platform/dirchanges/dirchanges.h"
#include "platform/dirchanges/notify_records.h"
#include "platform/text/text.h"

namespace qx::dc {

void ChangeQueue::Apply(const ChangeBatch& batch) {
  if (batch.lost) Lose();
  for (const Change& change : batch.changes) Push(change);
  if (batch.settled) held_from_ = 0;
}

void ChangeQueue::Push(const Change& change) {
  std::u16string name = text::Utf8ToUtf16(change.path);
  if (Redundant(change.action, name, change.from_listing)) return;
  if (change.action != kActionModified) listed_modified_.erase(name);
  if (records_.size() >= limit_) {
    Lose();
    return;
  }
  const std::uint64_t number = next_number_++;
  if (change.from_listing) {
    if (held_from_ == 0) held_from_ = number;
    if (change.action == kActionModified) listed_modified_[name] = number;
  }
  records_.push_back({number, change.action, std::move(name), change.from_listing});
}

// A "modified" directly after one for the same file, or while one found by a
// listing still waits, tells nothing new: the reader learns of the file
// after this change anyway.
bool ChangeQueue::Redundant(std::uint32_t action, const std::u16string& name, bool from_listing) const {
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

bool ChangeQueue::RenamePairAtFront() const {
  return records_.front().action == kActionRenamedOldName && Deliverable(1) &&
         records_[1].action == kActionRenamedNewName;
}

void ChangeQueue::Pop() {
  const Record& record = records_.front();
  completed_ = record.number;
  if (record.from_listing && record.action == kActionModified) {
    const auto it = listed_modified_.find(record.name);
    if (it != listed_modified_.end() && it->second == record.number) listed_modified_.erase(it);
  }
  records_.pop_front();
}

std::uint32_t ChangeQueue::Fill(void* buffer, std::uint32_t length) {
  if (lost_) {
    lost_ = false;
    return 0;
  }
  NotifyRecordWriter out(static_cast<std::byte*>(buffer), length);
  while (Deliverable(0)) {
    const bool pair = RenamePairAtFront();
    if (pair && out.Fits(records_[0].name, records_[1].name)) {
      for (int i = 0; i < 2; ++i) {
        out.Write(records_.front().action, records_.front().name);
        Pop();
      }
    } else if (pair && !out.Empty()) {
      break;  // the two names of a rename go out together when they can
    } else if (out.Fits(records_.front().name)) {
      out.Write(records_.front().action, records_.front().name);
      Pop();
    } else if (out.Empty()) {
      Pop();  // no read of this length can hold it: reported as lost
      return 0;
    } else {
      break;
    }
  }
  return out.Bytes();
}

}  // namespace qx::dc
