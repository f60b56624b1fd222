// TCreateICONThread, the icon worker: one thread for one changed file,
// started by the file's watcher. It makes the file's thumbnail or its
// in-file icon, then tells the watcher to stop ignoring the file.
#pragma once

#include <memory>
#include <string>

#include "common/log_level.h"
#include "icons/dicom_instance.h"
#include "platform/mainloop/mainloop.h"
#include "service/nt_event_log.h"

namespace qx {

class WorkerSlots;

class TCreateICONThread : public ml::TThread {
 public:
  static constexpr const char* kEventSource = "Vestrand Thumbwell Server";

  // The watcher creates it suspended, fills the fields, sets
  // FreeOnTerminate and starts it.
  explicit TCreateICONThread(bool create_suspended) : ml::TThread(create_suspended) {}

 private:
  std::unique_ptr<TfisNTEventLog> fisNTEventLog1;

 public:
  std::string gettempdir;  // ends in '/'
  int COMQXDicomVer = 0;
  std::string filename;
  bool overwrite = false;
  int iconplace = 0;  // 0 thumbnail file, 1 icon in the file, else nothing
  std::string backupdir;
  ml::HWND OwnerFormHandle = 0;
  std::string monitordir;  // ends in '/'

  // Seams for tests: where instances come from and whose slots bound the
  // heavy part (the process's shared ones by default).
  DicomFactory CreateDataSet = CreateDicomDataSet;
  WorkerSlots* Slots = nullptr;

 protected:
  void Execute() override;

 private:
  void Logg(const std::string& s, TLoggType sev);
  void MakeIcon();
};

}  // namespace qx
