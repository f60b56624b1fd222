// The component as the service meets it: registered, created by class id
// through the COM stand-in, and driven through IDicomDataSet. Pictures are
// checked against dcmj2pnm, saved files against pydicom.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dicomapi/component_ids.h"
#include "dicomapi/dicom_dataset.h"
#include "dicomcomponent/test_data_set.h"
#include "platform/com/apartment.h"
#include "platform/com/create_instance.h"
#include "platform/com/server_registration.h"
#include "platform/com/test_registry.h"
#include "platform/resources/resources.h"
#include "platform/system/test_sysroot.h"

namespace qx::dicom {
namespace {
using test::DataSet;
using test::Dib;

namespace fs = std::filesystem;

// The full component's library, and below it the twin built without JPEG 2000 decoding; both paths
// come from the build, as does the samples folder.
const std::string kLibrary = QXDICOM_LIBRARY;
const std::string kNoJ2kLibrary = QXDICOM_NOJ2K_LIBRARY;
const fs::path kSamples = QXDICOM_SAMPLES;
constexpr std::uint32_t kRows = DicomTag(0x0028, 0x0010);
constexpr std::uint32_t kColumns = DicomTag(0x0028, 0x0011);
// Tags are packed as group in the high 16 bits and element in the low ones, the form GetTagValue
// and TagExists take.
constexpr std::uint32_t kPixelData = DicomTag(0x7FE0, 0x0010);
constexpr std::uint32_t kIconImageSequence = DicomTag(0x0088, 0x0200);


// Reads the whole file as bytes; a missing file yields an empty vector rather than an error.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary, so the file is closed and flushed at the end of this statement.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Returns the raw std::system status, which is 0 only when the shell ran and the command exited
// with 0.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// The pixel array of a BMP file: what follows the offset stored at byte 10.
std::vector<std::uint8_t> BmpPixels(const fs::path& path) {
  const std::vector<std::uint8_t> file = ReadBytes(path);
  // Shorter than the 14-byte file header: there is no offset to read, so nothing is returned.
  if (file.size() < 14) return {};
  // The offset is stored little-endian in bytes 10 to 13; bytes 36, 0, 0, 0 give offset 36, and
  // everything from there to the end is taken as pixels.
  const std::size_t offset = file[10] | file[11] << 8 | file[12] << 16 | file[13] << 24;
  return {file.begin() + static_cast<std::ptrdiff_t>(offset), file.end()};
}

// Over the pixels of two padded 24-bit pixel arrays; padding is left out,
// as BMP writers fill it with whatever they like.
double MeanAbsoluteDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                              std::size_t columns) {
  const std::size_t row = columns * 3;
  // Rows are padded to a multiple of 4 bytes: 3 columns make 9 bytes a row and a stride of 12.
  const std::size_t stride = (row + 3) / 4 * 4;
  double sum = 0;
  std::size_t count = 0;
  // Only whole strides of a are visited, and in each only its first row bytes count, so the
  // padding never adds to the sum; b must be at least as long as a, which callers check first.
  for (std::size_t start = 0; start + stride <= a.size(); start += stride) {
    for (std::size_t i = start; i < start + row; ++i, ++count) sum += std::abs(int{a[i]} - int{b[i]});
  }
  // Two empty arrays give 0, not a division by zero.
  return count == 0 ? 0 : sum / static_cast<double>(count);
}

// Every case runs twice: in this process, and through the proxy in a
// surrogate, where the service meets the component.
class DicomComponentTest : public ::testing::TestWithParam<com::ClassContext> {
 protected:
  void SetUp() override {
    // Create and Loaded are static, so the parameter is copied into a static member they can read.
    context_ = GetParam();
    ASSERT_EQ(com::CoInitialize(), com::S_OK);
    // Registration runs before every case, so a case that unregisters the library does not affect
    // the next.
    com::RegisterServer(kLibrary);
    fs::create_directories(work_);
  }
  void TearDown() override { com::CoUninitialize(); }

  static DataSet Create() {
    // The class id is the full component's; the context decides whether it is made in this process
    // or in a surrogate.
    return DataSet(static_cast<IDicomDataSet*>(com::CoCreateInstance(kDicomDataSetClassId, context_)));
  }

  static DataSet Loaded(const fs::path& file) {
    DataSet data_set = Create();
    // A failed load is reported but the data set is still handed back, so the case goes on and
    // shows the later failures too.
    EXPECT_EQ(data_set->LoadFromFile(file.c_str()), kDicomOk) << file << ": " << data_set->ErrorDescription();
    return data_set;
  }


  // Static so that the static helpers see it; inline lets it be defined in the class.
  static inline com::ClassContext context_ = com::ClassContext::kInProcess;
  sys::TestSysroot root_;
  fs::path work_ = root_.path() / "work";
};

std::string ContextName(const ::testing::TestParamInfo<com::ClassContext>& info) {
  // Every context other than in-process is named after the surrogate, since kAny is the only other
  // one instantiated.
  return info.param == com::ClassContext::kInProcess ? "InProcess" : "InSurrogate";
}

TEST_P(DicomComponentTest, RegistrationNamesTheLibraryAndIsRemovedAgain) {
  const std::string absolute = fs::absolute(kLibrary).string();
  // The key whose unnamed value must be the library's absolute path, as the class's in-process
  // server.
  const std::string class_key = "CLSID\\" + std::string(kDicomDataSetClassId) + "\\InprocServer32";
  EXPECT_EQ(com::test::ReadClassesText(class_key), absolute);
  EXPECT_EQ(com::test::ReadClassesText(std::string(kDicomComponentTypeLibKey)), absolute);

  // After unregistering, both the class key and the type library key must be gone, not merely
  // emptied.
  com::UnregisterServer(kLibrary);
  EXPECT_EQ(com::test::ReadClassesText(class_key), std::nullopt);
  EXPECT_EQ(com::test::ReadClassesText(std::string(kDicomComponentTypeLibKey)), std::nullopt);
}

TEST(DicomComponentVersion, LibrariesCarryTheirFileVersions) {
  // Each library is read for its version resource and compared with the file version the build
  // gives it.
  for (const auto& [library, version] : {std::pair{kLibrary, "1.0.2.5"}, std::pair{kNoJ2kLibrary, "1.0.1.8"}}) {
    SCOPED_TRACE(library);
    const std::optional<res::Resources> resources = res::ReadResources(library);
    ASSERT_TRUE(resources && resources->version);
    // at() throws if the string table or the entry is missing, which fails the case rather than
    // passing it.
    EXPECT_EQ(resources->version->stringTables.at("040904E4").at("FileVersion"), version);
  }
}

TEST_P(DicomComponentTest, CreatesOnlyItsOwnClass) {
  // The library is opened directly, not through registration, to call its creation export with a
  // class id of its own choice.
  void* library = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  const auto create = reinterpret_cast<QxCreateInstanceFunction>(::dlsym(library, "QxCreateInstance"));
  ASSERT_NE(create, nullptr);
  // out first points at itself, so an export that fails without clearing it would leave it
  // non-null and be caught below.
  IDicomDataSet* out = reinterpret_cast<IDicomDataSet*>(&out);
  // A class id that is not the library's must get a negative result and a null instance.
  EXPECT_LT(create("{00000000-1111-2222-3333-444444444444}", &out), 0);
  EXPECT_EQ(out, nullptr);
  ::dlclose(library);
}

TEST_P(DicomComponentTest, ReadsIntegerAttributesAndTellsWhatExists) {
  std::int32_t value = 0;
  DataSet empty = Create();
  // Before any load every accessor fails with the text Loaded() gives when no load has been tried.
  EXPECT_EQ(empty->GetTagValue(kRows, &value), kDicomFail);
  EXPECT_STREQ(empty->ErrorDescription(), "No DICOM file is loaded");
  std::int16_t nothing_loaded = 1;
  // TagExists answers OK with 0 before a load: an empty data set holds nothing, which is not an
  // error.
  EXPECT_EQ(empty->TagExists(kRows, 0, &nothing_loaded), kDicomOk);
  EXPECT_EQ(nothing_loaded, 0);

  DataSet ct = Loaded(kSamples / "CT_small.dcm");
  EXPECT_EQ(ct->GetTagValue(kRows, &value), kDicomOk);
  EXPECT_EQ(value, 128);
  EXPECT_EQ(ct->GetTagValue(kColumns, &value), kDicomOk);
  EXPECT_EQ(value, 128);
  EXPECT_EQ(ct->GetTagValue(DicomTag(0x0028, 0x0100), &value), kDicomOk);  // Bits Allocated
  EXPECT_EQ(value, 16);

  // An absent attribute and one whose value representation holds no integer fail with different
  // descriptions, both naming the tag.
  EXPECT_EQ(ct->GetTagValue(DicomTag(0x0028, 0x0008), &value), kDicomFail);  // absent Number of Frames
  EXPECT_STREQ(ct->ErrorDescription(), "Attribute (0028,0008) is missing");
  EXPECT_EQ(ct->GetTagValue(DicomTag(0x0010, 0x0010), &value), kDicomFail);  // Patient's Name
  EXPECT_STREQ(ct->ErrorDescription(), "Attribute (0010,0010) is not an integer but PN");

  DataSet jpeg = Loaded(kSamples / "JPEG-lossy.dcm");
  // An IS string is converted to an integer, so text-coded numbers are read too.
  EXPECT_EQ(jpeg->GetTagValue(DicomTag(0x0028, 0x0008), &value), kDicomOk);  // IS
  EXPECT_EQ(value, 1);
  // A successful call clears the previous error, so the description is empty again.
  EXPECT_STREQ(jpeg->ErrorDescription(), "");

  struct Case {
    std::uint32_t tag;
    std::int32_t flag;
    std::int16_t exists;
  };
  // Flag 0 asks whether any attribute with the tag is present, flag -1 whether it is present as a
  // sequence.
  const Case cases[] = {
      {kRows, 0, 1},
      {kPixelData, 0, 1},
      {DicomTag(0x0028, 0x0008), 0, 0},
      {DicomTag(0x0010, 0x1002), -1, 1},  // Other Patient IDs Sequence
      {kIconImageSequence, -1, 0},
      {kRows, -1, 0},  // present, but no sequence
  };
  for (const Case& c : cases) {
    // Starts at a value neither answer can be, so a call that never writes the result is caught.
    std::int16_t exists = -7;
    EXPECT_EQ(ct->TagExists(c.tag, c.flag, &exists), kDicomOk) << std::hex << c.tag;
    EXPECT_EQ(exists, c.exists) << std::hex << c.tag << " flag " << std::dec << c.flag;
  }
  std::int16_t exists = 0;
  // Any flag other than 0 and -1 is refused rather than treated as one of them.
  EXPECT_EQ(ct->TagExists(kRows, 3, &exists), kDicomFail);
}

TEST_P(DicomComponentTest, PictureMatchesDcmj2pnm) {
  struct Case {
    const char* file;
    // Without a window option dcmj2pnm applies no VOI transform, so each case names the one the
    // component chooses for that file.
    const char* window;  // dcmj2pnm applies none unless told
  };
  const Case cases[] = {
      {"CT_small.dcm", "+Wm"},              // monochrome, rescaled, no window in the file
      {"MR_small_RLE.dcm", "+Wi 1"},        // RLE, the file's window
      {"SC_rgb_small_odd.dcm", ""},         // colour, rows need padding
      {"SC_rgb_jpeg_dcmtk.dcm", ""},        // JPEG baseline, YBR colour
      {"JPEG-lossy.dcm", "+Wm"},            // 12-bit JPEG extended
      {"SC_rgb_rle_2frame.dcm", ""},        // multi-frame: the first frame
      {"SC_ybr_full_422_uncompressed.dcm", ""},  // 4:2:2, two values a pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path bmp = work_ / (std::string(c.file) + ".bmp");
    // dcmj2pnm writes a 24-bit BMP whose pixel array, bottom-up with rows padded to 4 bytes, has
    // the same layout as the component's DIB.
    ASSERT_EQ(Shell("dcmj2pnm " + std::string(c.window) + " --write-24-bit-bmp '" + (kSamples / c.file).string() +
                    "' '" + bmp.string() + "'"),
              0);
    const std::vector<std::uint8_t> expected = BmpPixels(bmp);

    DataSet data_set = Loaded(kSamples / c.file);
    std::int32_t rows = 0, columns = 0;
    ASSERT_EQ(data_set->GetTagValue(kRows, &rows), kDicomOk);
    ASSERT_EQ(data_set->GetTagValue(kColumns, &columns), kDicomOk);
    const std::vector<std::uint8_t> dib = Dib(*data_set);
    // The DIB is padded rows times rows: 128 columns give a stride of 384 bytes, and 128 rows make
    // 49152.
    ASSERT_EQ(dib.size(), static_cast<std::size_t>((columns * 3 + 3) / 4 * 4 * rows));
    ASSERT_EQ(dib.size(), expected.size());
    // Below one grey level on average: the comparison allows rounding differences but not another
    // window or colour conversion.
    EXPECT_LT(MeanAbsoluteDifference(dib, expected, columns), 1.0);
  }
}

TEST_P(DicomComponentTest, PixelArrayIsTheDibTopDownWithoutPadding) {
  // Three pixels of 3 bytes give 9 bytes a row, padded to 12 in the DIB.
  DataSet data_set = Loaded(kSamples / "SC_rgb_small_odd.dcm");  // 3 x 3: 9 bytes a row, 12 padded
  const std::vector<std::uint8_t> dib = Dib(*data_set);
  std::uint8_t* pixels = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(data_set->GetPixelArray(&pixels, &size), kDicomOk) << data_set->ErrorDescription();
  ASSERT_EQ(size, 27u);
  std::vector<std::uint8_t> flipped;
  // Reading the DIB rows from the last to the first and dropping 3 padding bytes of each gives the
  // top-down unpadded array GetPixelArray must return.
  for (int row = 2; row >= 0; --row) flipped.insert(flipped.end(), dib.begin() + row * 12, dib.begin() + row * 12 + 9);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + size), flipped);
  // The buffer was allocated by the component, so it goes back through FreeBuffer and not the
  // caller's own delete.
  data_set->FreeBuffer(pixels);
}

TEST_P(DicomComponentTest, DibGoesIntoTheCallersBufferWhenItIsLargeEnough) {
  DataSet data_set = Loaded(kSamples / "CT_small.dcm");
  const std::vector<std::uint8_t> expected = Dib(*data_set);
  // Filled with a byte the picture is unlikely to hold everywhere, so bytes the call leaves
  // unwritten would show.
  std::vector<std::uint8_t> mine(expected.size(), 0xEE);
  std::uint8_t* buffer = mine.data();
  std::size_t count = 0;
  ASSERT_EQ(data_set->CreateDIBFast(&buffer, mine.size(), 0, 24, 1, 1, &count), kDicomOk);
  // A caller's buffer that is large enough is written in place; the pointer is not replaced by a
  // new allocation.
  EXPECT_EQ(buffer, mine.data());
  EXPECT_EQ(count, expected.size());
  EXPECT_EQ(mine, expected);

  // One byte short is refused before anything is written, and the count is reset to 0 because it
  // is cleared before the size check.
  EXPECT_EQ(data_set->CreateDIBFast(&buffer, mine.size() - 1, 0, 24, 1, 1, &count), kDicomFail);
  EXPECT_EQ(count, 0u);
  EXPECT_STREQ(data_set->ErrorDescription(), "The buffer holds 49151 bytes; the picture needs 49152");
  // CT_small has one frame, so frame 1 cannot be rendered and the call fails.
  EXPECT_EQ(data_set->CreateDIBFast(&buffer, mine.size(), 1, 24, 1, 1, &count), kDicomFail);  // one frame only
}

TEST_P(DicomComponentTest, NoPictureIsACountOfZeroNotAFailure) {
  DataSet data_set = Loaded(kSamples / "rtplan.dcm");  // no Pixel Data
  std::uint8_t* buffer = nullptr;
  std::size_t count = 99;
  // PrepareDIB does nothing and always succeeds, whatever the file.
  EXPECT_EQ(data_set->PrepareDIB(0), kDicomOk);
  // No Pixel Data renders no picture; the call still succeeds and reports it only through the
  // count.
  EXPECT_EQ(data_set->CreateDIBFast(&buffer, 0, 0, 24, 1, 1, &count), kDicomOk) << data_set->ErrorDescription();
  EXPECT_EQ(count, 0u);
  // With no picture nothing is allocated, so the null buffer passed in stays null.
  EXPECT_EQ(buffer, nullptr);
}

// The twin built without a JPEG 2000 decoder, registered beside the full one.
class NoJpeg2000ComponentTest : public DicomComponentTest {
 protected:
  void SetUp() override {
    DicomComponentTest::SetUp();
    // The twin is registered in addition to the full library, which the base SetUp has already
    // registered.
    com::RegisterServer(kNoJ2kLibrary);
  }
  static DataSet LoadedInTwin(const fs::path& file) {
    // The twin is created by its own class id; both libraries live side by side in the same
    // registry.
    DataSet data_set(static_cast<IDicomDataSet*>(com::CoCreateInstance(kDicomDataSetNoJ2kClassId, context_)));
    EXPECT_EQ(data_set->LoadFromFile(file.c_str()), kDicomOk) << file << ": " << data_set->ErrorDescription();
    return data_set;
  }
};

TEST_P(NoJpeg2000ComponentTest, RegistersBesideTheFullComponent) {
  const std::string absolute = fs::absolute(kNoJ2kLibrary).string();
  // The twin's class and type library keys point at the twin, while the full component's type
  // library key still names the full library.
  EXPECT_EQ(com::test::ReadClassesText("CLSID\\" + std::string(kDicomDataSetNoJ2kClassId) + "\\InprocServer32"),
            absolute);
  EXPECT_EQ(com::test::ReadClassesText(TypeLibFileKey(kDicomComponentNoJ2kTypeLibId)), absolute);
  EXPECT_EQ(com::test::ReadClassesText(std::string(kDicomComponentTypeLibKey)), fs::absolute(kLibrary).string());

  // Removing the twin must remove only its own type library key; the full component's stays
  // registered.
  com::UnregisterServer(kNoJ2kLibrary);
  EXPECT_EQ(com::test::ReadClassesText(TypeLibFileKey(kDicomComponentNoJ2kTypeLibId)), std::nullopt);
  EXPECT_EQ(com::test::ReadClassesText(std::string(kDicomComponentTypeLibKey)), fs::absolute(kLibrary).string());
}

TEST_P(NoJpeg2000ComponentTest, RendersAllButJpeg2000) {
  // For data the twin can decode, its pictures are byte for byte those of the full component.
  EXPECT_EQ(Dib(*LoadedInTwin(kSamples / "CT_small.dcm")), Dib(*Loaded(kSamples / "CT_small.dcm")));
  for (const char* file : {"JPEG2000.dcm", "MR_small_jp2klossless.dcm"}) {
    SCOPED_TRACE(file);
    DataSet data_set = LoadedInTwin(kSamples / file);
    std::uint8_t* buffer = nullptr;
    std::size_t count = 99;
    EXPECT_EQ(data_set->PrepareDIB(0), kDicomOk);
    // Without a JPEG 2000 decoder these files render no picture, which the twin reports like a
    // file without Pixel Data: success with a count of 0.
    EXPECT_EQ(data_set->CreateDIBFast(&buffer, 0, 0, 24, 1, 1, &count), kDicomOk) << data_set->ErrorDescription();
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(buffer, nullptr);
  }
}

TEST_P(DicomComponentTest, BadInputFailsWithADescriptionAndKeepsTheLoadedFile) {
  const std::vector<std::uint8_t> ct = ReadBytes(kSamples / "CT_small.dcm");
  // A path that does not exist and a path that is a folder, both of which must fail to load.
  std::vector<fs::path> bad = {work_ / "missing.dcm", work_};
  WriteBytes(work_ / "empty.dcm", {});
  // Non-DICOM content of the same size as the real file, so the failure cannot come from the
  // length alone.
  WriteBytes(work_ / "text.dcm", std::vector<std::uint8_t>(ct.size(), 'x'));
  bad.insert(bad.end(), {work_ / "empty.dcm", work_ / "text.dcm"});
  // Truncations of the real file, from one byte up to one byte short of the whole.
  for (std::size_t length : {std::size_t{1}, std::size_t{100}, std::size_t{131}, std::size_t{1000}, std::size_t{3000},
                             ct.size() / 2, ct.size() - 1}) {
    const fs::path cut = work_ / ("cut" + std::to_string(length) + ".dcm");
    WriteBytes(cut, std::vector<std::uint8_t>(ct.begin(), ct.begin() + static_cast<std::ptrdiff_t>(length)));
    bad.push_back(cut);
  }

  DataSet data_set = Loaded(kSamples / "CT_small.dcm");
  for (const fs::path& file : bad) {
    SCOPED_TRACE(file.filename());
    // Each failed load must keep the file loaded before it, since the data set is replaced only
    // when a load succeeds.
    EXPECT_EQ(data_set->LoadFromFile(file.c_str()), kDicomFail);
    EXPECT_STRNE(data_set->ErrorDescription(), "");
    std::int32_t rows = 0;
    // The earlier file still answers: CT_small has 128 rows.
    EXPECT_EQ(data_set->GetTagValue(kRows, &rows), kDicomOk);
    EXPECT_EQ(rows, 128);
  }
  // With nothing loaded before, what follows a failed load says why it failed.
  for (const fs::path& file : bad) {
    SCOPED_TRACE(file.filename());
    DataSet fresh = Create();
    EXPECT_EQ(fresh->LoadFromFile(file.c_str()), kDicomFail);
    // Copied to a string now, because the next call rewrites the description the pointer refers
    // to.
    const std::string reason = fresh->ErrorDescription();
    std::int32_t rows = 0;
    EXPECT_EQ(fresh->GetTagValue(kRows, &rows), kDicomFail);
    // After a failed load with nothing loaded before, later calls report why the load failed
    // rather than that nothing is loaded.
    EXPECT_EQ(fresh->ErrorDescription(), reason);
  }
}

// Implicit VR little endian without meta information, which DCMTK reads
// as a bare data set.
void PutImplicit(std::vector<std::uint8_t>& out, std::uint16_t group, std::uint16_t element, std::uint32_t length) {
  // Group in the low 16 bits and element in the high ones, each byte written low first:
  // (0028,0010) becomes 28 00 10 00, followed by the 4-byte length.
  for (const std::uint32_t value : {std::uint32_t(group | element << 16), length})
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutShort(std::vector<std::uint8_t>& out, std::uint16_t group, std::uint16_t element, std::uint16_t value) {
  PutImplicit(out, group, element, 2);
  // The value follows the 2-byte length, low byte first.
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// An 8-bit monochrome image whose Pixel Data length is given apart from its size, so a file can
// claim more pixels than it holds.
std::vector<std::uint8_t> ImageOf(std::uint16_t rows, std::uint16_t columns, std::size_t pixel_bytes) {
  std::vector<std::uint8_t> out;
  PutShort(out, 0x0028, 0x0002, 1);
  // Twelve characters, an even length as DICOM values need, with a trailing space as padding.
  const std::string photometric = "MONOCHROME2 ";
  PutImplicit(out, 0x0028, 0x0004, static_cast<std::uint32_t>(photometric.size()));
  out.insert(out.end(), photometric.begin(), photometric.end());
  PutShort(out, 0x0028, 0x0010, rows);
  PutShort(out, 0x0028, 0x0011, columns);
  PutShort(out, 0x0028, 0x0100, 8);
  PutShort(out, 0x0028, 0x0101, 8);
  PutShort(out, 0x0028, 0x0102, 7);
  PutShort(out, 0x0028, 0x0103, 0);
  PutImplicit(out, 0x7FE0, 0x0010, static_cast<std::uint32_t>(pixel_bytes));
  // Every sample is 0x80, a flat mid grey; only the sizes matter to the cases that use it.
  out.insert(out.end(), pixel_bytes, 0x80);
  return out;
}

std::vector<std::uint8_t> NestedSequences(int depth) {
  std::vector<std::uint8_t> out;
  // Each level opens a sequence and an item, both of undefined length, so the nesting is as deep
  // as depth.
  for (int i = 0; i < depth; ++i) {
    PutImplicit(out, 0x0040, 0xA730, 0xFFFFFFFF);
    PutImplicit(out, 0xFFFE, 0xE000, 0xFFFFFFFF);
  }
  // Then every level is closed, innermost first, with an item delimiter and a sequence delimiter,
  // each of length 0.
  for (int i = 0; i < depth; ++i) {
    PutImplicit(out, 0xFFFE, 0xE00D, 0);
    PutImplicit(out, 0xFFFE, 0xE0DD, 0);
  }
  return out;
}

// What a file claims is checked before memory is taken for it.
TEST_P(DicomComponentTest, ClaimsBeyondTheLimitsAreRefusedWithTheirReason) {
  // 150 levels exceed the limit of 100 the reader enforces; 20 levels stay within it.
  WriteBytes(work_ / "nested.dcm", NestedSequences(150));
  WriteBytes(work_ / "legal.dcm", NestedSequences(20));
  // Claims 65535 x 65535 pixels but carries only 4096 bytes, so loading succeeds and only
  // rendering meets the claim.
  WriteBytes(work_ / "huge.dcm", ImageOf(65535, 65535, 4096));
  // 65535 columns by 16 rows make 1048560 pixels, large but under the limit, with all the Pixel
  // Data they need.
  WriteBytes(work_ / "wide.dcm", ImageOf(16, 65535, 16 * 65535));

  DataSet data_set = Create();
  EXPECT_EQ(data_set->LoadFromFile((work_ / "nested.dcm").c_str()), kDicomFail);
  // The depth is refused while the file is read, with the level reached and the limit named.
  EXPECT_STREQ(data_set->ErrorDescription(), "Sequences are nested 150 levels deep; at most 100 are read");
  EXPECT_EQ(data_set->LoadFromFile((work_ / "legal.dcm").c_str()), kDicomOk) << data_set->ErrorDescription();

  ASSERT_EQ(data_set->LoadFromFile((work_ / "huge.dcm").c_str()), kDicomOk) << data_set->ErrorDescription();
  std::uint8_t* buffer = nullptr;
  std::size_t count = 0;
  EXPECT_EQ(data_set->CreateDIBFast(&buffer, 0, 0, 24, 1, 1, &count), kDicomFail);
  // 65535 x 65535 is 4294836225 pixels, over 268435456, so the picture is refused before memory is
  // taken for it.
  EXPECT_STREQ(data_set->ErrorDescription(), "The picture is too large: 65535 x 65535 pixels, at most 268435456");
  // The icon is rendered from the same picture, so it fails with the same description.
  EXPECT_EQ(data_set->CreateIcon(170, 170, 1), kDicomFail);
  EXPECT_STREQ(data_set->ErrorDescription(), "The picture is too large: 65535 x 65535 pixels, at most 268435456");

  // Large but within the limit: rendered.
  ASSERT_EQ(data_set->LoadFromFile((work_ / "wide.dcm").c_str()), kDicomOk) << data_set->ErrorDescription();
  EXPECT_EQ(data_set->CreateDIBFast(&buffer, 0, 0, 24, 1, 1, &count), kDicomOk) << data_set->ErrorDescription();
  // 65535 columns give 196605 bytes a row, padded to 196608; 16 rows make 3145728 bytes.
  EXPECT_EQ(count, (65535u * 3 + 3) / 4 * 4 * 16);
  data_set->FreeBuffer(buffer);
}

// The check before a rewritten file replaces its original: only the icon
// may differ, and what else differs is named.
TEST_P(DicomComponentTest, ComparisonNamesWhatARewriteChanged) {
  const fs::path original = work_ / "original.dcm";
  fs::copy_file(kSamples / "CT_small.dcm", original);
  const fs::path with_icon = work_ / "with_icon.dcm";
  {
    DataSet data_set = Loaded(original);
    // The icon is made and saved to a second file; the original stays as it was.
    ASSERT_EQ(data_set->CreateIcon(170, 170, 1), kDicomOk) << data_set->ErrorDescription();
    ASSERT_EQ(data_set->SaveToFile(with_icon.c_str(), 0), kDicomOk) << data_set->ErrorDescription();
  }
  auto variant = [&](const std::string& name, const std::string& command) {
    const fs::path path = work_ / name;
    fs::copy_file(with_icon, path);
    // -nb keeps dcmodify from leaving a backup copy beside the file it changes.
    EXPECT_EQ(Shell(command + " '" + path.string() + "' >/dev/null 2>&1"), 0) << command;
    return path;
  };
  std::vector<std::uint8_t> bytes = ReadBytes(with_icon);
  const std::uint8_t pixel_tag[] = {0xE0, 0x7F, 0x10, 0x00};
  // The pattern is the tag (7FE0,0010) as little-endian bytes; searching from the end finds the
  // last one, the image's own Pixel Data, which follows the icon's.
  const auto tag = std::search(bytes.rbegin(), bytes.rend(), std::rbegin(pixel_tag), std::rend(pixel_tag));
  ASSERT_NE(tag, bytes.rend());
  *(tag.base() + 100) ^= 0xFF;  // a byte of the image's own Pixel Data, behind the icon's
  WriteBytes(work_ / "pixels.dcm", bytes);
  // Halving the changed file leaves one that cannot be read to the end, for the last check below.
  bytes.resize(bytes.size() / 2);
  WriteBytes(work_ / "cut.dcm", bytes);

  struct Case {
    fs::path rewritten;
    std::string difference;  // "" for none
  };
  const Case cases[] = {
      {with_icon, ""},
      {original, ""},  // no icon at all is no difference either
      {variant("name.dcm", "dcmodify -nb -m '(0010,0010)=Someone^Else'"), "(0010,0010) PatientName differs"},
      {variant("erased.dcm", "dcmodify -nb -e '(0008,0020)'"), "(0008,0020) StudyDate is missing"},
      {variant("added.dcm", "dcmodify -nb -i '(0018,0015)=HEAD'"), "(0018,0015) BodyPartExamined was added"},
      {work_ / "pixels.dcm", "(7fe0,0010) PixelData differs"},
  };
  DataSet data_set = Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rewritten.filename());
    // One data set runs every comparison; CompareFiles needs no loaded file.
    const DicomStatus status = data_set->CompareFiles(original.c_str(), c.rewritten.c_str(), 0);
    if (c.difference.empty()) {
      EXPECT_EQ(status, kDicomOk) << data_set->ErrorDescription();
    } else {
      EXPECT_EQ(status, kDicomFail);
      // The description names the tag and the attribute and says whether it differs, is missing or
      // was added.
      EXPECT_EQ(data_set->ErrorDescription(), c.difference);
    }
  }
  const fs::path big = work_ / "bigendian.dcm";
  // The same content rewritten in big endian differs only in transfer syntax, which alone is
  // reported as a difference.
  ASSERT_EQ(Shell("dcmconv +tb '" + with_icon.string() + "' '" + big.string() + "'"), 0);
  EXPECT_EQ(data_set->CompareFiles(original.c_str(), big.c_str(), 0), kDicomFail);
  EXPECT_STREQ(data_set->ErrorDescription(),
               "The transfer syntax is Big Endian Explicit, the original's is Little Endian Explicit");
  EXPECT_EQ(data_set->CompareFiles(original.c_str(), (work_ / "cut.dcm").c_str(), 0), kDicomFail);
  // A file that cannot be read is reported with that prefix followed by the reader's own reason.
  EXPECT_TRUE(std::string(data_set->ErrorDescription()).starts_with("The file with its icon cannot be read: "))
      << data_set->ErrorDescription();
}

TEST_P(DicomComponentTest, PixelDataShorterThanTheImageIsRefused) {
  const fs::path file = work_ / "short.dcm";
  fs::copy_file(kSamples / "CT_small.dcm", file);
  // Rows doubled to 256 while the data stays for 128: 128 x 128 samples of 2 bytes make 32768, and
  // 256 rows need 65536.
  ASSERT_EQ(Shell("dcmodify -nb -m '(0028,0010)=256' '" + file.string() + "'"), 0);  // 256 rows, data for 128
  DataSet data_set = Loaded(file);
  std::uint8_t* buffer = nullptr;
  std::size_t count = 0;
  EXPECT_EQ(data_set->CreateDIBFast(&buffer, 0, 0, 24, 1, 1, &count), kDicomFail);
  // The shortfall is found before rendering, so neither interface that renders the picture reads
  // past the data.
  EXPECT_STREQ(data_set->ErrorDescription(), "Pixel Data holds 32768 bytes; frame 0 needs 65536");
  EXPECT_EQ(data_set->GetPixelArray(&buffer, &count), kDicomFail);
}

// pydicom, an independent reader, compares the file meta information
// (transfer syntax, implementation, source) and Pixel Data.
bool SamePixelData(const fs::path& a, const fs::path& b) {
  // The script uses only double quotes, so it can be put between single quotes for the shell as it
  // is.
  const std::string script =
      "import sys, pydicom\n"
      "a, b = (pydicom.dcmread(p) for p in sys.argv[1:])\n"
      "same = a.file_meta == b.file_meta and a.PixelData == b.PixelData\n"
      "sys.exit(0 if same else 1)\n";
  return Shell("/usr/bin/python3 -c '" + script + "' '" + a.string() + "' '" + b.string() + "'") == 0;
}

TEST_P(DicomComponentTest, SavingKeepsTransferSyntaxAndPixelData) {
  for (const char* name : {"CT_small.dcm", "SC_rgb_jpeg_dcmtk.dcm", "MR_small_RLE.dcm"}) {
    SCOPED_TRACE(name);
    // Over the file it was loaded from, after rendering: the hard case.
    const fs::path file = work_ / name;
    // Each sample is copied, so the save overwrites the very file the data set was loaded from.
    fs::copy_file(kSamples / name, file);
    DataSet data_set = Loaded(file);
    // Rendering first decodes the pixel data; saving afterwards must still write the original
    // encoded data and transfer syntax.
    ASSERT_FALSE(Dib(*data_set).empty());
    ASSERT_EQ(data_set->SaveToFile(file.c_str(), 0), kDicomOk) << data_set->ErrorDescription();
    EXPECT_TRUE(SamePixelData(kSamples / name, file));
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(work_)) left.push_back(entry.path().filename());
  // The three copies are all that may remain in the folder; anything more was left behind by
  // saving.
  EXPECT_EQ(left.size(), 3u) << "temporary files left behind";

  // A file without meta information gets what the format needs.
  const fs::path bare = work_ / "ExplVR_LitEndNoMeta.dcm";
  // Saved from a file without meta information, which the saved file must then have.
  ASSERT_EQ(Loaded(kSamples / "ExplVR_LitEndNoMeta.dcm")->SaveToFile(bare.c_str(), 0), kDicomOk);
  EXPECT_EQ(Shell("/usr/bin/python3 -c 'import sys, pydicom; m = pydicom.dcmread(sys.argv[1]).file_meta; "
                  "sys.exit(0 if m.TransferSyntaxUID and m.MediaStorageSOPInstanceUID else 1)' '" +
                  bare.string() + "'"),
            0);

  DataSet data_set = Loaded(kSamples / "CT_small.dcm");
  // A missing folder makes the save fail with the system's reason, and no folder is created on the
  // way.
  EXPECT_EQ(data_set->SaveToFile((work_ / "no" / "such" / "folder.dcm").c_str(), 0), kDicomFail);
  EXPECT_STREQ(data_set->ErrorDescription(), "No such file or directory");
  EXPECT_FALSE(fs::exists(work_ / "no"));
}

TEST_P(DicomComponentTest, UnreadableFileIsPermissionDenied) {
  // Only root can switch to another user, so without it the case is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to user nobody";
  // A surrogate reads with the identity of the process that started it, not
  // with that of a child that changed its own afterwards.
  if (GetParam() != com::ClassContext::kInProcess) GTEST_SKIP() << "the surrogate keeps its starter's identity";
  const fs::path file = work_ / "private.dcm";
  fs::copy_file(kSamples / "CT_small.dcm", file);
  // Only the file's own mode keeps nobody out, not the folders above it.
  for (const fs::path& folder : {root_.path(), work_}) {
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
  // Read and write for the owner only: nobody has no permission on the file at all.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  // Created before the fork, so the child uses the component the parent set up.
  DataSet data_set = Create();
  // Root reads any file, so the load runs in a child that has become nobody.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The group is changed first, because after giving up root the process could no longer change
    // it.
    const bool nobody = ::setgid(65534) == 0 && ::setuid(65534) == 0;
    // Exit code 2 tells that the switch failed, apart from a wrong result (1) and a pass (0).
    if (!nobody) ::_exit(2);
    const DicomStatus status = data_set->LoadFromFile(file.c_str());
    const std::string description = data_set->ErrorDescription();
    // _exit leaves the child without running the parent's exit handlers or test teardown.
    if (status == kDicomFail && description == "Permission denied") ::_exit(0);
    std::fprintf(stderr, "status %ld, description \"%s\"\n", status, description.c_str());
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Passes only if the child ended normally with 0: the load failed with exactly the system's
  // permission text.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Runs a pydicom check kept as a file in folder; true when it exits with 0.
bool PythonCheck(const fs::path& folder, const std::string& script, const std::vector<std::string>& arguments) {
  // The script goes into a file rather than onto the command line, so its quotes need no escaping;
  // each call overwrites the same file.
  const fs::path file = folder / "check.py";
  std::ofstream(file) << script;
  std::string command = "/usr/bin/python3 '" + file.string() + "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  return Shell(command) == 0;
}

// Mean of all bytes of a padded DIB's pixels: grey or colour, a measure of
// the picture's brightness.
double MeanBrightness(const std::vector<std::uint8_t>& dib, std::size_t columns) {
  // The distance of each byte from 0 is the byte itself, so the mean difference against an
  // all-zero array is the mean of the pixel bytes, padding left out.
  return MeanAbsoluteDifference(dib, std::vector<std::uint8_t>(dib.size(), 0), columns);
}

// The icon as pydicom reads it. Without numpy there is no pixel_array, so
// the palette is applied here, by hand.
const char* const kIconCheck = R"(import statistics, struct, sys, pydicom
path, photometric, columns, rows, brightness = sys.argv[1:]
sequence = pydicom.dcmread(path).IconImageSequence
assert len(sequence) == 1, len(sequence)
icon = sequence[0]
expected = dict(SamplesPerPixel=1, PhotometricInterpretation=photometric, Rows=int(rows), Columns=int(columns),
                BitsAllocated=8, BitsStored=8, HighBit=7, PixelRepresentation=0)
for name, value in expected.items():
    assert icon.get(name) == value, (name, icon.get(name), value)
assert icon["PixelData"].VR in ("OB", "OW"), icon["PixelData"].VR
pixels = list(icon.PixelData[:int(rows) * int(columns)])
assert len(icon.PixelData) in (len(pixels), len(pixels) + 1), len(icon.PixelData)
assert len(pixels) == int(rows) * int(columns), len(pixels)
if photometric == "PALETTE COLOR":
    values = []
    for colour in ("Red", "Green", "Blue"):
        count, first, bits = icon[colour + "PaletteColorLookupTableDescriptor"].value
        assert bits == 16 and first == 0, (colour, bits, first)
        data = icon[colour + "PaletteColorLookupTableData"]
        assert data.VR == "OW", (colour, data.VR)
        table = struct.unpack("<%dH" % (len(data.value) // 2), data.value)
        values += [table[p] / 257.0 for p in pixels]
    pixels = values
mean = statistics.fmean(pixels)
assert abs(mean - float(brightness)) < 10, (mean, brightness)
assert statistics.pstdev(pixels) > 5, "a flat icon"
)";

TEST_P(DicomComponentTest, IconIsTheShrunkPictureAndReplacesTheOldOne) {
  struct Case {
    const char* file;
    const char* photometric;
  };
  const Case cases[] = {
      {"CT_small.dcm", "MONOCHROME2"},
      {"SC_ybr_full_422_uncompressed.dcm", "PALETTE COLOR"},
      {"SC_rgb_jpeg_dcmtk.dcm", "PALETTE COLOR"},  // encapsulated file, native icon
      {"JPEG-lossy.dcm", "MONOCHROME2"},
      {"MR_small_RLE.dcm", "MONOCHROME2"},
      {"JPEG2000.dcm", "MONOCHROME2"},  // decoded by the component itself
      {"GDCMJ2K_TextGBR.dcm", "PALETTE COLOR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = work_ / c.file;
    fs::copy_file(kSamples / c.file, file);
    DataSet data_set = Loaded(file);
    std::int32_t columns = 0;
    ASSERT_EQ(data_set->GetTagValue(kColumns, &columns), kDicomOk);
    // The brightness of the whole picture, which the script expects the icon's mean to match
    // within 10 grey levels.
    const double brightness = MeanBrightness(Dib(*data_set), columns);

    // A first icon of another height, so the second must replace it: the script allows one item
    // only, of 64 rows.
    ASSERT_EQ(data_set->CreateIcon(170, 50, 1), kDicomOk) << data_set->ErrorDescription();
    ASSERT_EQ(data_set->CreateIcon(170, 64, 1), kDicomOk) << data_set->ErrorDescription();
    std::int16_t exists = 0;
    // Flag -1 asks for the icon as a sequence, which the data set holds before any save.
    ASSERT_EQ(data_set->TagExists(kIconImageSequence, -1, &exists), kDicomOk);
    EXPECT_EQ(exists, 1);
    ASSERT_EQ(data_set->SaveToFile(file.c_str(), 0), kDicomOk) << data_set->ErrorDescription();

    EXPECT_TRUE(PythonCheck(work_, kIconCheck, {file.string(), c.photometric, "170", "64", std::to_string(brightness)}));
    // Adding the icon changes neither the file meta information nor the image's own Pixel Data.
    EXPECT_TRUE(SamePixelData(kSamples / c.file, file));
    EXPECT_EQ(Shell("dcmdump -q '" + file.string() + "' > /dev/null"), 0);
    // The saved file loads again and its icon can be replaced once more.
    DataSet again = Loaded(file);
    // A saved file with an icon loads again, and making a new icon replaces the one it holds.
    EXPECT_EQ(again->CreateIcon(170, 20, 1), kDicomOk) << again->ErrorDescription();
  }
}

TEST_P(DicomComponentTest, IconFailuresLeaveTheDataSetWithoutOne) {
  DataSet empty = Create();
  // With no file loaded the icon fails with the description Loaded() gives.
  EXPECT_EQ(empty->CreateIcon(170, 64, 1), kDicomFail);
  EXPECT_STREQ(empty->ErrorDescription(), "No DICOM file is loaded");

  struct Case {
    const char* file;
    std::int32_t width;
    std::int32_t height;
    const char* message;
  };
  // Width and height are checked to lie between 1 and 65535, the sizes Rows and Columns can hold,
  // and the description names the side and the value.
  const Case cases[] = {
      {"CT_small.dcm", 0, 64, "The icon's width must be between 1 and 65535, not 0"},
      {"CT_small.dcm", 170, -3, "The icon's height must be between 1 and 65535, not -3"},
      {"CT_small.dcm", 70000, 64, "The icon's width must be between 1 and 65535, not 70000"},
      {"rtplan.dcm", 170, 64, "The file has no picture that can be decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + std::string(" ") + std::to_string(c.width) + " x " + std::to_string(c.height));
    DataSet data_set = Loaded(kSamples / c.file);
    EXPECT_EQ(data_set->CreateIcon(c.width, c.height, 1), kDicomFail);
    EXPECT_STREQ(data_set->ErrorDescription(), c.message);
    std::int16_t exists = 1;
    // None of these files has an icon to begin with, so a result of 0 shows the failed call added
    // none.
    ASSERT_EQ(data_set->TagExists(kIconImageSequence, -1, &exists), kDicomOk);
    EXPECT_EQ(exists, 0);
  }
}

// pydicom splits the Pixel Data into frames on its own; the first must
// match what the component wrote.
const char* const kFirstFrameCheck = R"(import sys, pydicom
from pydicom.encaps import generate_pixel_data_frame
path, stream = sys.argv[1:]
ds = pydicom.dcmread(path)
first = next(generate_pixel_data_frame(ds.PixelData, int(ds.get("NumberOfFrames", 1))))
sys.exit(0 if open(stream, "rb").read() == first else 1)
)";

TEST_P(DicomComponentTest, PixelDataFileHoldsTheFirstFramesCodeStream) {
  // These files differ in how their frames are laid out in fragments, so the first frame must be
  // found in each way.
  const char* const files[] = {
      "JPEG2000.dcm",           // one frame
      "SC_rgb_rle_2frame.dcm",  // two frames with an offset table
      "rtdose_rle.dcm",         // 15 frames, one fragment each, no offset table
  };
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const fs::path stream = work_ / (std::string(name) + ".j2k");
    DataSet data_set = Loaded(kSamples / name);
    ASSERT_EQ(data_set->SavePixelDataToFile(stream.c_str(), 0), kDicomOk) << data_set->ErrorDescription();
    // pydicom splits the fragments by itself, so the frame boundary the component chose is checked
    // against another reader.
    EXPECT_TRUE(PythonCheck(work_, kFirstFrameCheck, {(kSamples / name).string(), stream.string()}));
  }

  const std::vector<std::uint8_t> j2k = ReadBytes(work_ / "JPEG2000.dcm.j2k");
  ASSERT_GE(j2k.size(), 4u);
  // A raw JPEG 2000 code stream begins with the start-of-codestream and image-size markers, so the
  // saved file is the bare code stream and not wrapped in a JP2 file.
  EXPECT_EQ(std::vector<std::uint8_t>(j2k.begin(), j2k.begin() + 4), (std::vector<std::uint8_t>{0xFF, 0x4F, 0xFF, 0x51}));
  const fs::path decoded = work_ / "decoded.pgm";
  // The saved code stream must stand alone: an outside decoder reads it and writes a picture.
  EXPECT_EQ(Shell("opj_decompress -quiet -i '" + (work_ / "JPEG2000.dcm.j2k").string() + "' -o '" + decoded.string() +
                  "' > /dev/null"),
            0);
  EXPECT_TRUE(fs::exists(decoded));
}

TEST_P(DicomComponentTest, PixelDataFileNeedsEncapsulatedPixelData) {
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"rtplan.dcm", "The file has no Pixel Data"},
  };
  // Native pixel data is saved as it is, for the reader to refuse.
  {
    const fs::path raw = work_ / "raw.bin";
    DataSet data_set = Loaded(kSamples / "CT_small.dcm");
    // Native pixel data is written unchanged: 128 x 128 samples of 2 bytes make 32768 bytes.
    EXPECT_EQ(data_set->SavePixelDataToFile(raw.c_str(), 0), kDicomOk) << data_set->ErrorDescription();
    EXPECT_EQ(fs::file_size(raw), 128u * 128u * 2u);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path stream = work_ / "stream.j2k";
    DataSet data_set = Loaded(kSamples / c.file);
    EXPECT_EQ(data_set->SavePixelDataToFile(stream.c_str(), 0), kDicomFail);
    EXPECT_STREQ(data_set->ErrorDescription(), c.message);
    // A failed save leaves no file behind.
    EXPECT_FALSE(fs::exists(stream));
  }
  DataSet data_set = Loaded(kSamples / "JPEG2000.dcm");
  EXPECT_EQ(data_set->SavePixelDataToFile((work_ / "no" / "folder.j2k").c_str(), 0), kDicomFail);
  // The description names the path that cannot be created followed by the system's reason.
  EXPECT_STREQ(data_set->ErrorDescription(),
               ("Cannot create " + (work_ / "no" / "folder.j2k").string() + ": No such file or directory").c_str());
}

// A copy of a JPEG 2000 file with the samples opj_decompress made of its
// code stream as native pixel data: what DCMTK shows of it is the picture
// the component must give for the original.
const char* const kUncompressedCopy = R"(import sys, pydicom
from pydicom.uid import ExplicitVRLittleEndian
source, raw, target = sys.argv[1:]
ds = pydicom.dcmread(source)
ds.PixelData = open(raw, "rb").read()
ds["PixelData"].VR = "OW"
ds["PixelData"].is_undefined_length = False
ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds.is_implicit_VR, ds.is_little_endian = False, True
ds.save_as(target, write_like_original=False)
)";

bool Flat(const std::vector<std::uint8_t>& dib) {
  const auto [low, high] = std::minmax_element(dib.begin(), dib.end());
  // An empty DIB counts as flat, since minmax_element returns the end for an empty range.
  return low == dib.end() || *low == *high;
}

TEST_P(DicomComponentTest, Jpeg2000GreyPictureMatchesTheUncompressedImage) {
  // The same MR image, compressed losslessly and not at all.
  const std::vector<std::uint8_t> lossless = Dib(*Loaded(kSamples / "MR_small_jp2klossless.dcm"));
  const std::vector<std::uint8_t> native = Dib(*Loaded(kSamples / "MR_small.dcm"));
  ASSERT_EQ(lossless.size(), native.size());
  EXPECT_FALSE(Flat(lossless));
  // The lossless file must give the uncompressed file's picture: less than a hundredth of a grey
  // level on average over 64 columns.
  EXPECT_LT(MeanAbsoluteDifference(lossless, native, 64), 0.01);

  for (const char* name : {"JPEG2000.dcm", "693_J2KI.dcm", "J2K_pixelrep_mismatch.dcm"}) {  // signed, 16/14/13 bits
    SCOPED_TRACE(name);
    DataSet data_set = Loaded(kSamples / name);
    const fs::path stream = work_ / "frame.j2k";
    const fs::path raw = work_ / "frame.rawl";
    const fs::path copy = work_ / "native.dcm";
    // The component's own code stream is decoded by opj_decompress into raw samples, and pydicom
    // stores them as native pixel data in a copy of the same file.
    ASSERT_EQ(data_set->SavePixelDataToFile(stream.c_str(), 0), kDicomOk) << data_set->ErrorDescription();
    ASSERT_EQ(Shell("opj_decompress -quiet -i '" + stream.string() + "' -o '" + raw.string() + "' > /dev/null"), 0);
    ASSERT_TRUE(PythonCheck(work_, kUncompressedCopy, {(kSamples / name).string(), raw.string(), copy.string()}));
    std::int32_t columns = 0;
    ASSERT_EQ(data_set->GetTagValue(kColumns, &columns), kDicomOk);
    const std::vector<std::uint8_t> dib = Dib(*data_set);
    // The native copy has the same attributes, window and pixel representation, so its picture is
    // what the JPEG 2000 decoding must match.
    const std::vector<std::uint8_t> expected = Dib(*Loaded(copy));
    ASSERT_EQ(dib.size(), expected.size());
    EXPECT_FALSE(Flat(dib));
    EXPECT_LT(MeanAbsoluteDifference(dib, expected, columns), 0.01);
  }
}

// A binary PPM as opj_decompress writes it, as a padded bottom-up BGR DIB.
std::vector<std::uint8_t> PpmAsDib(const fs::path& path, std::size_t& columns) {
  // Parses the header, then converts the RGB rows into the component's DIB layout.
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  std::size_t rows = 0;
  int maximum = 0;
  in >> magic >> std::ws;
  while (in.peek() == '#') in.ignore(1 << 20, '\n');
  in >> columns >> rows >> maximum;
  // A single whitespace byte separates the maximum from the pixel data; more would swallow the
  // first sample.
  in.get();
  // Only 8-bit binary PPM is converted; anything else returns an empty vector, which the size
  // check then rejects.
  if (magic != "P6" || maximum != 255) return {};
  std::vector<std::uint8_t> rgb(columns * rows * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  const std::size_t stride = (columns * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> dib(stride * rows);
  for (std::size_t y = 0; y < rows; ++y) {
    for (std::size_t x = 0; x < columns; ++x) {
      const std::uint8_t* pixel = &rgb[(y * columns + x) * 3];
      // Row y of the PPM goes to DIB row rows - 1 - y, bottom-up, and each pixel's RGB is stored
      // as BGR.
      std::uint8_t* target = &dib[(rows - 1 - y) * stride + x * 3];
      target[0] = pixel[2];
      target[1] = pixel[1];
      target[2] = pixel[0];
    }
  }
  return dib;
}

TEST_P(DicomComponentTest, Jpeg2000ColourPictureMatchesOpjDecompress) {
  DataSet data_set = Loaded(kSamples / "GDCMJ2K_TextGBR.dcm");  // YBR_RCT
  const fs::path stream = work_ / "frame.j2k";
  const fs::path ppm = work_ / "frame.ppm";
  ASSERT_EQ(data_set->SavePixelDataToFile(stream.c_str(), 0), kDicomOk) << data_set->ErrorDescription();
  // opj_decompress writes a PPM for the colour code stream, which gives the expected colours
  // without the component's conversion.
  ASSERT_EQ(Shell("opj_decompress -quiet -i '" + stream.string() + "' -o '" + ppm.string() + "' > /dev/null 2>&1"), 0);
  std::size_t columns = 0;
  const std::vector<std::uint8_t> expected = PpmAsDib(ppm, columns);
  const std::vector<std::uint8_t> dib = Dib(*data_set);
  ASSERT_EQ(dib.size(), expected.size());
  EXPECT_FALSE(Flat(dib));
  EXPECT_LT(MeanAbsoluteDifference(dib, expected, columns), 0.01);
}

// Writes a copy of source whose only fragment holds the first keep bytes
// of its code stream, or no code stream at all when keep is 0.
const char* const kDamagedCodeStream = R"(import sys, pydicom
from pydicom.encaps import encapsulate, generate_pixel_data_frame
source, target, keep = sys.argv[1:]
ds = pydicom.dcmread(source)
frame = next(generate_pixel_data_frame(ds.PixelData, 1))
ds.PixelData = encapsulate([frame[:int(keep)] if int(keep) else b"not a code stream!"])
ds.save_as(target)
)";

TEST_P(DicomComponentTest, DamagedJpeg2000FailsWithADescription) {
  const fs::path taller = work_ / "taller.dcm";
  fs::copy_file(kSamples / "JPEG2000.dcm", taller);
  // The data set now says 512 rows while the code stream still holds 1024, so the sizes disagree.
  ASSERT_EQ(Shell("dcmodify -nb -m '(0028,0010)=512' '" + taller.string() + "'"), 0);  // 512 rows, 1024 coded
  const fs::path garbage = work_ / "garbage.dcm";
  const fs::path cut = work_ / "cut.dcm";
  // keep 0 puts a few bytes that are no code stream in the only fragment; keep 40 keeps the start
  // of the real one, cut inside its header.
  ASSERT_TRUE(PythonCheck(work_, kDamagedCodeStream, {(kSamples / "JPEG2000.dcm").string(), garbage.string(), "0"}));
  ASSERT_TRUE(PythonCheck(work_, kDamagedCodeStream, {(kSamples / "JPEG2000.dcm").string(), cut.string(), "40"}));

  struct Case {
    fs::path file;
    const char* message;
  };
  const Case cases[] = {
      {taller, "The JPEG 2000 image is 256 x 1024 with 1 components; the data set says 256 x 512 with 1 components"},
      {garbage, "The pixel data is no JPEG 2000 code stream"},
      {cut, "The JPEG 2000 header cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename());
    DataSet data_set = Loaded(c.file);
    std::uint8_t* buffer = nullptr;
    std::size_t count = 99;
    // Every kind of damage makes rendering fail with its own description, and the count is set to
    // 0 before anything is decoded.
    EXPECT_EQ(data_set->CreateDIBFast(&buffer, 0, 0, 24, 1, 1, &count), kDicomFail);
    EXPECT_STREQ(data_set->ErrorDescription(), c.message);
    EXPECT_EQ(count, 0u);
    // The icon decodes the same code stream, so it fails with the same description.
    EXPECT_EQ(data_set->CreateIcon(170, 64, 1), kDicomFail);
    EXPECT_STREQ(data_set->ErrorDescription(), c.message);
  }
}

// Each case runs in process and through kAny, which brings the component up in a surrogate behind
// a proxy.
INSTANTIATE_TEST_SUITE_P(Contexts, DicomComponentTest,
                         ::testing::Values(com::ClassContext::kInProcess, com::ClassContext::kAny), ContextName);
// The twin's cases, including the inherited ones, run in both contexts as well.
INSTANTIATE_TEST_SUITE_P(Contexts, NoJpeg2000ComponentTest,
                         ::testing::Values(com::ClassContext::kInProcess, com::ClassContext::kAny), ContextName);

}  // namespace
}  // namespace qx::dicom
