#include "watch/wait_thread.h"

#include <cstring>

#include "watch/change_handler.h"
#include "watch/folder_watcher.h"

namespace qx {

void TWaitThread::Execute() {
  while (!Terminated()) {
    const dc::CompletionPort::Packet packet = FForm.FCompletionPort->Get();
    FForm.FPOverlapped = packet.overlapped;
    if (packet.key == 0) {
      Terminate();  // the stop packet
      continue;
    }
    Synchronize([this, bytes = packet.bytes] {
      HandleEvent(bytes);
      FForm.BatchHandled();
    });
    int error = 0;
    FForm.IssueRead(error);  // a read that cannot be issued ends the news, not the thread
  }
}

void TWaitThread::HandleEvent(std::uint32_t bytes) {
  if (FForm.OnBatch) {
    FForm.OnBatch(FForm, FForm.FNotificationBuffer, bytes);
  } else {
    ChangeHandler(FForm).HandleEvent(FForm.FNotificationBuffer, bytes);
  }
}

}  // namespace qx
