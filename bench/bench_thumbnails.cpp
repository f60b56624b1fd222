// Thumbnail throughput of the folder watcher's icon writer against three
// peers, over every .dcm file of a folder (see make_thumbnail_mix.sh), on
// one thread:
//
//   ours           FolderWatcher::CreateICONtoFile, component version 1025;
//   plain          DCMTK load, full-size 24-bit DIB, StretchBox, JPEG: the
//                  work the component's interface asks for, done directly;
//   scaling first  the same, but DCMTK scales before making the DIB;
//   dcmj2pnm       one process per file, as an operator's script would run
//                  it (dcml2pnm for JPEG-LS).
//
// DCMTK cannot decode JPEG 2000, so the peers skip those files and the
// ratios are taken on the files all four handle.
//
//   bench_thumbnails FOLDER [ROUNDS]     (default 3)
//
// Writes .tmb files beside the DICOM files and removes them at the end.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/paths.h"
#include "log/test_log.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcrledrg.h"
#include "dcmtk/dcmimgle/dcmimage.h"
#include "dcmtk/dcmjpeg/djdecode.h"
#include "dcmtk/dcmjpls/djdecode.h"
#include "dicomapi/component_ids.h"
#include "icons/bitmap.h"
#include "icons/jpeg_file.h"
#include "icons/picture_scaling.h"
#include "platform/com/apartment.h"
#include "platform/com/server_registration.h"
#include "platform/mainloop/test_main_thread.h"
#include "platform/registry/registry.h"
#include "platform/system/test_sysroot.h"
#include "watch/folder_watcher.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 170;
constexpr int kQuality = 75;
constexpr int kComponentVersion = 1025;
constexpr int kPbmplusInterpolation = 1;  // averages the source pixels, like StretchBox
// Scaling before or after windowing moves grey levels a little; a wrong or
// missing window moves them by far more.
constexpr double kMostMeanDifference = 16;

struct Sample {
  fs::path file;
  fs::path thumbnail;  // ours, beside the file
  bool jpeg2000 = false;
  bool jpegls = false;    // dcmj2pnm cannot read it; dcml2pnm can
  bool windowed = false;  // has a VOI window; otherwise min-max
};

struct Stages {
  double load = 0;
  double render = 0;  // decoding, windowing, the DIB and its copy into a Bitmap
  double scale = 0;
  double encode = 0;
};

// Milliseconds of one peer's pass over the folder.
struct Totals {
  double all = 0;
  double common = 0;  // the files DCMTK decodes
  Stages stages;
};

double Lap(Clock::time_point& since) {
  const Clock::time_point now = Clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - since).count();
  since = now;
  return ms;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Require(const OFCondition& condition, const std::string& what) {
  if (condition.bad()) throw std::runtime_error(what + ": " + condition.text());
}

// Process-wide, like the component's: DCMTK decodes nothing compressed without.
class DcmtkDecoders {
 public:
  DcmtkDecoders() {
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
  }
  ~DcmtkDecoders() {
    DcmRLEDecoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    DJDecoderRegistration::cleanup();
  }
  DcmtkDecoders(const DcmtkDecoders&) = delete;
  DcmtkDecoders& operator=(const DcmtkDecoders&) = delete;
};

Sample Probe(const fs::path& file) {
  DcmFileFormat format;
  Require(format.loadFile(file.c_str()), "loading " + file.string());
  DcmDataset& dataset = *format.getDataset();
  const E_TransferSyntax xfer = dataset.getOriginalXfer();
  Sample sample{file, qx::ThumbnailName(file.string())};
  sample.jpeg2000 = xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000;
  sample.jpegls = xfer == EXS_JPEGLSLossless || xfer == EXS_JPEGLSLossy;
  sample.windowed = dataset.tagExists(DCM_WindowCenter) && dataset.tagExists(DCM_WindowWidth);
  return sample;
}

std::vector<Sample> ListSamples(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".dcm") files.push_back(entry.path());
  if (files.empty()) throw std::runtime_error("No .dcm files in " + folder.string());
  std::sort(files.begin(), files.end());
  std::vector<Sample> samples;
  for (const fs::path& file : files) samples.push_back(Probe(file));
  return samples;
}

// The picture with its first VOI window, or a min-max one, as the component does.
std::unique_ptr<DicomImage> OpenImage(DcmFileFormat& format) {
  DcmDataset* dataset = format.getDataset();
  auto image = std::make_unique<DicomImage>(dataset, dataset->getOriginalXfer(), 0UL, 0, 1);
  if (image->getStatus() != EIS_Normal) throw std::runtime_error(DicomImage::getString(image->getStatus()));
  const bool windowed = image->getWindowCount() > 0 ? image->setWindow(0) : image->setMinMaxWindow();
  if (!windowed) throw std::runtime_error("Cannot set the window");
  return image;
}

// Bottom-up, padded rows: the DIB the component's interface hands over.
qx::Bitmap ToBitmap(DicomImage& image) {
  const int width = static_cast<int>(image.getWidth());
  const int height = static_cast<int>(image.getHeight());
  std::vector<std::uint8_t> dib(qx::DibStride(width) * static_cast<std::size_t>(height));
  void* bits = dib.data();
  if (image.createWindowsDIB(bits, dib.size(), 0, 24, 1, 1) != dib.size())
    throw std::runtime_error("createWindowsDIB failed");
  qx::Bitmap picture;
  picture.CopyFromDib(dib.data(), dib.size(), width, height);
  return picture;
}

qx::Bitmap PlainFullSize(const fs::path& file, const fs::path& out, Stages& stages) {
  Clock::time_point lap = Clock::now();
  DcmFileFormat format;
  Require(format.loadFile(file.c_str()), "loading " + file.string());
  stages.load += Lap(lap);
  const qx::Bitmap picture = ToBitmap(*OpenImage(format));
  stages.render += Lap(lap);
  qx::Bitmap thumbnail =
      qx::StretchBox(picture, kWidth, qx::ProportionalHeight(kWidth, picture.Width(), picture.Height()));
  stages.scale += Lap(lap);
  qx::WriteJpegFile(thumbnail, out, kQuality);
  stages.encode += Lap(lap);
  return thumbnail;
}

qx::Bitmap ScalingFirst(const fs::path& file, const fs::path& out, Stages& stages) {
  Clock::time_point lap = Clock::now();
  DcmFileFormat format;
  Require(format.loadFile(file.c_str()), "loading " + file.string());
  stages.load += Lap(lap);
  const std::unique_ptr<DicomImage> image = OpenImage(format);
  stages.render += Lap(lap);
  const int height = qx::ProportionalHeight(kWidth, static_cast<int>(image->getWidth()),
                                            static_cast<int>(image->getHeight()));
  // The copy keeps the window set on the original.
  const std::unique_ptr<DicomImage> scaled(image->createScaledImage(static_cast<unsigned long>(kWidth), static_cast<unsigned long>(height), kPbmplusInterpolation));
  if (!scaled || scaled->getStatus() != EIS_Normal) throw std::runtime_error("createScaledImage failed");
  stages.scale += Lap(lap);
  qx::Bitmap thumbnail = ToBitmap(*scaled);
  stages.render += Lap(lap);
  qx::WriteJpegFile(thumbnail, out, kQuality);
  stages.encode += Lap(lap);
  return thumbnail;
}

// dcmj2pnm applies no window unless told. It cannot read JPEG-LS; its twin
// dcml2pnm can but writes no JPEG, so those files become binary PGM, which
// costs that peer less than JPEG would.
std::vector<std::string> ToolCommand(const Sample& sample, const fs::path& out) {
  std::vector<std::string> command{sample.jpegls ? "dcml2pnm" : "dcmj2pnm", "+Sxv", std::to_string(kWidth)};
  if (sample.windowed) {
    command.insert(command.end(), {"+Wi", "1"});
  } else {
    command.emplace_back("+Wm");
  }
  if (sample.jpegls) {
    command.emplace_back("+op");
  } else {
    command.insert(command.end(), {"+oj", "+Jq", std::to_string(kQuality)});
  }
  command.insert(command.end(), {sample.file.string(), out.string()});
  return command;
}

void RunTool(const Sample& sample, const fs::path& out) {
  std::vector<std::string> command = ToolCommand(sample, out);
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(command[0] + " could not be started: " + std::strerror(spawned));
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed for " + command[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(command[0] + " failed on " + sample.file.string());
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw std::runtime_error("Cannot read " + file.string());
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

double MeanDifference(const qx::Bitmap& a, const qx::Bitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) throw std::runtime_error("Thumbnails differ in size");
  double sum = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width() * 3; ++x) sum += std::abs(a.Scanline(y)[x] - b.Scanline(y)[x]);
  return sum / (3.0 * a.Width() * a.Height());
}

class Bench {
 public:
  Bench(std::vector<Sample> samples, const fs::path& folder, fs::path scratch, qx::LogFunction log)
      : samples_(std::move(samples)), scratch_(std::move(scratch)), form_(std::move(log)) {
    form_.Folder = folder.string() + "/";
    form_.COMQXDicomVer = kComponentVersion;
  }

  std::size_t Count() const { return samples_.size(); }
  // Links the files DCMTK decodes into folder, for the full refresh that
  // does the peers' work and no more.
  void LinkCommon(const fs::path& folder) const {
    fs::create_directories(folder);
    for (const Sample& sample : samples_)
      if (!sample.jpeg2000) fs::create_hard_link(sample.file, folder / sample.file.filename());
  }
  std::size_t Common() const {
    return std::count_if(samples_.begin(), samples_.end(), [](const Sample& s) { return !s.jpeg2000; });
  }

  // Fills the page cache and proves that every peer makes the picture it should.
  void WarmUpAndCheck() {
    Ours();
    double most_difference = 0;
    for (const Sample& sample : samples_) {
      if (sample.jpeg2000) continue;
      Stages ignored;
      const qx::Bitmap plain = PlainFullSize(sample.file, Out(sample, "plain"), ignored);
      if (ReadBytes(sample.thumbnail) != ReadBytes(Out(sample, "plain")))
        throw std::runtime_error("Ours and the plain loop wrote different thumbnails for " + sample.file.string());
      const double difference = MeanDifference(plain, ScalingFirst(sample.file, Out(sample, "scaled"), ignored));
      if (difference > kMostMeanDifference)
        throw std::runtime_error("Scaling first changes the picture of " + sample.file.string());
      most_difference = std::max(most_difference, difference);
      RunTool(sample, Out(sample, "tool"));
      if (fs::file_size(Out(sample, "tool")) == 0) throw std::runtime_error("Empty dcmj2pnm output");
    }
    std::printf("checks: ours and the plain loop wrote identical thumbnails; scaling first differs from them\n");
    std::printf("        by at most %.1f grey levels on average over a thumbnail\n", most_difference);
  }

  Totals Ours() {
    RemoveThumbnails();  // so that every round really makes them
    Totals totals;
    for (const Sample& sample : samples_) {
      Clock::time_point lap = Clock::now();
      if (!form_.CreateICONtoFile(sample.file.string(), false))
        throw std::runtime_error("The watcher made no thumbnail for " + sample.file.string());
      const double ms = Lap(lap);
      totals.all += ms;
      if (!sample.jpeg2000) totals.common += ms;
    }
    return totals;
  }

  Totals Plain() {
    return Peer("plain", [](const Sample& s, const fs::path& out, Stages& st) { PlainFullSize(s.file, out, st); });
  }
  Totals Scaled() {
    return Peer("scaled", [](const Sample& s, const fs::path& out, Stages& st) { ScalingFirst(s.file, out, st); });
  }
  Totals Tool() {
    return Peer("tool", [](const Sample& s, const fs::path& out, Stages&) { RunTool(s, out); });
  }

  void RemoveThumbnails() const {
    for (const Sample& sample : samples_) fs::remove(sample.thumbnail);
  }

 private:
  fs::path Out(const Sample& sample, const std::string& peer) const {
    return scratch_ / (sample.file.stem().string() + "." + peer + ".jpg");
  }

  // Every peer writes new files, as ours does: ext4 flushes a file that was
  // truncated and written again when it is closed, which would cost a peer
  // writing over last round's output a wait for the disk.
  template <typename Make>
  Totals Peer(const std::string& peer, Make make) const {
    for (const Sample& sample : samples_) fs::remove(Out(sample, peer));
    Totals totals;
    for (const Sample& sample : samples_) {
      if (sample.jpeg2000) continue;
      Clock::time_point lap = Clock::now();
      make(sample, Out(sample, peer), totals.stages);
      totals.common += Lap(lap);
    }
    totals.all = totals.common;
    return totals;
  }

  std::vector<Sample> samples_;
  fs::path scratch_;
  qx::FolderWatcher form_;
};

struct Rounds {
  std::vector<Totals> ours, plain, scaled, tool;
};

Rounds Measure(Bench& bench, int count) {
  Rounds rounds;
  for (int round = 0; round < count; ++round) {
    // Alternating the order spreads drift in the machine's load over all peers.
    const std::array<int, 4> forward{0, 1, 2, 3}, backward{3, 2, 1, 0};
    for (const int peer : round % 2 == 0 ? forward : backward) {
      switch (peer) {
        case 0: rounds.ours.push_back(bench.Ours()); break;
        case 1: rounds.plain.push_back(bench.Plain()); break;
        case 2: rounds.scaled.push_back(bench.Scaled()); break;
        default: rounds.tool.push_back(bench.Tool()); break;
      }
    }
  }
  return rounds;
}

template <typename Field>
double MedianOf(const std::vector<Totals>& rounds, Field field) {
  std::vector<double> values;
  for (const Totals& totals : rounds) values.push_back(field(totals));
  return Median(values);
}

void PrintPeer(const char* name, double ms, std::size_t files) {
  std::printf("  %-34s %8.1f files/s  %7.3f ms/file\n", name, 1000.0 * files / ms, ms / files);
}

void PrintStages(const char* name, const std::vector<Totals>& rounds, std::size_t files) {
  const auto per_file = [&](double Stages::*stage) {
    return MedianOf(rounds, [&](const Totals& t) { return t.stages.*stage; }) / files;
  };
  std::printf("  %-16s %7.3f %7.3f %7.3f %7.3f\n", name, per_file(&Stages::load), per_file(&Stages::render),
              per_file(&Stages::scale), per_file(&Stages::encode));
}

void Report(const Rounds& rounds, std::size_t all, std::size_t common, int count) {
  const auto common_ms = [](const Totals& t) { return t.common; };
  const double ours_all = MedianOf(rounds.ours, [](const Totals& t) { return t.all; });
  const double ours = MedianOf(rounds.ours, common_ms);
  const double plain = MedianOf(rounds.plain, common_ms);
  const double scaled = MedianOf(rounds.scaled, common_ms);
  const double tool = MedianOf(rounds.tool, common_ms);
  std::printf("%zu files, %zu of them decodable by DCMTK, %d rounds, medians:\n", all, common, count);
  PrintPeer("ours, all files", ours_all, all);
  if (all > common) PrintPeer("ours, JPEG 2000 files only", ours_all - ours, all - common);
  PrintPeer("ours, common files", ours, common);
  PrintPeer("plain full-size loop", plain, common);
  PrintPeer("scaling first", scaled, common);
  PrintPeer("dcmj2pnm, a process per file", tool, common);
  std::printf("ratios of time on the common files:\n");
  std::printf("  ours / plain:          %5.2f  (target at most 1.3)\n", ours / plain);
  std::printf("    round by round:     ");
  for (std::size_t i = 0; i < rounds.ours.size(); ++i)
    std::printf(" %5.2f", rounds.ours[i].common / rounds.plain[i].common);
  std::printf("\n");
  std::printf("  ours / scaling first:  %5.2f\n", ours / scaled);
  std::printf("  ours / dcmj2pnm:       %5.2f\n", ours / tool);
  std::printf("stages of the in-process peers, ms per file:\n");
  std::printf("  %-16s %7s %7s %7s %7s\n", "", "load", "render", "scale", "encode");
  PrintStages("plain", rounds.plain, common);
  PrintStages("scaling first", rounds.scaled, common);
}

// The component's class registration names its surrogate; without the
// AppID value the class is created in this process, as before surrogates.
void UseSurrogate(bool surrogate) {
  qx::reg::Key key;
  const std::string class_key = "CLSID\\" + std::string(qx::kDicomDataSetClassId);
  if (qx::reg::OpenKey(qx::reg::Hive::ClassesRoot, class_key, qx::reg::Access::ReadWrite, key) != qx::reg::kSuccess)
    throw std::runtime_error("The component is not registered");
  if (!surrogate) {
    qx::reg::DeleteValue(key, "AppID");
    return;
  }
  const std::vector<std::uint8_t> data = qx::reg::StringData(qx::kDicomDataSetClassId);
  if (qx::reg::SetValue(key, "AppID", qx::reg::kRegSz, data.data(), static_cast<std::uint32_t>(data.size())) !=
      qx::reg::kSuccess)
    throw std::runtime_error("Cannot write the component's AppID");
}

// The full refresh of the folder, as the console runs it: the tree listed,
// then the work of "ours" for every file. Leaves the thumbnails it made.
double FullRefresh(const fs::path& folder, std::size_t files, const qx::LogFunction& log, std::size_t threads = 0) {
  qx::ml::TestMainThread main;  // the refresh stops and starts its watcher there
  std::unique_ptr<qx::FolderWatcher> form;
  main.Run([&] {
    form = std::make_unique<qx::FolderWatcher>(log);
    form->Folder = qx::IncludeTrailingPathDelimiter(folder.string());
    form->SetIconPlacement(qx::kPlacementThumbnail);
    form->Extensions = ";;dcm;dic;";
    form->BackupFolder = "(none)";
    form->COMQXDicomVer = kComponentVersion;
    form->RefreshThreads = threads;
  });
  Clock::time_point lap = Clock::now();
  const int made = form->UpdateAllObjects();
  const double ms = Lap(lap);
  main.Run([&] { form.reset(); });
  if (made < 0 || static_cast<std::size_t>(made) != files)
    throw std::runtime_error("The full refresh made " + std::to_string(made) + " thumbnails of " +
                             std::to_string(files));
  return ms;
}

void RemoveThumbnailsIn(const fs::path& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".tmb") fs::remove(entry.path());
}

// The full refresh of the common files on every processor and on one
// thread, alternating round by round; medians in ms.
std::pair<double, double> RefreshCommon(const Bench& bench, const fs::path& scratch, const qx::LogFunction& log,
                                        int count) {
  const fs::path folder = scratch / "common";
  bench.LinkCommon(folder);
  std::vector<double> all_cores;
  std::vector<double> one_thread;
  for (int round = 0; round < count; ++round) {
    for (const bool one : {round % 2 == 0, round % 2 != 0}) {
      (one ? one_thread : all_cores).push_back(FullRefresh(folder, bench.Common(), log, one ? 1 : 0));
      RemoveThumbnailsIn(folder);
    }
  }
  return {Median(all_cores), Median(one_thread)};
}

void Run(const fs::path& folder, int count) {
  const qx::sys::TestSysroot root;  // the component's registration stays private to this run
  const fs::path scratch = fs::temp_directory_path() / ("qx_bench_thumbnails_" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  struct RemoveScratch {
    fs::path path;
    ~RemoveScratch() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } remove_scratch{scratch};

  const DcmtkDecoders decoders;
  if (qx::com::CoInitialize() != qx::com::S_OK) throw std::runtime_error("CoInitialize failed");
  struct Uninitialize {
    ~Uninitialize() { qx::com::CoUninitialize(); }
  } uninitialize;
  qx::com::RegisterServer(QXDICOM_LIBRARY);

  const fs::path absolute = fs::absolute(folder).lexically_normal();
  // The service's one writer: every thumbnail is logged, as in the service.
  qx::ServiceLog log;
  Bench bench(ListSamples(absolute), absolute, scratch, qx::LogThrough(log));
  if (bench.Common() == 0) throw std::runtime_error("No file in " + folder.string() + " that DCMTK decodes");
  bench.WarmUpAndCheck();
  const Rounds rounds = Measure(bench, count);
  bench.RemoveThumbnails();
  const auto [refresh_common, refresh_one_thread] = RefreshCommon(bench, scratch, qx::LogThrough(log), count);
  // The full refresh with the component in surrogates (as registered) and in
  // this process (as before surrogates), alternating.
  std::vector<double> in_surrogates;
  std::vector<double> in_process;
  for (int round = 0; round < count; ++round) {
    for (const bool surrogate : {round % 2 == 0, round % 2 != 0}) {
      UseSurrogate(surrogate);
      (surrogate ? in_surrogates : in_process).push_back(FullRefresh(absolute, bench.Count(), qx::LogThrough(log)));
      bench.RemoveThumbnails();
    }
  }
  UseSurrogate(true);
  const double refresh = Median(in_surrogates);
  Report(rounds, bench.Count(), bench.Common(), count);
  const double ours_all = MedianOf(rounds.ours, [](const Totals& t) { return t.all; });
  PrintPeer("full refresh, all files", refresh, bench.Count());
  PrintPeer("full refresh in process", Median(in_process), bench.Count());
  std::printf("  full refresh / ours, all files: %5.2f\n", refresh / ours_all);
  std::printf("  full refresh in surrogates / in process: %5.2f\n", refresh / Median(in_process));
  const double plain = MedianOf(rounds.plain, [](const Totals& t) { return t.common; });
  const double tool = MedianOf(rounds.tool, [](const Totals& t) { return t.common; });
  std::printf("full refresh of the common files, %u processors:\n", std::thread::hardware_concurrency());
  PrintPeer("on every processor", refresh_common, bench.Common());
  PrintPeer("on one thread", refresh_one_thread, bench.Common());
  std::printf("  full refresh / plain full-size loop: %5.2f  (target at most 0.6)\n", refresh_common / plain);
  std::printf("  dcmj2pnm / full refresh:             %5.2f  (target at least 8)\n", tool / refresh_common);
  std::printf("  one thread / every processor:        %5.2f\n", refresh_one_thread / refresh_common);
}

int ParseRounds(const char* text) {
  const std::string value(text);
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || std::stoi(value) < 1)
    throw std::invalid_argument("ROUNDS must be a positive number, not '" + value + "'");
  return std::stoi(value);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2 || argc > 3) throw std::invalid_argument("usage: bench_thumbnails FOLDER [ROUNDS]");
    Run(argv[1], argc > 2 ? ParseRounds(argv[2]) : 3);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench_thumbnails: " << e.what() << '\n';
    return 1;
  }
}
