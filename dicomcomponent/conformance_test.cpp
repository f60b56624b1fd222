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

#include "dicomapi/component_ids.h"
#include "dicomapi/dicom_dataset.h"
#include "dicomcomponent/picture.h"
#include "dicomcomponent/test_data_set.h"
#include "dicomcomponent/test_dicom_files.h"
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

// The icon's 8-bit grey samples as DCMTK reads them from the saved file.
std::vector<Uint8> IconSamples(const fs::path& file, Uint16& columns, Uint16& rows) {
  DcmFileFormat format;
  Check(format.loadFile(file.c_str()), "load " + file.string());
  DcmItem* icon = nullptr;
  Check(format.getDataset()->findAndGetSequenceItem(DCM_IconImageSequence, icon, 0), "icon");
  Check(icon->findAndGetUint16(DCM_Columns, columns), "icon columns");
  Check(icon->findAndGetUint16(DCM_Rows, rows), "icon rows");
  const Uint8* samples = nullptr;
  unsigned long count = 0;
  Check(icon->findAndGetUint8Array(DCM_PixelData, samples, &count), "icon pixels");
  return {samples, samples + count};
}

// JPEG 2000 is decoded for an icon only down to the resolution level the
// icon needs; the icon must look like one scaled from the whole picture.
// The native original, the same pixels, is what the whole picture gives.
TEST_F(ConformanceTest, Jpeg2000IconsFromAReducedDecodeLookLikeTheWholePictures) {
  struct Case {
    int columns, rows;
    double window_width;  // 0: none, min-max
  };
  for (const Case& c : {Case{1500, 1100, 500}, Case{1100, 1500, 3000}, Case{1203, 301, 400}, Case{900, 700, 0}}) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows) + ", window " +
                 std::to_string(c.window_width));
    const fs::path native = work_ / "native.dcm";
    const fs::path j2k = work_ / "j2k.dcm";
    test::WriteBodyDicom(native, c.columns, c.rows, c.window_width);
    test::WriteJpeg2000Copy(native, j2k);
    const auto height = static_cast<std::int32_t>(std::lround(170.0 * c.rows / c.columns));
    std::vector<Uint8> icons[2];
    for (int i = 0; i < 2; ++i) {
      const fs::path& file = i == 0 ? native : j2k;
      DataSet data_set = Loaded(file);
      ASSERT_EQ(data_set->CreateIcon(170, height, 1), kDicomOk) << data_set->ErrorDescription();
      ASSERT_EQ(data_set->SaveToFile(file.c_str(), 0), kDicomOk) << data_set->ErrorDescription();
      Uint16 columns = 0, rows = 0;
      icons[i] = IconSamples(file, columns, rows);
      EXPECT_EQ(columns, 170);
      EXPECT_EQ(rows, height);
    }
    ASSERT_EQ(icons[0].size(), icons[1].size());
    double difference = 0;
    for (std::size_t i = 0; i < icons[0].size(); ++i) difference += std::abs(int{icons[0][i]} - int{icons[1][i]});
    EXPECT_LE(difference / static_cast<double>(icons[0].size()), 3.0);
    const auto [darkest, brightest] = std::minmax_element(icons[0].begin(), icons[0].end());
    EXPECT_GT(*brightest - *darkest, 100) << "a flat icon proves nothing";
  }
}

// How far the decoding goes: the lowest level still as large as needed,
// and the whole picture for a min-max window or overlays.
TEST_F(ConformanceTest, Jpeg2000IsDecodedOnlyAsFarAsNeeded) {
  struct Case {
    int columns, rows;
    double window_width;
    NeededSize needed;
    std::size_t decoded_columns, decoded_rows;
  };
  const Case cases[] = {
      {1500, 1100, 400, {170, 125}, 188, 138},  // 3 halvings; a 4th would be 94 wide
      {1500, 1100, 400, {188, 138}, 188, 138},  // exactly as large is large enough
      {1500, 1100, 400, {189, 100}, 375, 275},
      {1203, 301, 400, {170, 43}, 301, 76},     // the height decides
      {1500, 1100, 400, {}, 1500, 1100},        // nothing said: the whole picture
      {1500, 1100, 0, {170, 125}, 1500, 1100},  // min-max
  };
  const auto j2k_file = [this](int columns, int rows, double window_width) {
    const std::string name = std::to_string(columns) + "x" + std::to_string(rows) + "w" + std::to_string(window_width);
    const fs::path j2k = work_ / (name + ".j2k.dcm");
    if (!fs::exists(j2k)) {
      test::WriteBodyDicom(work_ / (name + ".dcm"), columns, rows, window_width);
      test::WriteJpeg2000Copy(work_ / (name + ".dcm"), j2k);
    }
    return j2k;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows) + " for " +
                 std::to_string(c.needed.width) + " x " + std::to_string(c.needed.height));
    DcmFileFormat file;
    Check(file.loadFile(j2k_file(c.columns, c.rows, c.window_width).c_str()), "load");
    const std::optional<Picture> picture = Picture::Render(*file.getDataset(), 0, c.needed);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), c.decoded_columns);
    EXPECT_EQ(picture->height(), c.decoded_rows);
  }
  // Overlays are drawn where the whole picture has them.
  DcmFileFormat file;
  Check(file.loadFile(j2k_file(1500, 1100, 400).c_str()), "load");
  DcmDataset& data = *file.getDataset();
  const std::vector<Uint16> bits(1500 * 1100 / 16, 0x00FF);
  Check(data.putAndInsertUint16(DcmTagKey(0x6000, 0x0010), 1100), "overlay rows");
  Check(data.putAndInsertUint16(DcmTagKey(0x6000, 0x0011), 1500), "overlay columns");
  Check(data.putAndInsertString(DcmTagKey(0x6000, 0x0040), "G"), "overlay type");
  Check(data.putAndInsertString(DcmTagKey(0x6000, 0x0050), "1\\1"), "overlay origin");
  Check(data.putAndInsertUint16(DcmTagKey(0x6000, 0x0100), 1), "overlay bits");
  Check(data.putAndInsertUint16(DcmTagKey(0x6000, 0x0102), 0), "overlay bit position");
  Check(data.putAndInsertUint16Array(DcmTagKey(0x6000, 0x3000), bits.data(), bits.size()), "overlay data");
  const std::optional<Picture> picture = Picture::Render(data, 0, {170, 125});
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 1500u);
}

// The pixel interface hands over the whole picture, decoded in full.
TEST_F(ConformanceTest, Jpeg2000DibsStayFullSize) {
  const fs::path native = work_ / "native.dcm";
  const fs::path j2k = work_ / "j2k.dcm";
  test::WriteBodyDicom(native, 700, 500, 400);
  test::WriteJpeg2000Copy(native, j2k);
  const std::vector<std::uint8_t> whole = Dib(*Loaded(native));
  ASSERT_EQ(whole.size(), 700u * 3 * 500);
  EXPECT_TRUE(Dib(*Loaded(j2k)) == whole);
}

}  // namespace
}  // namespace qx::dicom
