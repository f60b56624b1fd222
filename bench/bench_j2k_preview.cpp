// What decoding JPEG 2000 only as far as a preview needs saves, per file:
// a SIDE x SIDE lossless JPEG 2000 file (a CT-like picture, 16 bits, with a
// window) made into a 170-pixel icon and a thumbnail, each the whole-picture
// way and the reduced way, alternating in one run.
//
//   bench_j2k_preview [ROUNDS] [SIDE]     (defaults 5 and 3000)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmimgle/dcmimage.h"
#include "dicomapi/component_ids.h"
#include "dicomcomponent/picture.h"
#include "dicomcomponent/test_dicom_files.h"
#include "icons/jpeg_file.h"
#include "icons/picture_extraction.h"
#include "icons/picture_scaling.h"
#include "platform/com/apartment.h"
#include "platform/com/create_instance.h"
#include "platform/com/server_registration.h"
#include "platform/system/test_sysroot.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qx::IDicomDataSet;

constexpr int kWidth = 170;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void CheckDicom(IDicomDataSet& ds, qx::DicomStatus status, const char* operation) {
  if (!qx::DicomSucceeded(status)) throw std::runtime_error(std::string(operation) + ": " + ds.ErrorDescription());
}

using Instance = std::unique_ptr<IDicomDataSet, void (*)(IDicomDataSet*)>;

Instance Load(std::string_view class_id, const fs::path& file) {
  Instance ds(static_cast<IDicomDataSet*>(qx::com::CoCreateInstance(class_id)), [](IDicomDataSet* d) { d->Release(); });
  CheckDicom(*ds, ds->LoadFromFile(file.c_str()), "LoadFromFile");
  return ds;
}

// The icon as the component makes it: the picture rendered (whole, or only
// as large as the icon), scaled by DCMTK, its 8-bit samples taken.
double TimeIconCore(const fs::path& file, bool reduced) {
  const Clock::time_point start = Clock::now();
  DcmFileFormat format;
  if (format.loadFile(file.c_str()).bad()) throw std::runtime_error("Cannot load " + file.string());
  const qx::dicom::NeededSize needed = reduced ? qx::dicom::NeededSize{kWidth, kWidth} : qx::dicom::NeededSize{};
  std::optional<qx::dicom::Picture> picture = qx::dicom::Picture::Render(*format.getDataset(), 0, needed);
  if (!picture) throw std::runtime_error("No picture");
  picture->ScaleTo(kWidth, kWidth);
  std::vector<Uint8> samples(picture->image().getOutputDataSize(8));
  if (!picture->image().getOutputData(samples.data(), samples.size(), 8)) throw std::runtime_error("No icon samples");
  return MillisecondsSince(start);
}

// CreateIcon through the component, as the service calls it (reduced).
double TimeIconComponent(const fs::path& file) {
  const Clock::time_point start = Clock::now();
  const Instance ds = Load(qx::kDicomDataSetClassId, file);
  CheckDicom(*ds, ds->CreateIcon(kWidth, kWidth, 1), "CreateIcon");
  return MillisecondsSince(start);
}

// A thumbnail through ExtractDIB, StretchBox and the JPEG writer, as the
// service makes it; `class_id` picks the component (the twin without JPEG
// 2000 sends the service to its own fallback decoder).
double TimeThumbnail(std::string_view class_id, const fs::path& file, const fs::path& temp, bool reduced,
                     const fs::path& output) {
  qx::ExtractionContext context{1025, [&temp] { return temp.string() + "/"; },
                                [](const std::string& text, qx::TLoggType) { throw std::runtime_error(text); }};
  if (reduced) {
    context.smaller_serves = [](int columns, int rows, int width, int height) {
      return qx::MakesTheSamePreview(kWidth, columns, rows, width, height);
    };
  }
  const Clock::time_point start = Clock::now();
  const Instance ds = Load(class_id, file);
  qx::Bitmap picture;
  if (!qx::ExtractDIB(picture, *ds, context)) throw std::runtime_error("No picture");
  const int height = qx::ProportionalHeight(kWidth, picture.Width(), picture.Height());
  qx::WriteJpegFile(qx::StretchBox(picture, kWidth, height), output.string(), 75);
  return MillisecondsSince(start);
}

struct Peer {
  const char* name;
  std::function<double()> run;
  std::vector<double> times;
};

void Run(int rounds, int side) {
  const qx::sys::TestSysroot root;  // the component's registration stays private to this run
  const fs::path folder = root.path() / "bench";
  const fs::path temp = folder / "temp";
  fs::create_directories(temp);
  const fs::path native = folder / "native.dcm";
  const fs::path j2k = folder / "j2k.dcm";
  qx::test::WriteBodyDicom(native.string(), side, side, 400, 16);
  qx::test::WriteJpeg2000Copy(native.string(), j2k.string());
  fs::remove(native);

  if (qx::com::CoInitialize() != qx::com::S_OK) throw std::runtime_error("CoInitialize failed");
  struct Uninitialize {
    ~Uninitialize() { qx::com::CoUninitialize(); }
  } uninitialize;
  qx::com::RegisterServer(QXDICOM_LIBRARY);
  qx::com::RegisterServer(QXDICOM_NOJ2K_LIBRARY);

  const std::string twin(qx::kDicomDataSetNoJ2kClassId);
  std::vector<Peer> peers = {
      {"icon, whole picture (before)", [&] { return TimeIconCore(j2k, false); }, {}},
      {"icon, reduced", [&] { return TimeIconCore(j2k, true); }, {}},
      {"icon, component CreateIcon", [&] { return TimeIconComponent(j2k); }, {}},
      {"thumbnail, fallback whole (before)", [&] { return TimeThumbnail(twin, j2k, temp, false, folder / "a.tmb"); }, {}},
      {"thumbnail, fallback reduced", [&] { return TimeThumbnail(twin, j2k, temp, true, folder / "b.tmb"); }, {}},
      {"thumbnail, component DIB (whole)",
       [&] { return TimeThumbnail(qx::kDicomDataSetClassId, j2k, temp, true, folder / "c.tmb"); }, {}},
  };
  const std::string load_before = LoadAverage();
  for (Peer& peer : peers) peer.run();  // warm: libraries loaded, file cached
  for (int round = 0; round < rounds; ++round) {
    // Alternating order, so that a busy moment of the machine hits both sides.
    for (std::size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[round % 2 == 0 ? i : peers.size() - 1 - i];
      peer.times.push_back(peer.run());
    }
  }
  std::printf("%d x %d JPEG 2000 lossless, %ju bytes, rounds: %d, load average before %s, after %s\n", side, side,
              static_cast<std::uintmax_t>(fs::file_size(j2k)), rounds, load_before.c_str(), LoadAverage().c_str());
  for (const Peer& peer : peers) std::printf("  %-38s %9.1f ms\n", peer.name, Median(peer.times));
  std::printf("  icon: whole / reduced                  %9.2f\n", Median(peers[0].times) / Median(peers[1].times));
  std::printf("  thumbnail fallback: whole / reduced    %9.2f\n", Median(peers[3].times) / Median(peers[4].times));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int rounds = argc > 1 ? std::stoi(argv[1]) : 5;
    const int side = argc > 2 ? std::stoi(argv[2]) : 3000;
    if (rounds < 1 || side < 1 || side > 65535) throw std::invalid_argument("ROUNDS and SIDE must be positive");
    Run(rounds, side);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench_j2k_preview: " << e.what() << '\n';
    return 1;
  }
}
