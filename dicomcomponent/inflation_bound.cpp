/*
 * Reads only as much of a file as is needed to learn its transfer syntax. It checks the 128-byte
 * preamble and the DICM marker, walks the group 0002 elements, and notes where the data set
 * starts. Only when the syntax equals kDeflatedSyntax is the rest inflated into a scratch buffer
 * that is counted and overwritten, first as raw deflate, then as a zlib stream. A DicomError
 * follows when the count passes the limit; anything unreadable passes quietly, so the loader can
 * report it.
 */
#include "dicomcomponent/inflation_bound.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "dicomcomponent/dicom_error.h"

namespace qx::dicom {
namespace {

constexpr std::string_view kDeflatedSyntax = "1.2.840.10008.1.2.1.99";

// Little endian: bytes 0x01 0x02 give 0x0201. Long joins two such words, the low word first.
std::uint16_t Word(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Long(const unsigned char* p) { return Word(p) | static_cast<std::uint32_t>(Word(p + 2)) << 16; }

// The file meta information is explicit VR little endian: walk its elements
// to learn the transfer syntax and where the data set begins.
struct Meta {
  std::string transfer_syntax;
  std::streamoff data_set_offset = 0;
};

std::optional<Meta> ReadMeta(std::ifstream& in) {
  // 128 bytes of preamble followed by the four marker bytes.
  std::array<unsigned char, 132> preamble{};
  if (!in.read(reinterpret_cast<char*>(preamble.data()), preamble.size()) ||
      std::memcmp(preamble.data() + 128, "DICM", 4) != 0) {
    return std::nullopt;
  }
  Meta meta;
  for (;;) {
    const std::streamoff start = in.tellg();
    unsigned char header[12];
    // The first element outside group 0002, or the end of the file, ends the meta information. Its
    // offset was taken before its 8 header bytes were read, so the data set starts there.
    if (!in.read(reinterpret_cast<char*>(header), 8) || Word(header) != 0x0002) {
      meta.data_set_offset = start;
      return meta;
    }
    const std::string_view vr(reinterpret_cast<const char*>(header + 4), 2);
    std::uint32_t length = Word(header + 6);
    // These VRs carry two reserved bytes and then a 32-bit length, so the 16-bit value just read
    // is replaced by the following four bytes.
    if (vr == "OB" || vr == "OW" || vr == "UN" || vr == "SQ" || vr == "UT" || vr == "UC" || vr == "UR") {
      if (!in.read(reinterpret_cast<char*>(header + 8), 4)) return std::nullopt;
      length = Long(header + 8);
    }
    // 1 << 20 is 1,048,576 bytes. A forged length is refused before a string of that size is
    // allocated.
    if (length > (1u << 20)) return std::nullopt;  // no meta element is that long
    std::string value(length, '\0');
    if (!in.read(value.data(), length)) return std::nullopt;
    // Trailing NUL and space padding is cut: "1.2\0" becomes "1.2". A value that is all padding
    // gives npos, and npos + 1 wraps to 0, so the result is empty.
    if (Word(header + 2) == 0x0010) meta.transfer_syntax = value.substr(0, value.find_last_not_of(std::string("\0 ", 2)) + 1);
  }
}

// Inflates what follows, counting and discarding; window_bits tells raw
// deflate (-15, as the standard has it) from a zlib stream (47).
std::optional<std::uint64_t> InflatedSize(std::ifstream& in, std::streamoff offset, int window_bits,
                                          std::uint64_t limit) {
  // A stream that hit the end, in ReadMeta or in a previous attempt, has its fail bits set; seekg
  // does nothing until they are cleared.
  in.clear();
  in.seekg(offset);
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return std::nullopt;
  // 64 KiB of input and 256 KiB of output at a time. The output is overwritten on every round and
  // only its size is kept.
  std::vector<unsigned char> input(1 << 16), output(1 << 18);
  std::uint64_t total = 0;
  int status = Z_OK;
  // Counting stops once the total passes the limit, so at most one output buffer beyond it is
  // inflated. With a 1 MiB limit, the loop ends after five full 256 KiB rounds, at 1.25 MiB.
  while (status != Z_STREAM_END && total <= limit) {
    if (stream.avail_in == 0) {
      in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(in.gcount());
      if (stream.avail_in == 0) break;  // cut short: the load will say so
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    status = inflate(&stream, Z_NO_FLUSH);
    total += output.size() - stream.avail_out;
    // On any zlib error the count so far is returned.
    if (status != Z_OK && status != Z_STREAM_END) break;
  }
  inflateEnd(&stream);
  // A data error before any output means the format was guessed wrongly, and the caller tries the
  // other one. A data error later still returns its count.
  if (status == Z_DATA_ERROR && total == 0) return std::nullopt;
  return total;
}

}  // namespace

void RequireBoundedInflation(const std::string& path, std::uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened passes; the load reports it.
  if (!in) return;
  const std::optional<Meta> meta = ReadMeta(in);
  if (!meta || meta->transfer_syntax != kDeflatedSyntax) return;
  std::optional<std::uint64_t> size = InflatedSize(in, meta->data_set_offset, -MAX_WBITS, limit);
  // MAX_WBITS + 32 makes zlib detect a zlib or gzip header by itself.
  if (!size) size = InflatedSize(in, meta->data_set_offset, MAX_WBITS + 32, limit);
  if (size && *size > limit) {
    // limit >> 20 gives whole MB: the default 1 << 30 reads as 1024 MB.
    throw DicomError("The deflated data set inflates to more than " + std::to_string(limit >> 20) + " MB");
  }
}

}  // namespace qx::dicom
