/*
 * Checks picture extraction against FakeDataSet, a scripted IDicomDataSet. Its fields set the
 * answers and the one operation that fails, and it records the operations asked, buffer sizes,
 * save paths and outstanding allocations. The fixture gives each test its own temporary folder and
 * a context with a chosen component version that logs into a vector. It also builds a small JPEG
 * 2000 sample with the external opj_compress tool. Tests walk the 1004, 1018 and 1025 thresholds,
 * the fallback's success and failure paths, and concurrent fallbacks; the last loads a real sample
 * through the registered component.
 */
#include "icons/picture_extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dicomapi/component_ids.h"
#include "platform/com/apartment.h"
#include "platform/com/create_instance.h"
#include "platform/com/server_registration.h"
#include "platform/system/test_sysroot.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kRows = DicomTag(0x0028, 0x0010);
constexpr std::uint32_t kColumns = DicomTag(0x0028, 0x0011);
constexpr std::uint32_t kPixelData = DicomTag(0x7FE0, 0x0010);

// The component seam: answers from fields, records what was asked.
class FakeDataSet final : public IDicomDataSet {
 public:
  // Values by tag; TagExists looks here for every tag except Pixel Data.
  std::map<std::uint32_t, std::int32_t> tags;
  std::optional<Bytes> pixel_data;  // absent: no (7FE0,0010)
  Bytes pixel_array;
  Bytes dib;  // what CreateDIBFast writes; empty gives count 0
  std::optional<std::string> fail;  // the operation that fails, with "Boom"
  // When set, SavePixelDataToFile blocks here until the latch's count of arrivals is reached.
  std::latch* meet_in_save = nullptr;

  // Each operation asked, in order; Pixel Data tests are named apart so they can be counted and
  // failed alone.
  std::vector<std::string> calls;
  // The size given to the last CreateDIBFast call, recorded before its arguments are checked.
  std::size_t dib_buffer_size = 0;
  // Every path SavePixelDataToFile was given, recorded even when the save then fails.
  std::vector<fs::path> saved_to;
  // Buffers GetPixelArray handed out minus those given back to FreeBuffer; 0 after a test means
  // each one came back.
  int allocated = 0;

  DicomStatus LoadFromFile(const char*) override { return kDicomFail; }
  // tags.at throws std::out_of_range for a tag not in tags.
  DicomStatus GetTagValue(std::uint32_t tag, std::int32_t* value) override {
    if (Failing("GetTagValue")) return kDicomFail;
    *value = tags.at(tag);
    return kDicomOk;
  }
  DicomStatus SaveToFile(const char*, std::int32_t) override { return kDicomFail; }
  DicomStatus CompareFiles(const char*, const char*, std::int32_t) override { return kDicomFail; }
  DicomStatus GetPixelArray(std::uint8_t** pixels, std::size_t* size) override {
    if (Failing("GetPixelArray")) return kDicomFail;
    *pixels = new std::uint8_t[pixel_array.size()];
    // The copy sits in a new[] array that FreeBuffer deletes with delete[]; a scripted failure
    // returns before allocating.
    std::copy(pixel_array.begin(), pixel_array.end(), *pixels);
    *size = pixel_array.size();
    ++allocated;
    return kDicomOk;
  }
  DicomStatus CreateIcon(std::int32_t, std::int32_t, std::int32_t) override { return kDicomFail; }
  DicomStatus TagExists(std::uint32_t tag, std::int32_t flag, std::int16_t* exists) override {
    // Any flag other than 0 fails, so the code under test must pass 0.
    if (flag != 0 || Failing(tag == kPixelData ? "TagExists(PixelData)" : "TagExists")) return kDicomFail;
    *exists = tag == kPixelData ? pixel_data.has_value() : tags.count(tag);
    return kDicomOk;
  }
  DicomStatus CreateDIBFast(std::uint8_t** buffer, std::size_t buffer_size, std::uint32_t frame,
                            std::int32_t bits, std::int32_t bottom_up, std::int32_t padded,
                            std::size_t* count) override {
    if (Failing("CreateDIBFast")) return kDicomFail;
    dib_buffer_size = buffer_size;
    // Arguments other than frame 0, 24 bits and 1, 1 fail, as does a DIB larger than the buffer,
    // so a test's dib must fit the size the code allocates.
    if (*buffer == nullptr || frame != 0 || bits != 24 || bottom_up != 1 || padded != 1 ||
        dib.size() > buffer_size)
      return kDicomFail;
    // An empty dib gives count 0, which sends the code to the fallback.
    std::copy(dib.begin(), dib.end(), *buffer);
    *count = dib.size();
    return kDicomOk;
  }
  DicomStatus PrepareDIB(std::int32_t options) override {
    return Failing("PrepareDIB") || options != 0 ? kDicomFail : kDicomOk;
  }
  DicomStatus SavePixelDataToFile(const char* path, std::int32_t options) override {
    saved_to.emplace_back(path);
    // Waiting before writing holds both concurrent fallbacks inside their saves at once, each with
    // its temporary file already created.
    if (meet_in_save != nullptr) meet_in_save->arrive_and_wait();
    if (Failing("SavePixelDataToFile") || options != 0) return kDicomFail;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pixel_data->data()), static_cast<std::streamsize>(pixel_data->size()));
    return out ? kDicomOk : kDicomFail;
  }
  void FreeBuffer(std::uint8_t* buffer) override {
    // A null pointer leaves the count alone, as a failed GetPixelArray hands out nothing.
    if (buffer != nullptr) --allocated;
    delete[] buffer;
  }
  const char* ErrorDescription() override { return "Boom"; }
  void Release() override {}

 private:
  bool Failing(const std::string& operation) {
    calls.push_back(operation);
    // A disengaged fail equals no name, so nothing fails.
    return fail == operation;
  }
};

// Rows joined at Width x 3 bytes each, leaving out any row padding; a 24-bit picture is assumed.
Bytes PixelsOf(const Bitmap& picture) {
  Bytes all;
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* line = picture.Scanline(y);
    all.insert(all.end(), line, line + picture.Width() * 3);
  }
  return all;
}

bool Called(const FakeDataSet& ds, const std::string& operation) {
  return std::find(ds.calls.begin(), ds.calls.end(), operation) != ds.calls.end();
}

class PictureExtractionTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("extraction_test_" + std::to_string(std::random_device{}()));
    temp_ = dir_ / "temp";
    fs::create_directories(temp_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // smaller_serves stays unset, so the fallback decodes at full size; the trailing slash on the
  // folder is accepted by fs::path's / operator.
  ExtractionContext Context(int version) {
    return {version, [this] { return temp_.string() + "/"; },
            [this](const std::string& text, TLoggType level) { log_.emplace_back(text, level); }};
  }

  FakeDataSet DataSet(int columns, int rows) {
    FakeDataSet ds;
    ds.tags = {{kColumns, columns}, {kRows, rows}};
    return ds;
  }

  // A 3 x 2 grey picture, lossless: 10 20 30 / 40 50 60.
  Bytes Jpeg2000() {
    // A binary PGM: header, then one byte per sample, top row first.
    const fs::path pgm = dir_ / "grey.pgm";
    {
      std::ofstream out(pgm, std::ios::binary);
      out << "P5\n3 2\n255\n";
      for (char sample : {10, 20, 30, 40, 50, 60}) out.put(sample);
    }
    const fs::path j2k = dir_ / "grey.j2k";
    // The tool must be on PATH. The check is only an EXPECT, so the test goes on with whatever the
    // output file holds.
    const std::string command =
        "opj_compress -n 1 -i '" + pgm.string() + "' -o '" + j2k.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "opj_compress must be in PATH";
    std::ifstream in(j2k, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The fallback must leave no temporary file behind.
  bool TempIsEmpty() const { return fs::is_empty(temp_); }

  fs::path dir_, temp_;
  std::vector<std::pair<std::string, TLoggType>> log_;
};

TEST_F(PictureExtractionTest, ReadTagValueIsZeroForAnAbsentTag) {
  FakeDataSet ds = DataSet(7, 5);
  EXPECT_EQ(ReadTagValue(ds, kColumns), 7);
  // Clearing the record isolates the absent-tag lookup from the first one.
  ds.calls.clear();
  EXPECT_EQ(ReadTagValue(ds, DicomTag(0x0010, 0x0010)), 0);
  EXPECT_FALSE(Called(ds, "GetTagValue"));
  ds.fail = "GetTagValue";
  EXPECT_THROW(ReadTagValue(ds, kRows), DicomComponentError);
}

TEST_F(PictureExtractionTest, OldComponentCopiesThePixelArrayRowByRow) {
  FakeDataSet ds = DataSet(2, 2);
  // Thirteen bytes for 2 x 2 x 3 = 12: the trailing 99 must be ignored.
  ds.pixel_array = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 99};
  Bitmap picture;
  // 1000 is below 1004, so the pixel-array route is taken.
  EXPECT_TRUE(ExtractDIB(picture, ds, Context(1000)));
  EXPECT_EQ(picture.Width(), 2);
  EXPECT_EQ(picture.Height(), 2);
  EXPECT_EQ(PixelsOf(picture), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_FALSE(Called(ds, "CreateDIBFast"));
  EXPECT_EQ(ds.allocated, 0);
}

TEST_F(PictureExtractionTest, OldComponentErrorsReachTheCallerAndKeepThePicture) {
  Bitmap picture;
  picture.SetSize(1, 1, PixelFormat::Bgr24);
  picture.Pixel(0, 0)[0] = 42;

  FakeDataSet short_array = DataSet(2, 2);
  // Eleven bytes, one short of 12, make CopyPixelArray throw; allocated 0 then shows the buffer
  // was freed on that path too.
  short_array.pixel_array.assign(11, 1);
  EXPECT_THROW(ExtractDIB(picture, short_array, Context(1003)), std::runtime_error);
  EXPECT_EQ(short_array.allocated, 0);

  FakeDataSet failing = DataSet(2, 2);
  failing.fail = "GetPixelArray";
  try {
    ExtractDIB(picture, failing, Context(1000));
    FAIL() << "no error";
  } catch (const DicomComponentError& error) {
    EXPECT_STREQ(error.what(), "Boom");
  }
  // Neither failure touched the 1 x 1 picture set up above.
  EXPECT_EQ(picture.Width(), 1);
  EXPECT_EQ(picture.Pixel(0, 0)[0], 42);
}

TEST_F(PictureExtractionTest, DibIsFlippedIntoThePictureOnEveryNewVersion) {
  // Two columns: 6 bytes a row padded to 8; the bottom row comes first.
  const Bytes dib = {7, 8, 9, 10, 11, 12, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0};
  // Versions on both sides of 1018 and 1025; PrepareDIB is expected only from 1025.
  for (int version : {1004, 1018, 1024, 1025, 1100}) {
    SCOPED_TRACE(version);
    FakeDataSet ds = DataSet(2, 2);
    ds.dib = dib;
    Bitmap picture;
    EXPECT_TRUE(ExtractDIB(picture, ds, Context(version)));
    EXPECT_EQ(PixelsOf(picture), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(Called(ds, "PrepareDIB"), version >= 1025);
    EXPECT_FALSE(Called(ds, "GetPixelArray"));
    EXPECT_TRUE(log_.empty());
  }
}

TEST_F(PictureExtractionTest, DibBufferRowsArePaddedToFourBytes) {
  // Columns paired with expected bytes per row: 3 per column rounded up to a multiple of 4.
  const std::vector<std::pair<int, std::size_t>> strides = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}};
  for (const auto& [columns, stride] : strides) {
    SCOPED_TRACE(columns);
    FakeDataSet ds = DataSet(columns, 3);
    // The extraction's result is not checked; only the buffer size the code allocated is compared.
    ds.dib.assign(stride * 3, 0);
    Bitmap picture;
    ExtractDIB(picture, ds, Context(1025));
    EXPECT_EQ(ds.dib_buffer_size, stride * 3);
  }
  FakeDataSet no_size;  // neither Rows nor Columns
  Bitmap picture;
  ExtractDIB(picture, no_size, Context(1025));
  // Absent tags read as 0, so the buffer is 0 bytes.
  EXPECT_EQ(no_size.dib_buffer_size, 0u);
}

TEST_F(PictureExtractionTest, NoDibAndNoPixelDataIsFalseWithoutAMessage) {
  for (int version : {1004, 1017, 1018, 1025}) {
    // Each way the DIB route can end empty: no data, PrepareDIB failing (called only from 1025),
    // or CreateDIBFast failing.
    for (const std::string fail : {"", "PrepareDIB", "CreateDIBFast"}) {
      SCOPED_TRACE(std::to_string(version) + " " + fail);
      FakeDataSet ds = DataSet(3, 2);
      if (!fail.empty()) ds.fail = fail;
      Bitmap picture;
      EXPECT_FALSE(ExtractDIB(picture, ds, Context(version)));
      // Pixel Data was looked for, but with none present nothing was saved or logged.
      EXPECT_TRUE(Called(ds, "TagExists(PixelData)"));
      EXPECT_TRUE(ds.saved_to.empty());
      EXPECT_TRUE(log_.empty());
    }
  }
}

TEST_F(PictureExtractionTest, NoDibFallsBackToJpeg2000PixelData) {
  const Bytes j2k = Jpeg2000();
  for (int version : {1004, 1017, 1018, 1025}) {
    for (const std::string fail : {"", "PrepareDIB", "CreateDIBFast"}) {
      // Below 1025 PrepareDIB is never called, so that case would repeat the plain one.
      if (fail == "PrepareDIB" && version < 1025) continue;
      SCOPED_TRACE(std::to_string(version) + " " + fail);
      FakeDataSet ds = DataSet(3, 2);
      ds.pixel_data = j2k;
      if (!fail.empty()) ds.fail = fail;
      Bitmap picture;
      EXPECT_TRUE(ExtractDIB(picture, ds, Context(version)));
      // Each grey sample fills all three channels of its pixel.
      EXPECT_EQ(PixelsOf(picture), (Bytes{10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40, 50, 50, 50, 60, 60, 60}));
      EXPECT_TRUE(log_.empty());
      EXPECT_TRUE(TempIsEmpty());
    }
  }
}

TEST_F(PictureExtractionTest, DecodedImageIsDrawnUnscaledAtTopLeft) {
  const Bytes j2k = Jpeg2000();
  struct Case {
    int columns, rows;
    Bytes expected;
  };
  // 4 x 3 exceeds the 3 x 2 image, so the extra column and row stay 0; 2 x 1 crops it; 0 x 2 gives
  // a picture with no bytes.
  const std::vector<Case> cases = {
      {4, 3, {10, 10, 10, 20, 20, 20, 30, 30, 30, 0, 0, 0,
              40, 40, 40, 50, 50, 50, 60, 60, 60, 0, 0, 0,
              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {2, 1, {10, 10, 10, 20, 20, 20}},
      {0, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    FakeDataSet ds = DataSet(c.columns, c.rows);
    ds.pixel_data = j2k;
    Bitmap picture;
    // Called directly; with no reduction the picture is exactly columns x rows.
    EXPECT_TRUE(CreateJPEG2000(ds, picture, c.columns, c.rows, Context(1025)));
    EXPECT_EQ(picture.Width(), c.columns);
    EXPECT_EQ(picture.Height(), c.rows);
    EXPECT_EQ(PixelsOf(picture), c.expected);
  }
}

TEST_F(PictureExtractionTest, FallbackFailuresAreLoggedAndFalse) {
  struct Case {
    std::string name;
    std::optional<std::string> fail;
    Bytes pixel_data;
    bool temp_folder_exists;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not JPEG 2000", {}, {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, true,
       "Error creating JPEG2000: Unknown JPEG 2000 file type"},
      {"cut-off code stream", {}, {0xFF, 0x4F, 0xFF, 0x51, 0, 0}, true,
       "Error creating JPEG2000: JPEG 2000 image decoding failed"},
      {"component cannot save", "SavePixelDataToFile", {}, true, "Error creating JPEG2000: Boom"},
      {"no temporary folder", {}, {}, false, "Error creating JPEG2000: Cannot create "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // Without the folder, TemporaryFile's exclusive open fails with an errno other than EEXIST.
    if (!c.temp_folder_exists) fs::remove_all(temp_);
    FakeDataSet ds = DataSet(2, 2);
    ds.pixel_data = c.pixel_data;
    ds.fail = c.fail;
    Bitmap picture;
    // At 1018 an empty DIB goes straight to the fallback.
    EXPECT_FALSE(ExtractDIB(picture, ds, Context(1018)));
    ASSERT_EQ(log_.size(), 1u);
    // Only the start is compared, since some messages go on with a path or system error text.
    EXPECT_EQ(log_[0].first.substr(0, c.message.size()), c.message);
    EXPECT_EQ(log_[0].second, ltError);
    if (c.temp_folder_exists) {
      EXPECT_TRUE(TempIsEmpty());
    }
  }
}

TEST_F(PictureExtractionTest, PixelDataTestErrorIsNotCaught) {
  // At 1004 the fallback is reached through the NoDibDataError handler, so Pixel Data is tested
  // once.
  for (int version : {1004, 1018}) {
    SCOPED_TRACE(version);
    FakeDataSet ds = DataSet(2, 2);
    ds.fail = "TagExists(PixelData)";
    Bitmap picture;
    EXPECT_THROW(ExtractDIB(picture, ds, Context(version)), DicomComponentError);
    EXPECT_TRUE(log_.empty());
    // From 1018 the fallback is tried inside the guard too, so its error is
    // caught once and met again on the second try.
    EXPECT_EQ(std::count(ds.calls.begin(), ds.calls.end(), "TagExists(PixelData)"), version >= 1018 ? 2 : 1);
  }
}

TEST_F(PictureExtractionTest, ConcurrentFallbacksUseTheirOwnTemporaryFiles) {
  const Bytes j2k = Jpeg2000();
  // Two arrivals: each save blocks until the other thread has also reached its save.
  std::latch both_saving(2);
  FakeDataSet first = DataSet(3, 2), second = DataSet(3, 2);
  for (FakeDataSet* ds : {&first, &second}) {
    ds->pixel_data = j2k;
    ds->meet_in_save = &both_saving;
  }
  Bitmap first_picture, second_picture;
  bool first_result = false, second_result = false;
  const ExtractionContext context = Context(1025);
  {
    // Both jthreads join as the block ends, before the results are read.
    std::jthread a([&] { first_result = CreateJPEG2000(first, first_picture, 3, 2, context); });
    std::jthread b([&] { second_result = CreateJPEG2000(second, second_picture, 3, 2, context); });
  }
  EXPECT_TRUE(first_result);
  EXPECT_TRUE(second_result);
  EXPECT_EQ(PixelsOf(first_picture), PixelsOf(second_picture));
  ASSERT_EQ(first.saved_to.size(), 1u);
  ASSERT_EQ(second.saved_to.size(), 1u);
  // Different paths show each call created its own file.
  EXPECT_NE(first.saved_to[0], second.saved_to[0]);
  for (const fs::path& path : {first.saved_to[0], second.saved_to[0]}) {
    EXPECT_EQ(path.parent_path(), temp_);
    EXPECT_TRUE(path.filename().string().starts_with("QX_DcmDataSet"));
    EXPECT_EQ(path.extension(), ".dcm");
  }
  EXPECT_TRUE(TempIsEmpty());
}

TEST(PictureExtractionComponentTest, RealComponentGivesTheImage) {
  sys::TestSysroot root;
  ASSERT_EQ(com::CoInitialize(), com::S_OK);
  com::RegisterServer(QXDICOM_LIBRARY);
  auto* ds = static_cast<IDicomDataSet*>(com::CoCreateInstance(kDicomDataSetClassId));
  const std::string file = std::string(QXDICOM_SAMPLES) + "/CT_small.dcm";
  ASSERT_EQ(ds->LoadFromFile(file.c_str()), kDicomOk) << ds->ErrorDescription();
  std::vector<std::string> log;
  const ExtractionContext context{1025, [] { return fs::temp_directory_path().string(); },
                                  [&log](const std::string& text, TLoggType) { log.push_back(text); }};
  Bitmap picture;
  // Version 1025 takes the DIB route with PrepareDIB.
  const bool extracted = ExtractDIB(picture, *ds, context);
  ds->Release();
  com::CoUninitialize();
  EXPECT_TRUE(extracted);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(picture.Width(), 128);
  EXPECT_EQ(picture.Height(), 128);
  const Bytes pixels = PixelsOf(picture);
  // Max above min shows the picture is not one flat value.
  EXPECT_GT(*std::max_element(pixels.begin(), pixels.end()), *std::min_element(pixels.begin(), pixels.end()));
}

}  // namespace
}  // namespace qx
