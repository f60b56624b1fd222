// Files the component writes stay valid for other readers (judged by
// dciodvfy), and its pictures honour the photometric interpretation.
#include <gtest/gtest.h>

#include <dcmtk/dcmdata/dctk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "icons/dicom_component_ids.h"
#include "icons/dicom_dataset.h"
#include "icons/dicom_dataset_test_support.h"
#include "platform/com/apartment.h"
#include "platform/com/create_instance.h"
#include "platform/com/server_registration.h"
#include "platform/system/test_sysroot.h"

namespace qx::dicom {
namespace {
using test::DataSet;
using test::RunCommand;
using test::Dib;

namespace fs = std::filesystem;

const fs::path kSamples = QXDICOM_SAMPLES;
constexpr std::uint32_t kRows = DicomTag(0x0028, 0x0010);
constexpr std::uint32_t kColumns = DicomTag(0x0028, 0x0011);



// dciodvfy's error lines. Its plain report does not say which item an
// error is in, so an icon's errors cannot be told apart by their text.
std::multiset<std::string> Errors(const std::string& report) {
  std::multiset<std::string> errors;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line))
    if (line.find("Error") != std::string::npos) errors.insert(line);
  return errors;
}

std::string Dciodvfy(const fs::path& file) { return RunCommand("dciodvfy '" + file.string() + "' 2>&1"); }

class ConformanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com::CoInitialize(), com::S_OK);
    com::RegisterServer(QXDICOM_LIBRARY);
    fs::create_directories(work_);
  }
  void TearDown() override { com::CoUninitialize(); }

  static DataSet Loaded(const fs::path& file) {
    DataSet data_set(static_cast<IDicomDataSet*>(com::CoCreateInstance(kDicomDataSetClassId)));
    EXPECT_EQ(data_set->LoadFromFile(file.c_str()), kDicomOk) << file << ": " << data_set->ErrorDescription();
    return data_set;
  }

  static std::int32_t Tag(IDicomDataSet& data_set, std::uint32_t tag) {
    std::int32_t value = 0;
    EXPECT_EQ(data_set.GetTagValue(tag, &value), kDicomOk) << data_set.ErrorDescription();
    return value;
  }


  sys::TestSysroot root_;
  fs::path work_ = root_.path() / "work";
};

TEST_F(ConformanceTest, IconAddsNoDciodvfyErrors) {
  for (const char* name : {"CT_small.dcm", "SC_rgb_jpeg_dcmtk.dcm"}) {
    SCOPED_TRACE(name);
    const fs::path file = work_ / name;
    fs::copy_file(kSamples / name, file);
    DataSet data_set = Loaded(file);
    const double rows = Tag(*data_set, kRows);
    const double columns = Tag(*data_set, kColumns);
    const auto height = static_cast<std::int32_t>(std::lround(170 * rows / columns));
    ASSERT_EQ(data_set->CreateIcon(170, height, 1), kDicomOk) << data_set->ErrorDescription();
    ASSERT_EQ(data_set->SaveToFile(file.c_str(), 0), kDicomOk) << data_set->ErrorDescription();

    ASSERT_NE(RunCommand("dcmdump -q '" + file.string() + "'").find("(0088,0200)"), std::string::npos)
        << "no icon was saved";

    const std::string before = Dciodvfy(kSamples / name);
    const std::string after = Dciodvfy(file);
    ASSERT_NE(after.find("Image"), std::string::npos) << "dciodvfy did not run:\n" << after;
    // The icon is the only change, so every error beyond the original's is its.
    std::multiset<std::string> new_errors = Errors(after);
    for (const std::string& error : Errors(before))
      if (const auto found = new_errors.find(error); found != new_errors.end()) new_errors.erase(found);
    EXPECT_TRUE(new_errors.empty()) << "dciodvfy on the original:\n" << before << "\nwith the icon:\n" << after;
  }
}

void Check(const OFCondition& condition, const std::string& what) {
  if (condition.bad()) throw std::runtime_error(what + ": " + condition.text());
}

// A copy of a 16-bit signed monochrome file without any VOI window or LUT,
// so that the component falls back to the min-max window; with `invert`
// the stored values become max - v and the picture MONOCHROME1, which
// should look the same.
void WriteMonochromeCopy(const fs::path& source, const fs::path& target, bool invert) {
  DcmFileFormat file;
  Check(file.loadFile(source.c_str()), "load " + source.string());
  DcmDataset& data = *file.getDataset();
  for (const DcmTagKey& key : {DCM_WindowCenter, DCM_WindowWidth, DCM_WindowCenterWidthExplanation,
                               DCM_VOILUTSequence, DCM_VOILUTFunction, DCM_PixelPaddingValue})
    data.findAndDeleteElement(key, true);
  if (invert) {
    Uint16 representation = 0;
    Check(data.findAndGetUint16(DCM_PixelRepresentation, representation), "Pixel Representation");
    if (representation != 1) throw std::runtime_error("expected signed pixels");
    // OW holds words; the signed values are the same bits.
    const Uint16* stored = nullptr;
    unsigned long count = 0;
    Check(data.findAndGetUint16Array(DCM_PixelData, stored, &count), "Pixel Data");
    std::vector<Sint16> values(count);
    std::copy_n(reinterpret_cast<const Sint16*>(stored), count, values.begin());
    const Sint16 max = *std::max_element(values.begin(), values.end());
    std::vector<Sint16> inverted;
    for (const Sint16 value : values) inverted.push_back(static_cast<Sint16>(max - value));
    Check(data.putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(inverted.data()), count),
          "put Pixel Data");
    Check(data.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME1"), "Photometric Interpretation");
  }
  Check(file.saveFile(target.c_str(), EXS_LittleEndianExplicit), "save " + target.string());
}

TEST_F(ConformanceTest, Monochrome1LooksLikeTheMonochrome2Original) {
  const fs::path original = work_ / "monochrome2.dcm";
  const fs::path inverted = work_ / "monochrome1.dcm";
  WriteMonochromeCopy(kSamples / "CT_small.dcm", original, false);
  WriteMonochromeCopy(kSamples / "CT_small.dcm", inverted, true);

  DataSet mono2 = Loaded(original);
  DataSet mono1 = Loaded(inverted);
  const std::vector<std::uint8_t> expected = Dib(*mono2);
  const std::vector<std::uint8_t> actual = Dib(*mono1);
  ASSERT_EQ(expected.size(), 128u * 128 * 3);
  ASSERT_EQ(actual.size(), expected.size());

  double difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) difference += std::abs(int{expected[i]} - int{actual[i]});
  EXPECT_LT(difference / static_cast<double>(expected.size()), 2.0);
  // What is black in the original, the background among it, stays black.
  std::size_t black = 0, still_black = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] >= 16) continue;
    ++black;
    if (actual[i] < 16) ++still_black;
  }
  ASSERT_GT(black, expected.size() / 20) << "too little black to judge";
  EXPECT_GT(still_black, black * 95 / 100);
  const auto [darkest, brightest] = std::minmax_element(expected.begin(), expected.end());
  EXPECT_GT(*brightest - *darkest, 200) << "a flat picture proves nothing";
}

// A copy of the file with one stored window; an empty width removes every window.
void WriteWindowedCopy(const fs::path& source, const fs::path& target, const char* width) {
  DcmFileFormat file;
  Check(file.loadFile(source.c_str()), "load " + source.string());
  DcmDataset& data = *file.getDataset();
  for (const DcmTagKey& key : {DCM_WindowCenter, DCM_WindowWidth, DCM_VOILUTSequence})
    data.findAndDeleteElement(key, true);
  if (*width != '\0') {
    Check(data.putAndInsertString(DCM_WindowCenter, "40"), "Window Center");
    Check(data.putAndInsertString(DCM_WindowWidth, width), "Window Width");
  }
  Check(file.saveFile(target.c_str(), EXS_LittleEndianExplicit), "save " + target.string());
}

TEST_F(ConformanceTest, AWindowThatCannotBeAppliedGivesThePicturesOwnRange) {
  const fs::path plain = work_ / "plain.dcm";
  WriteWindowedCopy(kSamples / "CT_small.dcm", plain, "");
  const std::vector<std::uint8_t> own_range = Dib(*Loaded(plain));
  ASSERT_EQ(own_range.size(), 128u * 128 * 3);
  const auto [darkest, brightest] = std::minmax_element(own_range.begin(), own_range.end());
  ASSERT_GT(*brightest - *darkest, 200) << "a flat picture proves nothing";

  for (const char* width : {"0", "-100", "1e-300", "NaN", "abc", "inf"}) {
    SCOPED_TRACE(width);
    const fs::path file = work_ / "window.dcm";
    WriteWindowedCopy(kSamples / "CT_small.dcm", file, width);
    DataSet data_set = Loaded(file);
    EXPECT_EQ(Dib(*data_set), own_range);
    EXPECT_EQ(data_set->CreateIcon(170, 170, 1), kDicomOk) << data_set->ErrorDescription();
  }
  // A width that can be applied is.
  const fs::path windowed = work_ / "windowed.dcm";
  WriteWindowedCopy(kSamples / "CT_small.dcm", windowed, "400");
  EXPECT_NE(Dib(*Loaded(windowed)), own_range);
}

}  // namespace
}  // namespace qx::dicom
