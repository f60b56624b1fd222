/*
 * Runs IconMaker in both forms against sample DICOM files under a private sysroot: thumbnails
 * beside a file, icons written into a file with a backup, and the ways each can fail. SetUp starts
 * COM, registers the component and builds data/2014/P1 plus an empty backup folder. Maker builds
 * each maker so that its log appends to log_, which lets every check compare the exact entries.
 * FailingSave and DamagingSave wrap the real component through the DicomFactory setting to break
 * the save. A forked child that drops to nobody exercises the worker's retry after a read is
 * refused.
 */
#include "icons/icon_maker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "common/paths.h"
#include "dicomapi/component_ids.h"
#include "dicomcomponent/test_dicom_files.h"
#include "icons/test_icon_files.h"
#include "platform/com/apartment.h"
#include "platform/com/create_instance.h"
#include "platform/com/server_registration.h"
#include "platform/system/system_info.h"
#include "platform/system/test_sysroot.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using test::FileBytes;
using test::PilSummary;
using test::PydicomSummary;

// One captured log entry; the defaulted == lets whole vectors of entries be compared, and PrintTo
// makes a mismatch show level and text.
struct Entry {
  std::string text;
  TLoggType level;
  bool operator==(const Entry&) const = default;
  friend void PrintTo(const Entry& entry, std::ostream* out) { *out << entry.level << " " << entry.text; }
};

// Fails SaveToFile, delegating everything else to the real component.
class FailingSave final : public test::DelegatingDataSet {
 public:
  using DelegatingDataSet::DelegatingDataSet;
  // The save fails at once, so WriteWithIcon throws before any backup or replace, and the expected
  // entry ends in "Disk full".
  DicomStatus SaveToFile(const char*, std::int32_t) override {
    error_ = "Disk full";
    return kDicomFail;
  }
  // The reason reported comes from this wrapper, not from the wrapped component, which saw no
  // failure.
  const char* ErrorDescription() override { return error_.c_str(); }

 private:
  std::string error_;
};

class IconMakerTest : public ::testing::Test {
 protected:
  // COM is started for each check and stopped in TearDown; the nested 2014/P1 folders let the
  // backup checks see the monitored tree mirrored under backup_.
  void SetUp() override {
    ASSERT_EQ(com::CoInitialize(), com::S_OK);
    com::RegisterServer(QXDICOM_LIBRARY);
    data_ = fs::path(root_.path().string()) / "data";
    backup_ = fs::path(root_.path().string()) / "backup";
    fs::create_directories(data_ / "2014" / "P1");
    fs::create_directories(backup_);
  }
  void TearDown() override { com::CoUninitialize(); }

  // An empty backup_dir means no backup is taken. monitor_dir gets the trailing '/' that
  // IconMakerSettings expects. Each call makes a fresh maker, but every maker logs into the same
  // log_.
  IconMaker Maker(IconMakerForm form, std::string backup_dir = "", DicomFactory create = CreateDicomDataSet) {
    IconMakerSettings settings;
    settings.create_data_set = std::move(create);
    settings.form = form;
    settings.context.component_version = 1025;
    settings.context.temp_dir = [] { return sys::PrivateTempPath(); };
    settings.context.log = [this](const std::string& text, TLoggType level) { log_.push_back({text, level}); };
    settings.backup_dir = std::move(backup_dir);
    settings.monitor_dir = data_.string() + "/";
    return IconMaker(std::move(settings));
  }

  // copy_file with default options throws when the target exists, so loops that copy to one name
  // remove the file before the next round.
  std::string Sample(const std::string& name, const fs::path& to) {
    fs::copy_file(std::string(QXDICOM_SAMPLES) + "/" + name, to);
    return to.string();
  }

  // The monitored folder's own tree under the backup folder.
  fs::path BackupTree() const { return backup_ / data_.relative_path(); }

  // Finds names containing ".qxsave-", taken here as the temporary save files; an empty result
  // shows that a failed rewrite removed its temporary.
  std::vector<fs::path> Leftovers() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(data_)) {
      if (entry.path().string().find(".qxsave-") != std::string::npos) found.push_back(entry.path());
    }
    return found;
  }

  sys::TestSysroot root_;
  fs::path data_;
  fs::path backup_;
  std::vector<Entry> log_;
};

// The heights pin ProportionalHeight's rounding: 170·2500/2048 = 207.5 must give 208, while
// 170·256/1024 = 42.5 must give 42. The first number of each pair is the width given to
// WriteGreyDicom.
TEST_F(IconMakerTest, ThumbnailsAre170WideBaselineJfifAtQuality75) {
  const std::pair<std::pair<int, int>, std::string> cases[] = {
      {{512, 512}, "170x170"}, {{2048, 2500}, "170x208"}, {{1024, 256}, "170x42"}, {{256, 1024}, "170x680"}};
  for (const auto& [size, expected] : cases) {
    const std::string file = (data_ / ("img" + std::to_string(size.first) + ".dcm")).string();
    test::WriteGreyDicom(file, size.first, size.second);
    log_.clear();
    EXPECT_TRUE(Maker(IconMakerForm::Watcher).CreateICONtoFile(file, false)) << file;
    const std::string thumbnail = ThumbnailName(file);
    EXPECT_EQ(PilSummary(thumbnail), expected + " JPEG RGB baseline jfif q75\n");
    EXPECT_EQ(log_, (std::vector<Entry>{{"Thumbnail generated: " + thumbnail, ltInfo}}));
  }
}

// Without overwrite both forms return false at once, leave "old" in place and log nothing.
TEST_F(IconMakerTest, AnExistingThumbnailIsKeptOrReplaced) {
  const std::string file = Sample("CT_small.dcm", data_ / "IMG1.dcm");
  const std::string thumbnail = ThumbnailName(file);
  for (const IconMakerForm form : {IconMakerForm::Worker, IconMakerForm::Watcher}) {
    std::ofstream(thumbnail) << "old";
    log_.clear();
    EXPECT_FALSE(Maker(form).CreateICONtoFile(file, false));
    EXPECT_EQ(FileBytes(thumbnail), std::vector<char>({'o', 'l', 'd'}));
    EXPECT_TRUE(log_.empty());
  }
  // Overwriting: the worker makes a fresh thumbnail in the same run, the
  // watcher only removes the old one.
  EXPECT_TRUE(Maker(IconMakerForm::Worker).CreateICONtoFile(file, true));
  // The worker removed the old thumbnail and wrote a new 170x170 one in the same call.
  EXPECT_EQ(PilSummary(thumbnail), "170x170 JPEG RGB baseline jfif q75\n");
  EXPECT_EQ(log_, (std::vector<Entry>{{"Thumbnail generated: " + thumbnail, ltInfo}}));
  log_.clear();
  // The watcher only removes the old thumbnail and returns false, leaving the file with no
  // thumbnail.
  EXPECT_FALSE(Maker(IconMakerForm::Watcher).CreateICONtoFile(file, true));
  EXPECT_FALSE(fs::exists(thumbnail));
  EXPECT_TRUE(log_.empty());
}

// The forms fail in different places. The worker's load does not throw, so ExtractDIB fails and
// logs its own error. The watcher's load throws and is caught as "Error generating ICON". In
// CreateICONinFile the worker gets past the load, but reading Rows throws, so both forms log the
// same warning.
TEST_F(IconMakerTest, ANonDicomFileIsReportedAndLeftAlone) {
  const fs::path file = data_ / "notes.dcm";
  std::ofstream(file) << "not a DICOM file";
  const std::vector<char> before = FileBytes(file);

  Maker(IconMakerForm::Worker).CreateICONtoFile(file, false);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], (Entry{"Could not extract DIB from DicomFile: " + file.string(), ltError}));

  log_.clear();
  EXPECT_FALSE(Maker(IconMakerForm::Watcher).CreateICONtoFile(file, false));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].level, ltError);
  EXPECT_TRUE(log_[0].text.starts_with("Error generating ICON in " + file.string() + ": ")) << log_[0].text;

  for (const IconMakerForm form : {IconMakerForm::Worker, IconMakerForm::Watcher}) {
    log_.clear();
    EXPECT_FALSE(Maker(form, backup_.string()).CreateICONinFile(file, false));
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].level, ltWarning);
    EXPECT_TRUE(log_[0].text.starts_with("Error in CreateICONinFile. Is " + file.string() + " a valid DICOM-file?: "))
        << log_[0].text;
  }
  EXPECT_EQ(FileBytes(file), before);
  EXPECT_FALSE(fs::exists(ThumbnailName(file.string())));
  EXPECT_TRUE(fs::is_empty(backup_));
}

// The worker goes on after a failed load; what it reports is still the
// load's own reason, as the watcher's form reports it.
TEST_F(IconMakerTest, ADamagedFileIsReportedWithTheLoadsReason) {
  const fs::path file = data_ / "cut.dcm";
  const std::vector<char> whole = FileBytes(std::string(QXDICOM_SAMPLES) + "/CT_small.dcm");
  // Keeps only the first 1000 bytes of the sample, so the file is cut short.
  std::ofstream(file, std::ios::binary).write(whole.data(), 1000);
  std::vector<std::string> texts;
  for (const IconMakerForm form : {IconMakerForm::Worker, IconMakerForm::Watcher}) {
    log_.clear();
    EXPECT_FALSE(Maker(form).CreateICONinFile(file, false));
    ASSERT_EQ(log_.size(), 1u);
    texts.push_back(log_[0].text);
  }
  EXPECT_EQ(texts[0], texts[1]);
  // Together with the equality above, this means the worker's entry carries the load's reason, not
  // a generic no-file message.
  EXPECT_EQ(texts[0].find("No DICOM file is loaded"), std::string::npos) << texts[0];
}

TEST_F(IconMakerTest, APictureWithoutAreaGivesNoThumbnail) {
  Bitmap empty;
  // Zero width: the worker's SaveThumbnail removes the target, fails and logs nothing.
  empty.SetSize(0, 10, PixelFormat::Bgr24);
  const std::string target = (data_ / "x.tmb").string();
  EXPECT_FALSE(Maker(IconMakerForm::Worker).SaveThumbnail(target, 170, 75, &empty));
  EXPECT_TRUE(log_.empty());
  empty.SetSize(10, 0, PixelFormat::Bgr24);
  // Zero height: the failure arrives as an exception from scaling or writing, because the
  // watcher's entry is the catch's warning.
  EXPECT_FALSE(Maker(IconMakerForm::Watcher).SaveThumbnail(target, 170, 75, &empty));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].level, ltWarning);
  EXPECT_TRUE(log_[0].text.starts_with("Error creating thumbnail: ")) << log_[0].text;
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(IconMakerTest, TheIconGoesIntoTheFileWhichKeepsEverythingElse) {
  // An uncompressed and a compressed file: the rewrite keeps each one's
  // encoding and pixel data.
  for (const std::string name : {"CT_small.dcm", "MR_small_RLE.dcm"}) {
    const std::string file = Sample(name, data_ / "2014" / "P1" / name);
    // A mode other than the usual default, so that CopyOwnerAndMode has something to show.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    if (::geteuid() == 0) {
      // Only root may give the file away; owner uid and gid 65534 must then survive the rename
      // over the original.
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    const std::string before = PydicomSummary(file);
    const std::vector<char> original = FileBytes(file);
    struct stat old_stat {};
    ::stat(file.c_str(), &old_stat);

    log_.clear();
    EXPECT_TRUE(Maker(IconMakerForm::Worker, backup_.string()).CreateICONinFile(file, false));
    EXPECT_EQ(log_, (std::vector<Entry>{{"ICON generated in " + file, ltInfo}}));

    const std::string after = PydicomSummary(file);
    // Everything but the last word of the summary must match; that word is the icon's size, "none"
    // before and "170x170" after.
    EXPECT_EQ(after.substr(0, after.rfind(' ')), before.substr(0, before.rfind(' '))) << after;
    EXPECT_TRUE(before.ends_with(" none\n")) << before;
    EXPECT_TRUE(after.ends_with(" 170x170\n")) << after;
    struct stat new_stat {};
    ::stat(file.c_str(), &new_stat);
    EXPECT_EQ(new_stat.st_mode, old_stat.st_mode);
    EXPECT_EQ(new_stat.st_uid, old_stat.st_uid);
    EXPECT_EQ(new_stat.st_gid, old_stat.st_gid);
    // The untouched file, at the mirrored place under the backup folder.
    EXPECT_EQ(FileBytes(BackupTree() / "2014" / "P1" / ChangeFileExt(name, ".bak")), original);
  }
  // The verifier's output must not mention the icon, so the added Icon Image Sequence raises no
  // complaint.
  const std::string dciodvfy = test::RunCommand("dciodvfy '" + (data_ / "2014/P1/CT_small.dcm").string() + "' 2>&1");
  EXPECT_EQ(dciodvfy.find("Icon"), std::string::npos) << dciodvfy;
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(IconMakerTest, TheFirstBackupIsKept) {
  // A name with no extension; its backup is DICOMDIR.bak.
  const std::string file = Sample("CT_small.dcm", data_ / "DICOMDIR");
  const std::vector<char> original = FileBytes(file);
  EXPECT_TRUE(Maker(IconMakerForm::Worker, backup_.string()).CreateICONinFile(file, false));
  // An icon present and no overwrite: nothing happens, nothing is said.
  const std::vector<char> with_icon = FileBytes(file);
  log_.clear();
  // The icon now present and no overwrite: CreateICONinFile returns before the read-only check and
  // the rewrite.
  EXPECT_FALSE(Maker(IconMakerForm::Worker, backup_.string()).CreateICONinFile(file, false));
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(FileBytes(file), with_icon);
  // Overwriting rewrites the file but takes no second backup.
  EXPECT_TRUE(Maker(IconMakerForm::Worker, backup_.string()).CreateICONinFile(file, true));
  // On overwrite TakeBackup finds DICOMDIR.bak. OwnBackup sees no other file in the folder with
  // that backup name, so the first backup stays.
  EXPECT_EQ(FileBytes(BackupTree() / "DICOMDIR.bak"), original);
  EXPECT_EQ(std::distance(fs::directory_iterator(BackupTree()), fs::directory_iterator()), 1);
}

// Two monitored folders with the same relative paths keep their backups
// apart.
TEST_F(IconMakerTest, EachMonitoredFolderHasItsOwnBackupTree) {
  // Same relative path under a second monitored folder: BackupTargetOf uses each monitor_dir, so
  // the two IMG1.bak files go under different trees.
  const fs::path other = root_.path() / "other";
  fs::create_directories(other / "2014" / "P1");
  const std::string mine = Sample("CT_small.dcm", data_ / "2014" / "P1" / "IMG1.dcm");
  const std::string theirs = Sample("MR_small.dcm", other / "2014" / "P1" / "IMG1.dcm");
  const std::vector<char> my_original = FileBytes(mine);
  const std::vector<char> their_original = FileBytes(theirs);
  EXPECT_TRUE(Maker(IconMakerForm::Worker, backup_.string()).CreateICONinFile(mine, false));
  // Built by hand with no log, so this maker drops its entries.
  IconMakerSettings settings;
  settings.form = IconMakerForm::Watcher;
  settings.context.component_version = 1025;
  settings.context.temp_dir = [] { return sys::PrivateTempPath(); };
  settings.backup_dir = backup_.string();
  settings.monitor_dir = other.string() + "/";
  EXPECT_TRUE(IconMaker(std::move(settings)).CreateICONinFile(theirs, false));
  EXPECT_EQ(FileBytes(BackupTree() / "2014" / "P1" / "IMG1.bak"), my_original);
  EXPECT_EQ(FileBytes(backup_ / other.relative_path() / "2014" / "P1" / "IMG1.bak"), their_original);
}

TEST_F(IconMakerTest, NoBackupFolderMeansNoBackup) {
  // Both an empty setting and "(none)" must give a rewrite with its one entry and no backup; the
  // file is removed so that Sample can copy it again.
  for (const std::string& setting : {std::string(), std::string("(none)")}) {
    const std::string file = Sample("CT_small.dcm", data_ / "IMG.dcm");
    log_.clear();
    EXPECT_TRUE(Maker(IconMakerForm::Worker, setting).CreateICONinFile(file, false)) << setting;
    EXPECT_EQ(log_.size(), 1u) << setting;
    EXPECT_FALSE(fs::exists(root_.path().string() + "/missing"));
    fs::remove(file);
  }
  EXPECT_TRUE(fs::is_empty(backup_));
}

// A backup that was asked for and cannot be made keeps the file as it is:
// the backup folder is missing, a file stands where its folder would go, or
// the backup's name may hold another file's backup.
TEST_F(IconMakerTest, ABackupThatCannotBeMadeLeavesTheFileAlone) {
  const std::string tree = data_.string();
  fs::create_directories(BackupTree().parent_path());
  // A regular file where the mirrored backup folder would go makes create_directories fail.
  std::ofstream(BackupTree()) << "a file where the backup folder would go";
  const std::string missing = root_.path().string() + "/missing";
  const std::string file = (data_ / "2014" / "P1" / "IMG1.dcm").string();
  struct Case {
    IconMakerForm form;
    std::string backup_dir;
    std::string reason;
  } cases[] = {
      {IconMakerForm::Worker, missing, "Unable to backup file! The backup folder " + missing + " does not exist"},
      {IconMakerForm::Worker, backup_.string(),
       "Unable to backup file! Error creating Folder " + backup_.string() + "/" + tree + "/2014/P1"},
      {IconMakerForm::Watcher, backup_.string(),
       "Unable to backup file! Error creating Folder " + backup_.string() + tree + "/2014/P1"},
  };
  for (const Case& c : cases) {
    Sample("CT_small.dcm", file);
    const std::vector<char> original = FileBytes(file);
    log_.clear();
    EXPECT_FALSE(Maker(c.form, c.backup_dir).CreateICONinFile(file, false));
    EXPECT_EQ(log_, (std::vector<Entry>{{"Error generating ICON in " + file + ": " + c.reason, ltError}}));
    EXPECT_EQ(FileBytes(file), original);
    EXPECT_TRUE(Leftovers().empty());
    fs::remove(file);
  }
  EXPECT_FALSE(fs::exists(missing));

  // IMG2.dcm and IMG2.dic share the backup name IMG2.bak: the first one
  // rewritten takes it, the second is left alone.
  fs::remove(BackupTree());
  const std::string dcm = Sample("CT_small.dcm", data_ / "IMG2.dcm");
  const std::string dic = Sample("MR_small.dcm", data_ / "IMG2.dic");
  const std::vector<char> dic_original = FileBytes(dic);
  EXPECT_TRUE(Maker(IconMakerForm::Watcher, backup_.string()).CreateICONinFile(dcm, false));
  log_.clear();
  // IMG2.bak exists, and OwnBackup finds IMG2.dcm beside IMG2.dic with the same backup name, so
  // TakeBackup throws before the replace.
  EXPECT_FALSE(Maker(IconMakerForm::Watcher, backup_.string()).CreateICONinFile(dic, false));
  const std::string backup_file = (BackupTree() / "IMG2.bak").string();
  EXPECT_EQ(log_, (std::vector<Entry>{{"Error generating ICON in " + dic + ": Unable to backup file! " + backup_file +
                                           " may hold the backup of another file",
                                       ltError}}));
  EXPECT_EQ(FileBytes(dic), dic_original);
}

// Root may write any file; a file whose owner may not write it is left as
// it is all the same.
TEST_F(IconMakerTest, AReadOnlyFileGetsNoIcon) {
  const std::string file = Sample("CT_small.dcm", data_ / "IMG1.dcm");
  // No owner write bit; ReadOnly looks only at that bit, so even root leaves the file alone.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::vector<char> original = FileBytes(file);
  // Overwrite is true, so the icon-present check is skipped and the read-only check decides.
  EXPECT_FALSE(Maker(IconMakerForm::Worker, backup_.string()).CreateICONinFile(file, true));
  EXPECT_EQ(log_, (std::vector<Entry>{{"File " + file + " is read-only. No ICON generated in it", ltInfo}}));
  EXPECT_EQ(FileBytes(file), original);
  EXPECT_TRUE(fs::is_empty(backup_));
  // A thumbnail beside it changes nothing in it, and is made.
  log_.clear();
  // A thumbnail is a separate file, so the read-only mode does not stop it.
  EXPECT_TRUE(Maker(IconMakerForm::Worker).CreateICONtoFile(file, false));
  EXPECT_EQ(FileBytes(file), original);
}

TEST_F(IconMakerTest, AFailedWriteLeavesTheFileAndTheBackupFolderUntouched) {
  const std::string file = Sample("CT_small.dcm", data_ / "IMG1.dcm");
  const std::vector<char> original = FileBytes(file);
  const auto create = [] { return DicomInstance(new FailingSave(CreateDicomDataSet())); };
  // The save fails before TakeBackup, so backup_ stays empty and the catch in WriteWithIcon
  // removes whatever temporary exists.
  EXPECT_FALSE(Maker(IconMakerForm::Worker, backup_.string(), create).CreateICONinFile(file, false));
  EXPECT_EQ(log_, (std::vector<Entry>{{"Error generating ICON in " + file + ": Disk full", ltError}}));
  EXPECT_EQ(FileBytes(file), original);
  EXPECT_TRUE(fs::is_empty(backup_));
  EXPECT_TRUE(Leftovers().empty());
}

// A writer that damages what it writes: the file's last byte, of its last
// attribute (in the sample, the data set's trailing padding), comes out changed.
class DamagingSave final : public test::DelegatingDataSet {
 public:
  using DelegatingDataSet::DelegatingDataSet;
  // After the real save, flips the lowest bit of the file's last byte. CompareFiles then reports a
  // difference, and RequireFaithfulRewrite throws before flush, backup and replace.
  DicomStatus SaveToFile(const char* path, std::int32_t options) override {
    const DicomStatus status = DelegatingDataSet::SaveToFile(path, options);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(-1, std::ios::end);
    const char last = static_cast<char>(file.get() ^ 0x01);
    file.seekp(-1, std::ios::end);
    file.put(last);
    return status;
  }
};

TEST_F(IconMakerTest, ARewriteThatChangedTheFileLeavesTheOriginalInPlace) {
  const std::string file = Sample("MR_small.dcm", data_ / "IMG1.dcm");
  const std::vector<char> original = FileBytes(file);
  const auto create = [] { return DicomInstance(new DamagingSave(CreateDicomDataSet())); };
  EXPECT_FALSE(Maker(IconMakerForm::Worker, backup_.string(), create).CreateICONinFile(file, false));
  EXPECT_EQ(log_, (std::vector<Entry>{{"Error generating ICON in " + file +
                                           ": The file with its icon differs from the original: (fffc,fffc) "
                                           "DataSetTrailingPadding differs",
                                       ltError}}));
  EXPECT_EQ(FileBytes(file), original);
  EXPECT_TRUE(fs::is_empty(backup_));
  EXPECT_TRUE(Leftovers().empty());
}

// Root reads every file, so the unreadable file is read as nobody, in a
// child process; the child's log lines come back through a pipe.
std::string WorkerThumbnailAsNobody(const std::string& file, const std::function<void()>& meanwhile) {
  // The pipe carries the child's log entries; the parent reads until EOF, which comes once the
  // child has exited.
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
  // In this process: the child below reads as nobody, and a surrogate would
  // read with the identity it was started with.
  DicomInstance instance(static_cast<IDicomDataSet*>(  // needs the private settings store
      com::CoCreateInstance(kDicomDataSetClassId, com::ClassContext::kInProcess)));
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // setgid must come before setuid, because once the uid is dropped the process can no longer
    // change its gid. Exit codes 2 and 3 mark setup failures, and the parent expects 0.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    IconMakerSettings settings;
    settings.context.log = [&](const std::string& text, TLoggType) {
      const std::string line = text + "\n";
      if (::write(pipe_ends[1], line.data(), line.size()) < 0) ::_exit(3);
    };
    // Hands over the instance made before the fork; LoadDataSet calls the factory once per load,
    // which is all one CreateICONtoFile needs here.
    settings.create_data_set = [&] { return std::move(instance); };
    IconMaker(std::move(settings)).CreateICONtoFile(file, false);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  // The parent releases its own copy of the instance; the child holds its own after the fork.
  instance.reset();
  // Runs while the child waits: after a "Permission denied" load the worker sleeps for 500 ms
  // before its single retry.
  meanwhile();
  std::string output;
  char chunk[512];
  // Reads until EOF; each entry arrives as one line.
  for (ssize_t n; (n = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0;) output.append(chunk, n);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // _exit skips the child's destructors and exit handlers, so only this status reports how the
  // child ended.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return output;
}

TEST_F(IconMakerTest, TheWorkerRetriesAFileItMayNotReadOnce) {
  // A folder with every permission, so the child running as nobody can enter it and write the
  // thumbnail there.
  const fs::path folder = fs::temp_directory_path() / ("qx-locked-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  const std::string file = Sample("CT_small.dcm", folder / "IMG1.dcm");
  // No permissions at all, so the child's first load is refused.
  fs::permissions(file, fs::perms::none);

  // Readable again before the retry: the thumbnail is made.
  std::string log = WorkerThumbnailAsNobody(file, [&] {
    // 100 ms is well inside the worker's 500 ms wait, so the file is readable by the time of the
    // retry.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  });
  EXPECT_EQ(log, "Thumbnail generated: " + ThumbnailName(file) + "\n");

  // Still unreadable at the retry.
  fs::remove(ThumbnailName(file));
  fs::permissions(file, fs::perms::none);
  log = WorkerThumbnailAsNobody(file, [] {});
  // The retry fails too; CheckDicom throws from inside CreateICONtoFile's try, and the load's
  // reason is logged. Vanished stays false because the open folder still lets the file be seen.
  EXPECT_EQ(log, "Error generating ICON in " + file + ": Permission denied\n");
  EXPECT_FALSE(fs::exists(ThumbnailName(file)));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qx
