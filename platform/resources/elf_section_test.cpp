/*
 * Builds small ELF32 and ELF64 files in memory with MinimalElf, writes them to a per-process
 * temporary folder, and checks ReadElfSection on them. The checks cover exact-name lookup,
 * extended section numbering, every truncation, targeted damage, random byte changes and paths
 * that are not ELF files. A Damage callback edits the finished headers just before serialization,
 * so each case alters an otherwise valid file. A last test reads a real system program to check
 * the fixture's layout against a linker's output.
 */
#include "platform/resources/elf_section.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace qx::res {
namespace {
namespace fs = std::filesystem;

// Traits that let one typed test body run for both ELF classes.
struct Elf64 {
  using Ehdr = Elf64_Ehdr;
  using Shdr = Elf64_Shdr;
  static constexpr unsigned char kClass = ELFCLASS64;
};
struct Elf32 {
  using Ehdr = Elf32_Ehdr;
  using Shdr = Elf32_Shdr;
  static constexpr unsigned char kClass = ELFCLASS32;
};

struct Section {
  std::string name;
  std::string data;
};

// Section headers as the fixture lays them out: 0 is the null section, 1 the
// name table, the given sections follow from 2.
constexpr std::size_t kFirst = 2;

template <class Elf>
using Damage = std::function<void(typename Elf::Ehdr&, std::vector<typename Elf::Shdr>&)>;

// The smallest ELF file the reader has to understand: header, name table,
// section contents, section headers.
template <class Elf>
std::string MinimalElf(const std::vector<Section>& sections, const Damage<Elf>& damage = {}) {
  using Shdr = typename Elf::Shdr;
  // The name table starts with a zero byte, so offset 0 names the empty string that the null
  // section 0 uses.
  std::string names(1, '\0');
  std::string contents;
  // Appends the name to the name table and the data to the contents, recording the offset the data
  // will have in the file, right after the file header.
  const auto place = [&](Shdr& h, std::uint32_t type, const std::string& name,
                         const std::string& data) {
    h.sh_type = type;
    h.sh_name = static_cast<decltype(h.sh_name)>(names.size());
    names += name + '\0';
    h.sh_offset = static_cast<decltype(h.sh_offset)>(sizeof(typename Elf::Ehdr) + contents.size());
    h.sh_size = static_cast<decltype(h.sh_size)>(data.size());
    contents += data;
  };
  // Value-initialized, so header 0 stays all zero as the null section.
  std::vector<Shdr> headers(kFirst + sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i)
    place(headers[kFirst + i], SHT_PROGBITS, sections[i].name, sections[i].data);
  // The name table names itself last, so it is complete when placed.
  const std::string selfName = ".shstrtab";
  const std::string finalNames = names + selfName + '\0';
  // finalNames already contains ".shstrtab", so the size recorded matches the table written, and
  // section 1's name offset is names.size() just before it.
  place(headers[1], SHT_STRTAB, selfName, finalNames);

  typename Elf::Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = Elf::kClass;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof header;
  // Section headers follow all contents, so their offset is the header size plus the contents'
  // length.
  header.e_shoff = static_cast<decltype(header.e_shoff)>(sizeof header + contents.size());
  header.e_shentsize = sizeof(typename Elf::Shdr);
  header.e_shnum = static_cast<std::uint16_t>(headers.size());
  header.e_shstrndx = 1;
  // Damage runs after every field is set and before anything is serialized.
  if (damage) damage(header, headers);

  std::string file(reinterpret_cast<const char*>(&header), sizeof header);
  file += contents;
  for (const auto& h : headers) file.append(reinterpret_cast<const char*>(&h), sizeof h);
  return file;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes from sharing one folder.
    dir_ = fs::temp_directory_path() / ("qx_elf_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& bytes, const std::string& name = "file") {
    const fs::path file = dir_ / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return file;
  }

  fs::path dir_;
};

template <class Elf>
class ElfSectionTest : public TempDir {
 protected:
  // ".qxresx" shares the ".qxres" prefix and comes before it, so only an exact comparison finds
  // the right section.
  const std::vector<Section> sections_ = {
      {".text", "code"}, {".qxresx", "not ours"}, {".qxres", "ours"}};
  // Index of ".qxres": kFirst plus its position 2 in sections_.
  static constexpr std::size_t kOurs = kFirst + 2;
};

using ElfClasses = ::testing::Types<Elf64, Elf32>;
TYPED_TEST_SUITE(ElfSectionTest, ElfClasses);

TYPED_TEST(ElfSectionTest, FindsSectionsByExactName) {
  const fs::path file = this->Write(MinimalElf<TypeParam>(this->sections_));
  EXPECT_EQ(ReadElfSection(file, ".qxres"), "ours");
  EXPECT_EQ(ReadElfSection(file, ".text"), "code");
  // A prefix of an existing name does not match.
  EXPECT_EQ(ReadElfSection(file, ".qx"), std::nullopt);
  EXPECT_EQ(ReadElfSection(file, ".data"), std::nullopt);
}

TYPED_TEST(ElfSectionTest, FollowsExtendedSectionNumbering) {
  using Elf = TypeParam;
  const fs::path file = this->Write(MinimalElf<Elf>(
      this->sections_, [](typename Elf::Ehdr& h, std::vector<typename Elf::Shdr>& s) {
        // Moves the count and the name-table index into section 0 and sets the header markers that
        // send the reader there.
        s[0].sh_size = h.e_shnum;
        s[0].sh_link = h.e_shstrndx;
        h.e_shnum = 0;
        h.e_shstrndx = SHN_XINDEX;
      }));
  EXPECT_EQ(ReadElfSection(file, ".qxres"), "ours");
}

TYPED_TEST(ElfSectionTest, EveryTruncationHasNoSection) {
  const std::string elf = MinimalElf<TypeParam>(this->sections_);
  // Section headers sit last in the file, so every prefix, from empty to one byte short, cuts the
  // table and must give nothing.
  for (std::size_t size = 0; size < elf.size(); ++size)
    EXPECT_EQ(ReadElfSection(this->Write(elf.substr(0, size)), ".qxres"), std::nullopt) << size;
}

TYPED_TEST(ElfSectionTest, DamagedFilesHaveNoSection) {
  using Elf = TypeParam;
  using Ehdr = typename Elf::Ehdr;
  using Shdr = typename Elf::Shdr;
  constexpr auto kOurs = TestFixture::kOurs;
  // The largest value of a field's own type, so each damage fits both the 32- and 64-bit widths.
  const auto most = [](auto field) { return std::numeric_limits<decltype(field)>::max(); };
  const struct {
    const char* what;
    Damage<Elf> damage;
  } cases[] = {
      {"bad magic", [](Ehdr& h, auto&) { h.e_ident[EI_MAG1] = 'X'; }},
      {"big-endian", [](Ehdr& h, auto&) { h.e_ident[EI_DATA] = ELFDATA2MSB; }},
      {"unknown class", [](Ehdr& h, auto&) { h.e_ident[EI_CLASS] = 7; }},
      {"no section headers", [](Ehdr& h, auto&) { h.e_shoff = 0; }},
      {"headers beyond the end", [&](Ehdr& h, auto&) { h.e_shoff = most(h.e_shoff) - 8; }},
      {"wrong header size", [](Ehdr& h, auto&) { h.e_shentsize = sizeof(Shdr) + 8; }},
      {"name table index too large", [](Ehdr& h, auto&) { h.e_shstrndx = 40; }},
      {"section count beyond the file",
       [&](Ehdr& h, std::vector<Shdr>& s) {
         // A count near its type's maximum, read from section 0, must be refused by the
         // count-against-file-size check.
         h.e_shnum = 0;
         s[0].sh_size = most(s[0].sh_size);
       }},
      {"contents beyond the end", [](Ehdr&, std::vector<Shdr>& s) { s[kOurs].sh_offset += 4096; }},
      {"offset and size wrap around",
       [&](Ehdr&, std::vector<Shdr>& s) { s[kOurs].sh_offset = most(s[kOurs].sh_offset) - 1; }},
      {"oversized section",
       [](Ehdr&, std::vector<Shdr>& s) { s[kOurs].sh_size = kMaxSectionSize + 1; }},
      {"section without contents", [](Ehdr&, std::vector<Shdr>& s) { s[kOurs].sh_type = SHT_NOBITS; }},
      {"name outside the name table", [](Ehdr&, std::vector<Shdr>& s) { s[kOurs].sh_name = 4000; }},
      {"name without its end",
       [](Ehdr&, std::vector<Shdr>& s) {
         s[1].sh_size = s[kOurs].sh_name + 3;  // cuts ".qxres" to ".qx" with no NUL
       }},
  };
  // Each damage is applied on its own to a fresh valid file.
  for (const auto& c : cases) {
    const fs::path file = this->Write(MinimalElf<Elf>(this->sections_, c.damage));
    EXPECT_EQ(ReadElfSection(file, ".qxres"), std::nullopt) << c.what;
  }
}

// Under the sanitizers this shows that no damage makes the reader step
// outside what it read.
TYPED_TEST(ElfSectionTest, SurvivesRandomDamage) {
  const std::string elf = MinimalElf<TypeParam>(this->sections_);
  // A fixed seed makes every run damage the same bytes.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> position(0, elf.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 1000; ++round) {
    std::string damaged = elf;
    // One to three bytes change per round.
    for (int flips = 1 + round % 3; flips > 0; --flips)
      damaged[position(random)] = static_cast<char>(byte(random));
    const auto section = ReadElfSection(this->Write(damaged), ".qxres");
    // Damage may leave a readable section; anything returned can be no larger than the file it
    // came from.
    if (section) {
      EXPECT_LE(section->size(), elf.size());
    }
  }
}

TEST_F(TempDir, FilesThatAreNoElfFilesHaveNoSection) {
  ::mkfifo((dir_ / "fifo").c_str(), 0600);  // opening it for reading would block
  fs::create_directory(dir_ / "folder");
  // A text file, an empty file, a missing path, a folder and a FIFO must all give nothing, the
  // FIFO without being opened.
  for (const fs::path& file : {Write("just text\n"), Write(""), dir_ / "missing",
                               dir_ / "folder", dir_ / "fifo"})
    EXPECT_EQ(ReadElfSection(file, ".qxres"), std::nullopt) << file;
}

// A linker's output, to check the fixture's idea of ELF against the real thing.
TEST(ElfSection, ReadsARealProgram) {
  // .interp holds the program interpreter's path with its terminating zero, which the returned
  // bytes keep.
  const auto interpreter = ReadElfSection("/bin/true", ".interp");
  ASSERT_TRUE(interpreter);
  EXPECT_TRUE(interpreter->starts_with("/lib")) << *interpreter;
  EXPECT_EQ(interpreter->back(), '\0');
  EXPECT_EQ(ReadElfSection("/bin/true", ".qxres"), std::nullopt);
}

}  // namespace
}  // namespace qx::res
