// Every sample DICOM file with Pixel Data, through the real component and
// ExtractDIB: each one gives a picture of its size or a reason, never a
// crash or a bare false. The table printed shows which route each took.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dicomapi/component_ids.h"
#include "dicomcomponent/test_data_set.h"
#include "icons/picture_extraction.h"
#include "platform/com/apartment.h"
#include "platform/com/create_instance.h"
#include "platform/com/server_registration.h"
#include "platform/system/test_sysroot.h"

namespace qx {
namespace {
using test::RunCommand;

namespace fs = std::filesystem;

constexpr std::uint32_t kRows = DicomTag(0x0028, 0x0010);
constexpr std::uint32_t kColumns = DicomTag(0x0028, 0x0011);

// pydicom is the judge of which files are DICOM with Pixel Data, so that a
// file the component cannot read still counts. Files over 10 MB are left
// out to keep the run quick. Prints: path, transfer syntax, photometric
// interpretation, tab-separated, "-" for what is absent.
constexpr const char* kListSamples = R"(
import os, sys, warnings
warnings.simplefilter("ignore")
import pydicom
for folder, _, names in sorted(os.walk(sys.argv[1])):
    for name in sorted(names):
        path = os.path.join(folder, name)
        if os.path.getsize(path) > 10_000_000:
            continue
        try:
            ds = pydicom.dcmread(path, force=True, defer_size=1024)
        except Exception:
            continue
        if "PixelData" not in ds:
            continue
        meta = getattr(ds, "file_meta", None)
        ts = meta.get("TransferSyntaxUID", "-") if meta is not None else "-"
        print(path, ts, ds.get("PhotometricInterpretation", "-"), sep="\t")
)";

struct SampleFile {
  fs::path path;
  std::string transfer_syntax;
  std::string photometric;
};


std::vector<SampleFile> SampleFiles() {
  const std::string output =
      RunCommand("/usr/bin/python3 -c '" + std::string(kListSamples) + "' '" + QXDICOM_SAMPLES + "'");
  std::vector<SampleFile> files;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    SampleFile file;
    std::string path;
    if (!std::getline(fields, path, '\t') || !std::getline(fields, file.transfer_syntax, '\t') ||
        !std::getline(fields, file.photometric))
      throw std::runtime_error("Unexpected sample line: " + line);
    file.path = path;
    files.push_back(file);
  }
  return files;
}

struct Outcome {
  std::string route;   // "component", "J2K fallback" or "failed"
  std::string detail;  // the picture's size, or why there is none
  bool explained = false;  // a picture of Columns x Rows, or a failure with its reason
};

std::string SizeText(int columns, int rows) { return std::to_string(columns) + " x " + std::to_string(rows); }

class SampleFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com::CoInitialize(), com::S_OK);
    com::RegisterServer(QXDICOM_LIBRARY);
    temp_ = fs::temp_directory_path() / ("qx_samples_" + std::to_string(std::random_device{}()));
    fs::create_directories(temp_);
  }
  void TearDown() override {
    fs::remove_all(temp_);
    com::CoUninitialize();
  }

  Outcome Extract(const fs::path& file) {
    auto* ds = static_cast<IDicomDataSet*>(com::CoCreateInstance(kDicomDataSetClassId));
    const std::unique_ptr<IDicomDataSet, void (*)(IDicomDataSet*)> owned(ds, [](IDicomDataSet* d) { d->Release(); });
    if (!DicomSucceeded(ds->LoadFromFile(file.c_str()))) {
      const std::string reason = ds->ErrorDescription();
      return {"failed", "load: " + reason, !reason.empty()};
    }
    int temp_asked = 0;
    std::vector<std::string> log;
    const ExtractionContext context{1025,
                                    [&] {
                                      ++temp_asked;
                                      return temp_.string();
                                    },
                                    [&](const std::string& text, TLoggType) { log.push_back(text); }};
    Bitmap picture;
    try {
      if (!ExtractDIB(picture, *ds, context))
        return {"failed", log.empty() ? "false, nothing logged" : log.front(), !log.empty()};
    } catch (const DicomComponentError& error) {
      return {"failed", std::string("component: ") + error.what(), false};
    }
    const int columns = ReadTagValue(*ds, kColumns);
    const int rows = ReadTagValue(*ds, kRows);
    const bool right_size = picture.Width() == columns && picture.Height() == rows;
    return {temp_asked > 0 ? "J2K fallback" : "component",
            SizeText(picture.Width(), picture.Height()) + (right_size ? "" : ", expected " + SizeText(columns, rows)),
            right_size};
  }

  sys::TestSysroot root_;
  fs::path temp_;
};

TEST_F(SampleFilesTest, EveryFileGivesItsPictureOrAReason) {
  const std::vector<SampleFile> files = SampleFiles();
  ASSERT_GE(files.size(), 50u) << "pydicom's sample files are missing";
  std::vector<std::string> with_picture;
  std::printf("%-50s %-24s %-14s %-13s %s\n", "file", "transfer syntax", "photometric", "route", "result");
  for (const SampleFile& sample : files) {
    const std::string name = fs::relative(sample.path, QXDICOM_SAMPLES).string();
    const Outcome outcome = Extract(sample.path);
    std::printf("%-50s %-24s %-14s %-13s %s\n", name.c_str(), sample.transfer_syntax.c_str(),
                sample.photometric.c_str(), outcome.route.c_str(), outcome.detail.c_str());
    EXPECT_TRUE(outcome.explained) << name << ": " << outcome.route << ", " << outcome.detail;
    if (outcome.route != "failed") with_picture.push_back(name);
  }
  for (const std::string jpeg2000 : {"JPEG2000.dcm", "MR_small_jp2klossless.dcm"}) {
    EXPECT_NE(std::find(with_picture.begin(), with_picture.end(), jpeg2000), with_picture.end())
        << jpeg2000 << " gave no picture";
  }
  EXPECT_TRUE(fs::is_empty(temp_)) << "the fallback left a temporary file";
}

}  // namespace
}  // namespace qx
