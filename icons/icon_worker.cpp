/*
 * Runs one icon job on a pool thread inside its own COM initialisation. It builds an icon maker
 * from the job's settings and writes either a thumbnail beside the file or an icon inside it. It
 * then reports the file back to the job's owner.
 */
#include "icons/icon_worker.h"

#include "common/placement.h"
#include "icons/icon_maker.h"
#include "platform/com/apartment.h"

namespace qx {

void IconWorker::Execute() {
  com::CoInitialize();
  // Any other placement, such as -1, makes nothing and tells the owner nothing.
  if (job_.iconplace == kPlacementThumbnail || job_.iconplace == kPlacementInFile) {
    // The watcher ignores the file until told otherwise, whatever happened.
    const auto done = [this] {
      if (job_.owner != nullptr) job_.owner->IconJobDone(job_.filename);
    };
    try {
      MakeIcon();
    } catch (...) {
      // On a throw, the owner still hears of the file and COM is released before the failure goes
      // on to the pool.
      done();
      com::CoUninitialize();
      throw;
    }
    done();
  }
  com::CoUninitialize();
}

void IconWorker::MakeIcon() {
  IconMakerSettings settings;
  settings.form = IconMakerForm::Worker;
  settings.context.component_version = job_.COMQXDicomVer;
  // The lambdas capture this, which holds because the maker is a local that ends before the worker
  // does.
  settings.context.temp_dir = [this] { return job_.gettempdir; };
  settings.context.log = [this](const std::string& s, TLoggType sev) { Logg(s, sev); };
  settings.backup_dir = job_.backupdir;
  settings.monitor_dir = job_.monitordir;
  settings.create_data_set = job_.CreateDataSet;
  IconMaker maker(std::move(settings));
  if (job_.iconplace == kPlacementThumbnail) {
    maker.CreateICONtoFile(job_.filename, job_.overwrite);
  } else {
    maker.CreateICONinFile(job_.filename, job_.overwrite);
  }
}

void IconWorker::Logg(const std::string& s, TLoggType sev) {
  if (job_.log) job_.log(s, sev);
}

}  // namespace qx
