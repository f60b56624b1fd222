/*
 * Turns a read's filter bits into the inotify events each folder is watched for, and decides for
 * each event whether it makes a record. InotifyMask builds the watch mask from the filter; Selects
 * is asked per event and uses BitsSelecting to find which filter bits that event answers to.
 */
#include "platform/dirchanges/notify_filter.h"

#include <sys/inotify.h>

#include "platform/dirchanges/dirchanges.h"

namespace qx::dc {
namespace {

constexpr std::uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kAttributeBits = kNotifyAttributes | kNotifyCreation | kNotifySecurity;

// The filter bits under which an event makes a record.
std::uint32_t BitsSelecting(std::uint32_t event, bool is_folder) {
  // Name events are checked first, so an event that carries a name bit together with others is
  // judged as a name change.
  if (event & kNameEvents) return is_folder ? kNotifyDirName : kNotifyFileName;
  if (event & IN_CLOSE_WRITE) return kNotifySize | kNotifyLastWrite;
  if (event & IN_MODIFY) return kNotifyLastWrite;
  if (event & IN_ATTRIB) return kAttributeBits;
  if (event & IN_ACCESS) return kNotifyLastAccess;
  return 0;
}

}  // namespace

std::uint32_t InotifyMask(std::uint32_t filter) {
  // IN_ONLYDIR refuses a watch on anything but a folder; IN_EXCL_UNLINK stops events for files
  // that were unlinked while still open.
  std::uint32_t mask = IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;
  if (filter & (kNotifyFileName | kNotifyDirName)) mask |= IN_DELETE;
  if (filter & (kNotifySize | kNotifyLastWrite)) mask |= IN_CLOSE_WRITE;
  if (filter & kNotifyLastWrite) mask |= IN_MODIFY;
  if (filter & kAttributeBits) mask |= IN_ATTRIB;
  if (filter & kNotifyLastAccess) mask |= IN_ACCESS;
  return mask;
}

bool Selects(std::uint32_t filter, std::uint32_t event, bool is_folder) {
  if ((filter & BitsSelecting(event, is_folder)) == 0) return false;
  // A folder event needs the folder-name bit too: with filter 0x4 alone, IN_ATTRIB on a folder
  // selects attribute bits yet makes no record.
  return !is_folder || (filter & kNotifyDirName);
}

}  // namespace qx::dc
