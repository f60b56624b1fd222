// The component built without JPEG 2000 decoding gives no picture for
// JPEG 2000 files, so ExtractDIB must reach them through its own decoder,
// whatever the component's version.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dicomapi/component_ids.h"
#include "dicomcomponent/test_data_set.h"
#include "dicomcomponent/test_dicom_files.h"
#include "icons/picture_extraction.h"
#include "icons/picture_scaling.h"
#include "platform/com/apartment.h"
#include "platform/com/create_instance.h"
#include "platform/com/server_registration.h"
#include "platform/system/test_sysroot.h"

namespace qx {
namespace {
using test::DataSet;

namespace fs = std::filesystem;

const fs::path kSamples = QXDICOM_SAMPLES;
constexpr std::uint32_t kRows = DicomTag(0x0028, 0x0010);
constexpr std::uint32_t kColumns = DicomTag(0x0028, 0x0011);


bool Flat(const Bitmap& picture) {
  const std::uint8_t first = *picture.Pixel(0, 0);
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* line = picture.Scanline(y);
    if (std::any_of(line, line + picture.Width() * 3, [first](std::uint8_t v) { return v != first; })) return false;
  }
  return true;
}

class TwinFallbackTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com::CoInitialize(), com::S_OK);
    com::RegisterServer(QXDICOM_LIBRARY);
    com::RegisterServer(QXDICOM_NOJ2K_LIBRARY);
    temp_ = root_.path() / "temp";
    fs::create_directories(temp_);
  }
  void TearDown() override { com::CoUninitialize(); }

  static DataSet Loaded(std::string_view class_id, const fs::path& file) {
    DataSet data_set(static_cast<IDicomDataSet*>(com::CoCreateInstance(class_id)));
    EXPECT_EQ(data_set->LoadFromFile(file.c_str()), kDicomOk) << file << ": " << data_set->ErrorDescription();
    return data_set;
  }

  ExtractionContext Context(int version) {
    return {version,
            [this] {
              ++temp_asked_;
              return temp_.string() + "/";
            },
            [this](const std::string& text, TLoggType) { log_.push_back(text); }};
  }

  sys::TestSysroot root_;
  fs::path temp_;
  int temp_asked_ = 0;
  std::vector<std::string> log_;
};

TEST_F(TwinFallbackTest, Jpeg2000ComesThroughTheFallbackAtEveryVersion) {
  for (const char* name : {"JPEG2000.dcm", "MR_small_jp2klossless.dcm"}) {
    // 1004 takes the "No data from CreateDIBFast!" path, the others fall
    // back without it; 1025 also calls PrepareDIB.
    for (const int version : {1004, 1018, 1025}) {
      SCOPED_TRACE(std::string(name) + " at version " + std::to_string(version));
      temp_asked_ = 0;
      log_.clear();
      DataSet data_set = Loaded(kDicomDataSetNoJ2kClassId, kSamples / name);
      Bitmap picture;
      ASSERT_TRUE(ExtractDIB(picture, *data_set, Context(version)));
      EXPECT_EQ(picture.Width(), ReadTagValue(*data_set, kColumns));
      EXPECT_EQ(picture.Height(), ReadTagValue(*data_set, kRows));
      EXPECT_FALSE(Flat(picture));
      EXPECT_GE(temp_asked_, 1) << "the fallback was not taken";
      EXPECT_TRUE(log_.empty()) << log_.front();
      EXPECT_TRUE(fs::is_empty(temp_)) << "the fallback left a temporary file";
    }
  }
}

TEST_F(TwinFallbackTest, FallbackPictureResemblesTheFullComponents) {
  const fs::path file = kSamples / "MR_small_jp2klossless.dcm";
  DataSet twin = Loaded(kDicomDataSetNoJ2kClassId, file);
  DataSet full = Loaded(kDicomDataSetClassId, file);
  Bitmap fallback, rendered;
  ASSERT_TRUE(ExtractDIB(fallback, *twin, Context(1025)));
  EXPECT_GE(temp_asked_, 1);
  temp_asked_ = 0;
  ASSERT_TRUE(ExtractDIB(rendered, *full, Context(1025)));
  EXPECT_EQ(temp_asked_, 0) << "the full component decodes JPEG 2000 itself";
  EXPECT_TRUE(log_.empty());
  // Different intensity mappings: same size, neither flat, no pixel equality.
  EXPECT_EQ(fallback.Width(), rendered.Width());
  EXPECT_EQ(fallback.Height(), rendered.Height());
  EXPECT_FALSE(Flat(fallback));
  EXPECT_FALSE(Flat(rendered));
}

// A native image the component cannot render reaches the fallback, which
// says what it found instead of a code stream.
TEST_F(TwinFallbackTest, NativePixelDataInTheFallbackIsNoJpeg2000) {
  const fs::path file = root_.path() / "no_photometric.dcm";
  fs::copy_file(kSamples / "CT_small.dcm", file);
  ASSERT_EQ(std::system(("dcmodify -nb -ea '(0028,0004)' '" + file.string() + "'").c_str()), 0);
  DataSet data_set = Loaded(kDicomDataSetClassId, file);
  Bitmap picture;
  EXPECT_FALSE(ExtractDIB(picture, *data_set, Context(1025)));
  EXPECT_EQ(log_, std::vector<std::string>{"Error creating JPEG2000: Unknown JPEG 2000 file type"});
  EXPECT_TRUE(fs::is_empty(temp_));
}

// For a thumbnail the fallback decodes only as far as the thumbnail needs:
// the thumbnail keeps exactly its size and looks like the one scaled from
// the whole picture with the same filter.
TEST_F(TwinFallbackTest, ThumbnailsFromAReducedDecodeLookLikeTheWholePictures) {
  ExtractionContext preview = Context(1025);
  preview.smaller_serves = [](int columns, int rows, int width, int height) {
    return MakesTheSamePreview(170, columns, rows, width, height);
  };
  struct Case {
    int columns, rows, reduced_columns;
  };
  // 700 x 265 would give a thumbnail one row higher one level down.
  for (const Case& c : {Case{1500, 1100, 188}, Case{301, 1203, 301}, Case{2047, 1023, 256}, Case{700, 265, 700}}) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    const fs::path native = temp_ / "native.dcm";
    const fs::path j2k = temp_ / "j2k.dcm";
    test::WriteBodyDicom(native, c.columns, c.rows, 0, 16);  // the fallback maps all 16 bits to grey
    test::WriteJpeg2000Copy(native, j2k);
    fs::remove(native);
    DataSet data_set = Loaded(kDicomDataSetNoJ2kClassId, j2k);
    Bitmap whole, reduced;
    ASSERT_TRUE(ExtractDIB(whole, *data_set, Context(1025)));
    ASSERT_TRUE(ExtractDIB(reduced, *data_set, preview));
    EXPECT_EQ(whole.Width(), c.columns);
    EXPECT_EQ(reduced.Width(), c.reduced_columns);
    const int height = ProportionalHeight(170, c.columns, c.rows);
    ASSERT_EQ(ProportionalHeight(170, reduced.Width(), reduced.Height()), height);
    const Bitmap expected = StretchBox(whole, 170, height);
    const Bitmap actual = StretchBox(reduced, 170, height);
    double difference = 0;
    int darkest = 255, brightest = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < 170 * 3; ++x) {
        difference += std::abs(expected.Scanline(y)[x] - actual.Scanline(y)[x]);
        darkest = std::min<int>(darkest, expected.Scanline(y)[x]);
        brightest = std::max<int>(brightest, expected.Scanline(y)[x]);
      }
    }
    EXPECT_LE(difference / (170.0 * 3 * height), 3.0);
    EXPECT_GT(brightest - darkest, 80) << "a flat picture proves nothing";
    EXPECT_TRUE(log_.empty()) << log_.front();
    fs::remove(j2k);
  }
}

}  // namespace
}  // namespace qx
