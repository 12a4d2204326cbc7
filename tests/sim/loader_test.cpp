// Loading: segments by physical address into flash, and every kind of bad image refused with a
// message that names the problem. The loader alone: no board, no emulator.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <span>

#include "loader/elf_image.hpp"
#include "memory_map.hpp"

namespace rm46::sim::test {
namespace {

// Builds the path of a test program from its bare name, so program("hello") gives the programs
// directory followed by /hello.elf. The DirectoryIsALoadErrorNamingIt test passes that same
// directory constant on its own as the path to read.
std::string program(const std::string& name) { return std::string(RM46_SIM_PROGRAMS) + "/" + name + ".elf"; }

// The image loaded into erased flash, as the board does.
struct Loaded {
  // Starts with every byte at 0xFF, so a byte that the loader did not write still reads as erased.
  // The tail check in SegmentsGoToFlashByLoadAddress depends on this fill.
  std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize, 0xFF);
  ElfImage image;
};
// A LoadError passes straight through to the caller and the half-built result is dropped with its
// flash. The name is only a label for messages and need not match a real file; the rejection tests
// look for it in the error text.
Loaded load(std::span<const uint8_t> bytes, const std::string& name) {
  Loaded l;
  l.image = ElfImage::load(bytes, name, l.flash);
  return l;
}

// A file that can't be opened gives an empty vector, not an exception. The rejection test's size
// check turns that into a failure before any header is touched.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns a reference into the vector's own bytes, so writing a field damages the image in place.
// It checks no size: the vector must hold a whole header, and the reference must not be used after
// a resize that moves or shortens the data.
Elf32_Ehdr& ehdr(std::vector<uint8_t>& f) { return *reinterpret_cast<Elf32_Ehdr*>(f.data()); }
// Steps by the struct's size, 32 bytes, and not by e_phentsize, so entry 1 is at e_phoff + 32 even
// after a case has changed the size field in the header.
Elf32_Phdr& phdr(std::vector<uint8_t>& f, unsigned i) {
  return *reinterpret_cast<Elf32_Phdr*>(f.data() + ehdr(f).e_phoff + i * sizeof(Elf32_Phdr));
}
Elf32_Shdr& shdr(std::vector<uint8_t>& f, unsigned i) {
  return *reinterpret_cast<Elf32_Shdr*>(f.data() + ehdr(f).e_shoff + i * sizeof(Elf32_Shdr));
}
// Index of the first section of `type`.
unsigned sectionOfType(std::vector<uint8_t>& f, uint32_t type) {
  // ADD_FAILURE marks the test failed but does not leave the function, which still has to return
  // an index. Callers then carry on with section 0.
  for (unsigned i = 0; i < ehdr(f).e_shnum; ++i)
    if (shdr(f, i).sh_type == type) return i;
  ADD_FAILURE() << "no section of type " << type;
  return 0;
}
Elf32_Shdr& symtab(std::vector<uint8_t>& f) { return shdr(f, sectionOfType(f, SHT_SYMTAB)); }
// Index of the first PT_LOAD segment with file bytes at load address `paddr`.
unsigned loadSegmentAt(std::vector<uint8_t>& f, uint32_t paddr) {
  // Requires file bytes, so a segment that is only zero fill is passed over even when its load
  // address matches. The match is on the exact start address, not on an address inside the
  // segment.
  for (unsigned i = 0; i < ehdr(f).e_phnum; ++i)
    if (phdr(f, i).p_type == PT_LOAD && phdr(f, i).p_filesz && phdr(f, i).p_paddr == paddr) return i;
  ADD_FAILURE() << "no segment at 0x" << std::hex << paddr;
  return 0;
}

TEST(Loader, SegmentsGoToFlashByLoadAddress) {
  // brackets.elf has a RAM-resident section stored in flash: run address in RAM, load address in flash.
  const std::vector<uint8_t> file = readAll(program("brackets"));
  const Loaded l = load(file, "brackets.elf");
  const SymbolTable symbols(l.image.symbols);
  // The pointer returned by find is used to the end of the test, so the table is kept in a named
  // variable that lives as long.
  const Symbol* ram = symbols.find("ram_bracket");
  ASSERT_NE(ram, nullptr);
  // Compares only the top byte: any address from 0x08000000 to 0x08FFFFFF passes.
  EXPECT_EQ(ram->addr & 0xFF000000u, 0x08000000u);
  bool found = false;
  for (const Segment& seg : l.image.segments) {
    // Finds the segment by run address, which works only while ram_bracket is the first thing in
    // its segment.
    if (seg.vaddr != ram->addr) continue;
    found = true;
    // The sum is made in 64 bits so that a large address cannot wrap round and pass. It is an
    // ASSERT because the memcmp below reads flash over this range.
    ASSERT_LE(uint64_t(seg.paddr) + seg.filesz, kFlashSize);
    // flash holds the bytes the file stores for that segment
    const uint8_t* flashCopy = l.flash.data() + seg.paddr;
    bool matches = false;
    // Looks for the flash contents at every fourth byte of the file, so the segment's file offset
    // has to be a multiple of 4.
    for (size_t off = 0; off + seg.filesz <= file.size() && !matches; off += 4)
      matches = std::memcmp(file.data() + off, flashCopy, seg.filesz) == 0;
    EXPECT_TRUE(matches);
  }
  // Without this the test would pass when no segment matched and the loop compared nothing.
  EXPECT_TRUE(found);
  // the rest of flash stays erased
  EXPECT_TRUE(std::all_of(l.flash.begin() + 0x000FFF00, l.flash.begin() + 0x00100000, [](uint8_t b) { return b == 0xFF; }));
}

struct BadImage {
  const char* name;
  const char* base;  // program to damage
  // Gets the whole file by reference, so a case can shorten or replace it as well as change a
  // field.
  std::function<void(std::vector<uint8_t>&)> damage;
  const char* message;  // part of the LoadError text
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of BadImage.
void PrintTo(const BadImage& b, std::ostream* os) { *os << b.name << " (" << b.base << "): " << b.message; }

class LoaderRejects : public ::testing::TestWithParam<BadImage> {};

TEST_P(LoaderRejects, WithAClearMessage) {
  std::vector<uint8_t> f = readAll(program(GetParam().base));
  // Most damage functions read header fields at once, so a missing or tiny base program has to
  // stop the test here.
  ASSERT_GT(f.size(), sizeof(Elf32_Ehdr));
  GetParam().damage(f);
  try {
    load(f, "damaged.elf");
    FAIL() << "loaded a damaged image";
  } catch (const LoadError& e) {
    // Looks for a part of the text, so the loader may add detail around it. An exception of
    // another type is not caught here and fails the test.
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("damaged.elf"), std::string::npos) << e.what();
  }
}

// Some expected messages hold numbers taken from the layout of hello.elf, such as 6 sections,
// section names in section 5 and symbol names in section 4. A change to how that program is built
// or linked can alter them. The case name becomes part of the test name, so it must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    BadImages, LoaderRejects,
    ::testing::Values(
        BadImage{"empty", "hello", [](auto& f) { f.clear(); }, "not an ELF file"},
        BadImage{"text", "hello", [](auto& f) { f.assign(200, 'x'); }, "not an ELF file"},
        BadImage{"elf64", "hello", [](auto& f) { f[EI_CLASS] = ELFCLASS64; }, "not a 32-bit ELF"},
        BadImage{"big_endian", "hello", [](auto& f) { f[EI_DATA] = ELFDATA2MSB; }, "not a little-endian"},
        BadImage{"x86", "hello", [](auto& f) { ehdr(f).e_machine = EM_386; }, "not an ARM image"},
        BadImage{"relocatable", "hello", [](auto& f) { ehdr(f).e_type = ET_REL; }, "not an executable"},
        BadImage{"header_only", "hello", [](auto& f) { f.resize(sizeof(Elf32_Ehdr)); }, "truncated"},
        BadImage{"segment_cut", "hello", [](auto& f) { f.resize(phdr(f, loadSegmentAt(f, 0)).p_offset + 8); }, "truncated"},
        BadImage{"segment_in_ram", "hello", [](auto& f) { phdr(f, loadSegmentAt(f, 0)).p_paddr = 0x08000000; }, "outside flash"},
        BadImage{"segment_past_flash", "hello", [](auto& f) { phdr(f, loadSegmentAt(f, 0)).p_paddr = 0x0013FFF0; }, "outside flash"},
        BadImage{"no_reset_vector", "hello", [](auto& f) { phdr(f, loadSegmentAt(f, 0)).p_paddr = 0x100; }, "no reset vector"},
        BadImage{"file_bigger_than_memory", "hello", [](auto& f) { phdr(f, loadSegmentAt(f, 0)).p_memsz = 4; }, "more file bytes"},
        BadImage{"overlapping", "brackets",
                 [](auto& f) {
                   // the stored RAM section placed over the start of the code
                   for (unsigned i = 0; i < ehdr(f).e_phnum; ++i)
                     if (phdr(f, i).p_type == PT_LOAD && phdr(f, i).p_filesz && phdr(f, i).p_paddr != 0)
                       phdr(f, i).p_paddr = 0x40;
                 },
                 "overlaps"},
        BadImage{"no_program_headers", "hello", [](auto& f) { ehdr(f).e_phnum = 0; }, "no program headers"},
        BadImage{"program_header_entry_size", "hello", [](auto& f) { ehdr(f).e_phentsize = 40; },
                 "program header entry size is 40 bytes"},
        BadImage{"section_header_entry_size", "hello", [](auto& f) { ehdr(f).e_shentsize = 20; },
                 "section header entry size is 20 bytes"},
        BadImage{"section_table_past_end", "hello", [](auto& f) { ehdr(f).e_shoff = uint32_t(f.size() + 64); },
                 "section header table at"},
        BadImage{"section_table_cut", "hello", [](auto& f) { f.resize(ehdr(f).e_shoff + 2 * sizeof(Elf32_Shdr)); },
                 "section count 6 is out of range"},
        BadImage{"section_count", "hello", [](auto& f) { ehdr(f).e_shnum = 200; }, "section count 200 is out of range"},
        BadImage{"string_table_index", "hello", [](auto& f) { ehdr(f).e_shstrndx = ehdr(f).e_shnum; },
                 "section name string table index 6 is out of range"},
        BadImage{"section_name_out_of_range", "hello", [](auto& f) { shdr(f, 1).sh_name = 0x7000; },
                 "section 1: name offset 0x7000 is out of range"},
        BadImage{"section_names_unterminated", "hello",
                 [](auto& f) {
                   Elf32_Shdr& n = shdr(f, ehdr(f).e_shstrndx);
                   // Overwrites the table's last byte, the NUL that ends its final name. A table
                   // of 20 bytes at offset 100 has that byte at 119.
                   f[n.sh_offset + n.sh_size - 1] = 'x';
                 },
                 "section name string table (section 5) does not end with a NUL"},
        BadImage{"symbol_entry_size_zero", "hello", [](auto& f) { symtab(f).sh_entsize = 0; },
                 "has entry size 0, not 16"},
        BadImage{"symbol_entry_size_wrong", "hello", [](auto& f) { symtab(f).sh_entsize = 24; },
                 "has entry size 24, not 16"},
        BadImage{"symbol_link_out_of_range", "hello", [](auto& f) { symtab(f).sh_link = 77; }, "bad link 77"},
        BadImage{"symbol_link_not_strings", "hello", [](auto& f) { symtab(f).sh_link = 1; },
                 "symbol string table (section 1) is not a string table"},
        BadImage{"symbol_name_out_of_range", "hello",
                 [](auto& f) {
                   Elf32_Sym* sym = reinterpret_cast<Elf32_Sym*>(f.data() + symtab(f).sh_offset);
                   // st_name is an offset into the string table. The index 3 and the offset both
                   // come back in the expected message.
                   sym[3].st_name = 0x10000;
                 },
                 "symbol 3 of section 3: name offset 0x10000 is out of range"},
        BadImage{"symbol_names_unterminated", "hello",
                 [](auto& f) {
                   // The symbol table's sh_link holds the index of its string table, so this
                   // damages the symbol names and leaves the section names whole.
                   Elf32_Shdr& n = shdr(f, symtab(f).sh_link);
                   f[n.sh_offset + n.sh_size - 1] = 'x';
                 },
                 "symbol string table (section 4) does not end with a NUL"},
        BadImage{"symbols_past_end", "hello", [](auto& f) { symtab(f).sh_size = 0x100000; }, "runs past the end of the file"},
        BadImage{"run_record_not_a_number", "stop_spin_budget",
                 [](auto& f) {
                   const std::string record = "max-cycles=2000500000";
                   // Searches the raw file for the text, so the case needs no lookup of the
                   // section by name.
                   auto at = std::search(f.begin(), f.end(), record.begin(), record.end());
                   // A fatal failure here leaves only the lambda, before the iterator is used; the
                   // test body then goes on with the undamaged image.
                   ASSERT_NE(at, f.end());
                   // "max-cycles=" takes indexes 0 to 10 and the digits start at 11, so index 15
                   // is the 5: 2000500000 becomes 2000x00000. The digits before the x would still
                   // read as 2000, so the loader has to check the whole text.
                   at[15] = 'x';
                 },
                 "section .rm46.run: \"max-cycles=2000x00000\" is not max-cycles= and a whole number"},
        BadImage{"zero_fill_outside_memory", "hello",
                 [](auto& f) {
                   // The load address and file bytes stay as they were, so only the zero-filled
                   // part is out of range.
                   Elf32_Phdr& p = phdr(f, loadSegmentAt(f, 0));
                   p.p_memsz = 0x40000000;  // 1 GiB of zeros from address 0: far past flash
                 },
                 "lies outside RAM and flash"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Loader, RunRecordGivesTheCyclesTheRunNeeds) {
  EXPECT_EQ(load(readAll(program("stop_spin_budget")), "budget.elf").image.cyclesNeeded, 2'000'500'000u);
  // An image without the record gives an empty optional, which is distinct from a record of 0.
  EXPECT_EQ(load(readAll(program("hello")), "hello.elf").image.cyclesNeeded, std::nullopt);
}

TEST(Loader, MissingFileIsALoadError) {
  EXPECT_THROW(ElfImage::readFile("/nonexistent/image.elf"), LoadError);
}

TEST(Loader, ZeroFilledSegmentInRamIsAccepted) {
  // the usual .bss: a RAM segment with memory bytes and no file bytes
  std::vector<uint8_t> f = readAll(program("hello"));
  Elf32_Phdr& p = phdr(f, loadSegmentAt(f, 0));
  // Memory size above file size is legal and means zero fill for the difference, here 0x100 bytes.
  // The file_bigger_than_memory case covers the reverse.
  p.p_memsz = p.p_filesz + 0x100;
  EXPECT_NO_THROW(load(f, "ok.elf"));
}

TEST(Loader, DirectoryIsALoadErrorNamingIt) {
  try {
    // On Linux a directory can be opened for reading and only the read itself fails, so it needs
    // its own message, apart from the missing file's.
    ElfImage::readFile(RM46_SIM_PROGRAMS);
    FAIL() << "loaded a directory";
  } catch (const LoadError& e) {
    EXPECT_NE(std::string(e.what()).find("is a directory"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace rm46::sim::test
