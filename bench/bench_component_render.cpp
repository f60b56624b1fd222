// What rendering through the DICOM component costs over calling DCMTK
// directly: both load the same 512 x 512 16-bit MONOCHROME2 file and render
// a padded, bottom-up 24-bit DIB with a min-max window.
//
//   bench_component_render [ROUNDS]     (default 50)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmimgle/dcmimage.h"
#include "dicomapi/component_ids.h"
#include "dicomapi/dicom_dataset.h"
#include "platform/com/apartment.h"
#include "platform/com/create_instance.h"
#include "platform/com/server_registration.h"
#include "platform/system/test_sysroot.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qx::IDicomDataSet;

// The 24-bit DIB holds 512 x 512 x 3 = 786432 bytes. Each row of 1536 bytes needs no padding.
constexpr int kSize = 512;
constexpr std::size_t kDibBytes = std::size_t{kSize} * kSize * 3;  // 512 x 3 is already a multiple of 4

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy so sorting leaves the caller's times alone. For an even count it takes the upper
// middle value: 50 values give index 25. The vector must not be empty, and Run always has at least
// one round.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Require(const OFCondition& condition, const std::string& what) {
  if (condition.bad()) throw std::runtime_error(what + ": " + condition.text());
}

// A diagonal ramp over the whole 12-bit range, so that windowing has work.
void WriteTestFile(const fs::path& path) {
  // x + y runs from 0 to 1022, so values go from 0 at the top left to 4095 at the bottom right.
  // For x + y = 511: 511 * 4095 / 1022 = 2047.
  std::vector<Uint16> pixels(std::size_t{kSize} * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) pixels[std::size_t{kSize} * y + x] = static_cast<Uint16>((x + y) * 4095 / 1022);
  DcmFileFormat file;
  DcmDataset& ds = *file.getDataset();
  // dcmGenerateUniqueIdentifier writes the new UID into this buffer and returns it.
  char uid[100];
  Require(ds.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage), "SOP class");
  Require(ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid)), "SOP instance");
  Require(ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2"), "photometric");
  Require(ds.putAndInsertUint16(DCM_SamplesPerPixel, 1), "samples");
  Require(ds.putAndInsertUint16(DCM_Rows, kSize), "rows");
  Require(ds.putAndInsertUint16(DCM_Columns, kSize), "columns");
  Require(ds.putAndInsertUint16(DCM_BitsAllocated, 16), "bits allocated");
  // 12 stored bits with the high bit at 11, in 16-bit words, unsigned.
  Require(ds.putAndInsertUint16(DCM_BitsStored, 12), "bits stored");
  Require(ds.putAndInsertUint16(DCM_HighBit, 11), "high bit");
  Require(ds.putAndInsertUint16(DCM_PixelRepresentation, 0), "pixel representation");
  Require(ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size()), "pixel data");
  Require(file.saveFile(path.c_str(), EXS_LittleEndianExplicit), "saving " + path.string());
}

// The message adds the instance's own error description to the name of the step that failed.
void CheckDicom(IDicomDataSet& ds, qx::DicomStatus status, const char* operation) {
  if (!qx::DicomSucceeded(status)) throw std::runtime_error(std::string(operation) + ": " + ds.ErrorDescription());
}

struct ComponentTimes {
  double total = 0;
  double creation = 0;  // CoCreateInstance alone, a share of total
};

// One round the way the service renders: a fresh instance per file.
ComponentTimes TimeComponent(const fs::path& file, std::vector<std::uint8_t>& dib) {
  // The clock starts before CoCreateInstance, so total covers creating, loading and rendering.
  const Clock::time_point start = Clock::now();
  auto* ds = static_cast<IDicomDataSet*>(qx::com::CoCreateInstance(qx::kDicomDataSetClassId));
  const double creation = MillisecondsSince(start);
  // Release runs on every exit, including when a later CheckDicom throws.
  const std::unique_ptr<IDicomDataSet, void (*)(IDicomDataSet*)> owned(ds, [](IDicomDataSet* d) { d->Release(); });
  CheckDicom(*ds, ds->LoadFromFile(file.c_str()), "LoadFromFile");
  CheckDicom(*ds, ds->PrepareDIB(0), "PrepareDIB");
  std::uint8_t* bits = dib.data();
  std::size_t count = 0;
  // Uses the same trailing arguments as the createWindowsDIB call in TimeDcmtk, so the two DIBs
  // can be compared byte for byte.
  CheckDicom(*ds, ds->CreateDIBFast(&bits, dib.size(), 0, 24, 1, 1, &count), "CreateDIBFast");
  // Elapsed time is taken before the byte-count check, so the check is not timed.
  const double elapsed = MillisecondsSince(start);
  if (count != kDibBytes) throw std::runtime_error("CreateDIBFast wrote " + std::to_string(count) + " bytes");
  return {elapsed, creation};
}

double TimeDcmtk(const fs::path& file, std::vector<std::uint8_t>& dib) {
  const Clock::time_point start = Clock::now();
  DcmFileFormat format;
  Require(format.loadFile(file.c_str()), "loading " + file.string());
  DicomImage image(&format, format.getDataset()->getOriginalXfer());
  if (image.getStatus() != EIS_Normal) throw std::runtime_error(DicomImage::getString(image.getStatus()));
  // Uses the file's first stored window if it has one, otherwise a min-max window. The test file
  // stores no window, so min-max is used.
  const bool windowed = image.getWindowCount() > 0 ? image.setWindow(0) : image.setMinMaxWindow();
  if (!windowed) throw std::runtime_error("Cannot set the window");
  void* bits = dib.data();
  const unsigned long count = image.createWindowsDIB(bits, dib.size(), 0, 24, 1, 1);
  const double elapsed = MillisecondsSince(start);
  if (count != kDibBytes) throw std::runtime_error("createWindowsDIB wrote " + std::to_string(count) + " bytes");
  return elapsed;
}

void Run(int rounds) {
  // Declared first, so the private root outlives the file, COM and the registration below.
  const qx::sys::TestSysroot root;  // the component's registration stays private to this run
  const fs::path file = fs::temp_directory_path() / ("qx_bench_render_" + std::to_string(::getpid()) + ".dcm");
  // The destructor removes the test file even when a step throws, and ignores errors from the
  // removal.
  struct RemoveFile {
    fs::path path;
    ~RemoveFile() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove_file{file};
  WriteTestFile(file);

  if (qx::com::CoInitialize() != qx::com::S_OK) throw std::runtime_error("CoInitialize failed");
  // Declared only after CoInitialize succeeded, so CoUninitialize runs only when initialization
  // succeeded.
  struct Uninitialize {
    ~Uninitialize() { qx::com::CoUninitialize(); }
  } uninitialize;
  // Registration must come before the first CoCreateInstance in TimeComponent.
  qx::com::RegisterServer(QXDICOM_LIBRARY);

  std::vector<std::uint8_t> component_dib(kDibBytes), dcmtk_dib(kDibBytes);
  // These untimed runs also give the two pictures that are compared next.
  TimeComponent(file, component_dib);  // both start warm: library loaded, file cached
  TimeDcmtk(file, dcmtk_dib);
  if (component_dib != dcmtk_dib) throw std::runtime_error("The component and DCMTK render different pictures");

  std::vector<double> component_ms, creation_ms, dcmtk_ms;
  // Each round times both ways back to back, so a busy moment of the machine affects both.
  for (int round = 0; round < rounds; ++round) {
    const ComponentTimes times = TimeComponent(file, component_dib);
    component_ms.push_back(times.total);
    creation_ms.push_back(times.creation);
    dcmtk_ms.push_back(TimeDcmtk(file, dcmtk_dib));
  }
  const double component = Median(component_ms);
  const double dcmtk = Median(dcmtk_ms);
  std::printf("512 x 512, 16-bit MONOCHROME2 to a 24-bit DIB, rounds: %d, medians:\n", rounds);
  std::printf("  component (create + load + PrepareDIB + CreateDIBFast): %8.3f ms\n", component);
  std::printf("    of which CoCreateInstance:                            %8.3f ms\n", Median(creation_ms));
  std::printf("  DCMTK (loadFile + DicomImage + window + DIB):           %8.3f ms\n", dcmtk);
  std::printf("  ratio component / DCMTK:                                %8.2f\n", component / dcmtk);
  // The service creates one instance a file; loading and rendering is the
  // part that competes with DCMTK itself.
  std::vector<double> load_render_ms(component_ms.size());
  // Creation time is subtracted round by round before taking the median. This differs from the
  // difference of the two medians.
  for (std::size_t i = 0; i < component_ms.size(); ++i) load_render_ms[i] = component_ms[i] - creation_ms[i];
  std::printf("  ratio without instance creation:                        %8.2f\n", Median(load_render_ms) / dcmtk);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // A non-numeric or too large ROUNDS makes std::stoi throw. The error is caught below and the
    // program exits with 1.
    const int rounds = argc > 1 ? std::stoi(argv[1]) : 50;
    if (rounds < 1) throw std::invalid_argument("ROUNDS must be positive");
    Run(rounds);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench_component_render: " << e.what() << '\n';
    return 1;
  }
}
