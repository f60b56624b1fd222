/*
 * Finds a named section in an ELF file by reading the file header, the section header table and
 * the section-name table, checking every offset and count against the file size first.
 * ReadElfSection checks the identification bytes and picks 32- or 64-bit structures. FindSection
 * then resolves extended numbering, reads the whole header table at once, and compares each
 * header's name with the one asked for. All reads go through FileBytes, which yields nothing for
 * any range outside the file, so malformed headers end the search with no result instead of
 * reading past the data.
 */
#include "platform/resources/elf_section.h"

#include <elf.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <system_error>

namespace qx::res {
namespace {
namespace fs = std::filesystem;

// Header fields are copied byte for byte, which gives their true values only on a little-endian
// host, since only little-endian files are accepted.
static_assert(std::endian::native == std::endian::little,
              "ELF structures are copied from little-endian files as they are");

// Reads parts of a file, refusing any range that does not lie inside it.
class FileBytes {
 public:
  // A size that cannot be found counts as 0, so every later Read fails.
  explicit FileBytes(const fs::path& file) : in_(file, std::ios::binary) {
    std::error_code error;
    size_ = fs::file_size(file, error);
    if (error) size_ = 0;
  }

  std::uint64_t Size() const { return size_; }

  std::optional<std::string> Read(std::uint64_t offset, std::uint64_t count) {
    // Compares count with size_ - offset rather than offset + count with size_, so huge values
    // cannot wrap around; offset is checked first so the subtraction cannot underflow.
    if (offset > size_ || count > size_ - offset) return std::nullopt;
    std::string bytes(count, '\0');
    in_.seekg(static_cast<std::streamoff>(offset));
    // A short read, for example from a file that shrank after its size was taken, yields nothing.
    if (!in_.read(bytes.data(), static_cast<std::streamsize>(count))) return std::nullopt;
    return bytes;
  }

  template <class T>
  std::optional<T> ReadStruct(std::uint64_t offset) {
    const auto bytes = Read(offset, sizeof(T));
    if (!bytes) return std::nullopt;
    T value;
    // memcpy rather than a pointer cast, since the string's bytes carry no alignment for T.
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

template <class Shdr>
Shdr SectionAt(std::string_view table, std::uint64_t index) {
  Shdr section;
  // Callers pass only indices below the count the table was read with, so the copy stays inside
  // table.
  std::memcpy(&section, table.data() + index * sizeof section, sizeof section);
  return section;
}

template <class Shdr>
std::optional<std::string> Contents(FileBytes& file, const Shdr& section) {
  // SHT_NOBITS sections occupy no file bytes, so their offset and size describe nothing to read;
  // the size cap is checked before Read allocates.
  if (section.sh_type == SHT_NOBITS || section.sh_size > kMaxSectionSize) return std::nullopt;
  return file.Read(section.sh_offset, section.sh_size);
}

// Empty unless the name starts and ends inside the name table.
std::string_view NameAt(std::string_view names, std::uint64_t offset) {
  if (offset >= names.size()) return {};
  const std::string_view rest = names.substr(offset);
  const std::size_t end = rest.find('\0');
  // A name with no zero before the table's end counts as no name, so a name cut off by the table's
  // end never matches.
  return end == std::string_view::npos ? std::string_view{} : rest.substr(0, end);
}

template <class Ehdr, class Shdr>
std::optional<std::string> FindSection(FileBytes& file, std::string_view name) {
  const auto header = file.ReadStruct<Ehdr>(0);
  // The table is indexed by sizeof(Shdr), so any other entry size is refused.
  if (!header || header->e_shoff == 0 || header->e_shentsize != sizeof(Shdr)) return std::nullopt;
  const auto first = file.ReadStruct<Shdr>(header->e_shoff);
  if (!first) return std::nullopt;
  // Files with very many sections keep the count and the name table's index
  // in section 0.
  const std::uint64_t count = header->e_shnum != 0 ? header->e_shnum : first->sh_size;
  const std::uint64_t namesIndex =
      header->e_shstrndx == SHN_XINDEX ? first->sh_link : header->e_shstrndx;
  // Bounding count by the file size keeps count * sizeof(Shdr) from overflowing; Read below still
  // checks the offset.
  if (count > file.Size() / sizeof(Shdr) || namesIndex >= count) return std::nullopt;
  const auto table = file.Read(header->e_shoff, count * sizeof(Shdr));
  if (!table) return std::nullopt;
  const auto names = Contents(file, SectionAt<Shdr>(*table, namesIndex));
  if (!names) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    const Shdr section = SectionAt<Shdr>(*table, i);
    // The first header with a matching name decides, even when it turns out to have no readable
    // contents.
    if (NameAt(*names, section.sh_name) == name) return Contents(file, section);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadElfSection(const fs::path& file, std::string_view name) {
  std::error_code error;
  // A FIFO or device named by a user would block or never end.
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  FileBytes bytes(file);
  const auto ident = bytes.Read(0, EI_NIDENT);
  // The whole identification block is read first so the class and data bytes are in range; only
  // little-endian files go on.
  if (!ident || ident->compare(0, SELFMAG, ELFMAG) != 0 || (*ident)[EI_DATA] != ELFDATA2LSB)
    return std::nullopt;
  switch ((*ident)[EI_CLASS]) {
    case ELFCLASS64:
      return FindSection<Elf64_Ehdr, Elf64_Shdr>(bytes, name);
    case ELFCLASS32:
      return FindSection<Elf32_Ehdr, Elf32_Shdr>(bytes, name);
    default:
      return std::nullopt;
  }
}

}  // namespace qx::res
