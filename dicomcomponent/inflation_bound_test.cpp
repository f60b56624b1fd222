/*
 * Builds small files by hand: a zeroed preamble, the DICM marker, one meta element with a
 * long-length VR, the transfer syntax element, and then 3 MB of zeros compressed as raw deflate or
 * as a zlib stream. Each case either expects RequireBoundedInflation to throw with its exact
 * message or expects it to pass. A path that does not exist must also pass.
 */
#include "dicomcomponent/inflation_bound.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "dicomcomponent/dicom_error.h"

namespace qx::dicom {
namespace {

namespace fs = std::filesystem;

// Short explicit-VR form: group and element little endian, the VR, then a 16-bit length. Odd
// values are padded with NUL to an even length, so a 5-character value becomes 6 bytes.
std::string Element(std::uint16_t element, const std::string& vr, std::string value) {
  if (value.size() % 2) value += '\0';
  std::string out{'\x02', '\x00', static_cast<char>(element & 0xFF), static_cast<char>(element >> 8)};
  out += vr;
  out += static_cast<char>(value.size() & 0xFF);
  out += static_cast<char>(value.size() >> 8);
  return out + value;
}

// A file meta header naming the syntax, then `body` compressed as the
// standard has it (raw deflate) or as a zlib stream.
fs::path WriteFile(const std::string& name, const std::string& syntax, const std::string& body, int window_bits) {
  std::string file(128, '\0');
  file += "DICM";
  // The long-length VR exercises the branch of ReadMeta that reads a 4-byte length.
  file += std::string("\2\0\1\0OB\0\0\2\0\0\0\0\1", 14);  // (0002,0001), a long-length VR
  file += Element(0x0010, "UI", syntax);
  z_stream stream{};
  // Level 1. A negative window_bits produces raw deflate and a positive one a zlib stream,
  // matching the two formats the code under test tries.
  deflateInit2(&stream, 1, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // The extra slack lets a single Z_FINISH call complete without checking its result again.
  std::string packed(compressBound(static_cast<uLong>(body.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  // The process id keeps concurrent test runs from sharing a file.
  const fs::path path = fs::temp_directory_path() / (name + std::to_string(::getpid()) + ".dcm");
  std::ofstream(path, std::ios::binary) << file << packed;
  return path;
}

TEST(InflationBound, ADeflatedDataSetIsMeasuredBeforeItIsRead) {
  constexpr char kDeflated[] = "1.2.840.10008.1.2.1.99";
  // 3 << 20 is 3,145,728 bytes, well past the 1 MB limit and under the 4 MB one.
  const std::string body(3 << 20, '\0');  // 3 MB of zeros, a few KB packed
  struct Case {
    const char* name;
    std::string syntax;
    int window_bits;
    std::uint64_t limit;
    bool refused;
  };
  // not_deflated still holds compressed bytes, but another syntax must never be inflated, so even
  // the 1 MB limit passes.
  const Case cases[] = {
      {"raw_over", kDeflated, -15, 1 << 20, true},
      {"zlib_over", kDeflated, 15, 1 << 20, true},
      {"raw_within", kDeflated, -15, 4 << 20, false},
      {"not_deflated", "1.2.840.10008.1.2.1", -15, 1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = WriteFile(c.name, c.syntax, body, c.window_bits);
    if (c.refused) {
      // The inner catch checks the message and rethrows so EXPECT_THROW still sees the DicomError.
      // 1 << 20 shifted right by 20 gives the "1 MB".
      EXPECT_THROW(
          try { RequireBoundedInflation(file.string(), c.limit); } catch (const DicomError& e) {
            EXPECT_STREQ(e.what(), "The deflated data set inflates to more than 1 MB");
            throw;
          },
          DicomError);
    } else {
      EXPECT_NO_THROW(RequireBoundedInflation(file.string(), c.limit));
    }
    fs::remove(file);
  }
  // Uses the default limit. A file that cannot be opened is left for the load to report.
  EXPECT_NO_THROW(RequireBoundedInflation("/no/such/file.dcm"));  // the load says what is wrong
}

}  // namespace
}  // namespace qx::dicom
