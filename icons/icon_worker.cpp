#include "icons/icon_worker.h"

#include <optional>

#include "common/placement.h"
#include "icons/icon_maker.h"
#include "icons/worker_slots.h"
#include "platform/com/apartment.h"
#include "watch/ignore_messages.h"

namespace qx {

void TCreateICONThread::Execute() {
  WorkerSlots& slots = Slots != nullptr ? *Slots : WorkerSlots::Shared();
  const WorkerSlots::Run run(slots);
  // Everything the run does, its logging included, waits for a slot: a burst
  // of workers must not all open the settings store and the log at once.
  std::optional<WorkerSlots::Slot> slot(std::in_place, slots);
  // No slot: the service is stopping, and its watchers with it.
  if (!*slot) return;
  com::CoInitialize();
  FileToIgnoreMessage();
  FileToNotIgnoreMessage();
  fisNTEventLog1 = std::make_unique<TfisNTEventLog>();
  fisNTEventLog1->SetAppName(kEventSource);
  try {
    fisNTEventLog1->InitLogging();
  } catch (const ENTLogError&) {
    // A run without a log still makes its icon; its entries are dropped.
  }
  if (iconplace == kPlacementThumbnail || iconplace == kPlacementInFile) {
    // The watcher ignores the file until told otherwise, whatever happened.
    // The slot is given back before waiting for the watcher to take the
    // notification.
    const auto release = [this, &slot] {
      slot.reset();
      SendPathMessage(OwnerFormHandle, FileToNotIgnoreMessage(), filename);
    };
    try {
      MakeIcon();
    } catch (...) {
      release();
      throw;
    }
    release();
  }
  com::CoUninitialize();
  fisNTEventLog1.reset();
}

void TCreateICONThread::MakeIcon() {
  IconMakerSettings settings;
  settings.form = IconMakerForm::Worker;
  settings.context.component_version = COMQXDicomVer;
  settings.context.temp_dir = [this] { return gettempdir; };
  settings.context.log = [this](const std::string& s, TLoggType sev) { Logg(s, sev); };
  settings.backup_dir = backupdir;
  settings.monitor_dir = monitordir;
  settings.create_data_set = CreateDataSet;
  IconMaker maker(std::move(settings));
  if (iconplace == kPlacementThumbnail) {
    maker.CreateICONtoFile(filename, overwrite);
  } else {
    maker.CreateICONinFile(filename, overwrite);
  }
}

void TCreateICONThread::Logg(const std::string& s, TLoggType sev) { LogAtLevel(*fisNTEventLog1, s, sev); }

}  // namespace qx
