// IDicomDataSet: the interface of the DICOM data-set component, the shared
// library the service loads at run time by its class id.
//
// The service and the component are built apart, so everything that crosses
// between them is a plain type: the class has only pure virtual functions
// (its layout is one vtable pointer), texts are NUL-terminated UTF-8, buffers
// are raw bytes, and an instance is freed by Release() inside the component,
// with the component's own allocator, never by delete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qx {

// Every operation returns a status: 0 (or another non-negative value) on
// success, a negative value on failure; the failure's text is then
// ErrorDescription(). The values are HRESULTs: only the low 32 bits count,
// read as signed.
using DicomStatus = long;
inline constexpr DicomStatus kDicomOk = 0;
inline constexpr DicomStatus kDicomFail = static_cast<std::int32_t>(0x80004005u);  // E_FAIL

inline constexpr bool DicomSucceeded(DicomStatus status) { return static_cast<std::int32_t>(status) >= 0; }

// A tag is one integer: group in the high 16 bits, element in the low 16.
inline constexpr std::uint32_t DicomTag(std::uint16_t group, std::uint16_t element) {
  return (std::uint32_t{group} << 16) | element;
}

class IDicomDataSet {
 public:
  // The operations, in the interface's order.

  // Reads the file at path into the data set.
  virtual DicomStatus LoadFromFile(const char* path) = 0;

  // *value receives the integer value of the attribute tag.
  virtual DicomStatus GetTagValue(std::uint32_t tag, std::int32_t* value) = 0;

  // Writes the data set, icon included, to path.
  virtual DicomStatus SaveToFile(const char* path, std::int32_t options) = 0;

  // The picture as Columns x Rows pixels of 3 bytes (blue, green, red), top
  // row first, rows back to back. The component allocates *pixels (*size
  // bytes); the caller frees it with FreeBuffer.
  virtual DicomStatus GetPixelArray(std::uint8_t** pixels, std::size_t* size) = 0;

  // Puts an icon of width x height into the Icon Image Sequence
  // (0088,0200), replacing one that was there.
  virtual DicomStatus CreateIcon(std::int32_t width, std::int32_t height, std::int32_t options) = 0;

  // *exists receives non-zero when the attribute is present; flag selects
  // how the tag is looked for (0 for plain attributes, -1 for sequences).
  virtual DicomStatus TagExists(std::uint32_t tag, std::int32_t flag, std::int16_t* exists) = 0;

  // Renders the picture as a DIB pixel array (bits_per_pixel 24, rows
  // bottom-up when bottom_up is 1, each row padded to a multiple of 4 bytes
  // when padded is 1). When *buffer is null the component allocates it and
  // the caller frees it with FreeBuffer; otherwise *buffer is the caller's
  // buffer of buffer_size bytes. *count receives the bytes written; 0 means
  // no picture.
  virtual DicomStatus CreateDIBFast(std::uint8_t** buffer, std::size_t buffer_size, std::uint32_t frame,
                                    std::int32_t bits_per_pixel, std::int32_t bottom_up, std::int32_t padded,
                                    std::size_t* count) = 0;

  // Readies the data set for CreateDIBFast, which follows right after.
  virtual DicomStatus PrepareDIB(std::int32_t options) = 0;

  // Writes the encoded pixel data (a JPEG 2000 code stream or JP2 file) to
  // path, from its first byte.
  virtual DicomStatus SavePixelDataToFile(const char* path, std::int32_t options) = 0;

  // Housekeeping across the library boundary.

  // Frees a buffer that GetPixelArray or CreateDIBFast allocated; null is
  // ignored.
  virtual void FreeBuffer(std::uint8_t* buffer) = 0;

  // The text of the last failure, valid until the next call on this
  // instance; "" when there was none.
  virtual const char* ErrorDescription() = 0;

  // Frees the instance; it must not be used afterwards.
  virtual void Release() = 0;

  // Added after the first operations, so it comes last and their places
  // stay where they were.
  // Succeeds when the file at rewritten holds what the file at original
  // holds, apart from the Icon Image Sequence (0088,0200) and group
  // lengths: the same transfer syntax, the same Pixel Data bytes and every
  // other attribute equal. Reads both files; decodes nothing. The failure's
  // description says what differs.
  virtual DicomStatus CompareFiles(const char* original, const char* rewritten, std::int32_t options) = 0;

 protected:
  ~IDicomDataSet() = default;
};

// An instance, released when it goes out of scope.
struct DicomReleaser {
  void operator()(IDicomDataSet* data_set) const { data_set->Release(); }
};
using DicomInstance = std::unique_ptr<IDicomDataSet, DicomReleaser>;

// The component library exports the entries of platform/com/entry_points.h;
// its instance entry, typed with this interface:
extern "C" {
// Creates an instance of the class clsid ("{...}"); *out is null on failure.
using QxCreateInstanceFunction = long (*)(const char* clsid, IDicomDataSet** out);
}

}  // namespace qx
