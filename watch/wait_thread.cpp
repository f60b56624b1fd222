#include "watch/wait_thread.h"

#include "watch/folder_watcher.h"

namespace qx {

void ChangeWaitThread::Execute() {
  while (!Terminated()) {
    const dc::CompletionPort::Packet packet = FForm.FCompletionPort->Get();
    FForm.FPOverlapped = packet.overlapped;
    if (packet.key == 0) {
      Terminate();  // the stop packet
      continue;
    }
    Synchronize([this] { FForm.HandleBatch(); });
    int error = 0;
    FForm.IssueRead(error);  // a read that cannot be issued ends the news, not the thread
  }
}

}  // namespace qx
