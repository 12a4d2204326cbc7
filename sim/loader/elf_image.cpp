/*
 * Turns the bytes of an ELF file into a flash image plus what the simulator keeps about it: entry
 * point, stored segments, sorted symbols and the cycle count from the run record. readFile()
 * fetches the bytes and load() does the rest, checking the raw headers by hand before libelf walks
 * them. Segments are copied into the caller's flash first; the section tables are checked after
 * that, and symbols are read last. Every refusal is thrown as a LoadError, so flash may already
 * hold some segments when load() fails.
 */
#include "loader/elf_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <gelf.h>
#include <libelf.h>

#include "memory_map.hpp"

namespace rm46::sim {

namespace {

// Ends the libelf descriptor on each way out of load(), including the throws made by fail().
struct ElfHandle {
  Elf* e = nullptr;
  ~ElfHandle() {
    if (e) elf_end(e);
  }
};

[[noreturn]] void fail(const std::string& name, const std::string& what) {
  throw LoadError(fmt::format("{}: {}", name, what));
}

// The tests run left to right, so a lone "$" stops at its terminator and n[2] is not read. "$t"
// and "$t.12" match, "$tab" does not.
bool isMappingSymbol(const char* n) {
  // $a, $t, $d and their $x.N forms mark code/data kinds, not places
  return n[0] == '$' && (n[1] == 'a' || n[1] == 't' || n[1] == 'd') && (n[2] == 0 || n[2] == '.');
}

// The section header table and the tables it points to, checked before libelf reads them: libelf
// skips what it cannot read, so a damaged table would otherwise lose the symbols (the stop loop,
// the brackets) without a word. The checks are those a binary tool such as readelf makes.
void checkSections(std::span<const uint8_t> bytes, const Elf32_Ehdr& eh, const std::string& name) {
  const uint64_t size = bytes.size();
  if (eh.e_shoff == 0) {
    if (eh.e_shnum) fail(name, fmt::format("section header table offset is 0 but {} sections are declared", eh.e_shnum));
    return;  // no section headers: no symbols, still loadable
  }
  // The shdr lambda below steps by sizeof(Elf32_Shdr), so another entry size would make it read
  // the wrong bytes.
  if (eh.e_shentsize != sizeof(Elf32_Shdr))
    fail(name, fmt::format("section header entry size is {} bytes, not {}", eh.e_shentsize, sizeof(Elf32_Shdr)));
  // The offset is compared first so that the subtraction cannot wrap. Passing this also makes
  // section 0 readable, which the count below may depend on.
  if (eh.e_shoff > size || size - eh.e_shoff < sizeof(Elf32_Shdr))
    fail(name, fmt::format("section header table at 0x{:x} lies past the end of the file ({} bytes)", eh.e_shoff, size));
  // Copies the header out because the table may start at an unaligned offset. It checks no bounds:
  // i must be below shnum.
  auto shdr = [&](uint64_t i) {
    Elf32_Shdr h;
    std::memcpy(&h, bytes.data() + eh.e_shoff + i * sizeof(Elf32_Shdr), sizeof h);
    return h;
  };
  const Elf32_Shdr first = shdr(0);
  const uint64_t shnum = eh.e_shnum ? eh.e_shnum : first.sh_size;  // 0: the count is in section 0
  if (shnum == 0) fail(name, "section header table has no entries");
  // Dividing gives the number of whole entries that fit: with 1000 bytes and a table at 800, 200 /
  // 40 allows 5 sections.
  if (shnum > (size - eh.e_shoff) / sizeof(Elf32_Shdr))
    fail(name, fmt::format("section count {} is out of range: a table of that many entries at 0x{:x} runs past the "
                           "end of the file ({} bytes)", shnum, eh.e_shoff, size));
  // SHN_XINDEX says the index does not fit the 16-bit header field and is held in section 0's link
  // instead.
  const uint64_t shstrndx = eh.e_shstrndx == SHN_XINDEX ? first.sh_link : eh.e_shstrndx;
  if (shstrndx >= shnum)
    fail(name, fmt::format("section name string table index {} is out of range ({} sections)", shstrndx, shnum));

  // Section 0 is left out because its size and link can carry the extended count and index rather
  // than a range. NOBITS sections take no space in the file, so their size proves nothing about
  // it.
  for (uint64_t i = 1; i < shnum; ++i) {
    Elf32_Shdr h = shdr(i);
    if (h.sh_type != SHT_NOBITS && (h.sh_offset > size || h.sh_size > size - h.sh_offset))
      fail(name, fmt::format("section {} (offset 0x{:x}, 0x{:x} bytes) runs past the end of the file ({} bytes)", i,
                             h.sh_offset, h.sh_size, size));
  }
  // A string table: in the file (checked above), ends with a terminator; returns its size.
  auto strtab = [&](uint64_t i, const char* what) -> uint32_t {
    Elf32_Shdr h = shdr(i);
    // This also shuts out NOBITS sections, whose range the loop above did not check, before the
    // last byte is read.
    if (h.sh_type != SHT_STRTAB) fail(name, fmt::format("{} (section {}) is not a string table (type {})", what, i, h.sh_type));
    // Size 0 is tested first, or the index would fall before the table. With a final NUL, a name
    // starting at any offset below the size ends inside the table.
    if (h.sh_size == 0 || bytes[h.sh_offset + h.sh_size - 1] != 0)
      fail(name, fmt::format("{} (section {}) does not end with a NUL terminator", what, i));
    return h.sh_size;
  };
  // Without a section name table no names are checked here, and load() then looks for no run
  // record.
  if (shstrndx != SHN_UNDEF) {
    uint32_t n = strtab(shstrndx, "section name string table");
    for (uint64_t i = 0; i < shnum; ++i)
      if (shdr(i).sh_name >= n)
        fail(name, fmt::format("section {}: name offset 0x{:x} is out of range of the section name string table "
                               "(0x{:x} bytes)", i, shdr(i).sh_name, n));
  }
  for (uint64_t i = 1; i < shnum; ++i) {
    Elf32_Shdr h = shdr(i);
    if (h.sh_type != SHT_SYMTAB) continue;
    if (h.sh_entsize != sizeof(Elf32_Sym))
      fail(name, fmt::format("symbol table (section {}) has entry size {}, not {}", i, h.sh_entsize, sizeof(Elf32_Sym)));
    if (h.sh_size % sizeof(Elf32_Sym))
      fail(name, fmt::format("symbol table (section {}) size 0x{:x} is not a whole number of entries", i, h.sh_size));
    // Must come before strtab(), which reads the header of whatever index it is given.
    if (h.sh_link == SHN_UNDEF || h.sh_link >= shnum)
      fail(name, fmt::format("symbol table (section {}) has a bad link {} to its string table ({} sections)", i,
                             h.sh_link, shnum));
    uint32_t n = strtab(h.sh_link, "symbol string table");
    // The size was found to be a multiple of the entry size, so this visits whole entries only:
    // 0x30 bytes give three of 16.
    for (uint32_t k = 0; k < h.sh_size / sizeof(Elf32_Sym); ++k) {
      Elf32_Sym sym;
      std::memcpy(&sym, bytes.data() + h.sh_offset + uint64_t(k) * sizeof sym, sizeof sym);
      if (sym.st_name >= n)
        fail(name, fmt::format("symbol {} of section {}: name offset 0x{:x} is out of range of its string table "
                               "(0x{:x} bytes)", k, i, sym.st_name, n));
    }
  }
}

// The run record (.rm46.run): NUL-terminated "key=value" strings; max-cycles is the one known.
std::optional<uint64_t> cyclesNeededOf(std::string_view record, const std::string& name) {
  // Stays empty when the record has no max-cycles entry; when it has several, the last one counts.
  std::optional<uint64_t> cycles;
  while (!record.empty()) {
    std::string_view entry = record.substr(0, record.find('\0'));
    // The last entry may lack its NUL, and then size() + 1 is one more than what is left; min
    // keeps the removal in range. An empty entry still removes one byte, so the loop moves on.
    record.remove_prefix(std::min(record.size(), entry.size() + 1));
    constexpr std::string_view kKey = "max-cycles=";
    if (!entry.starts_with(kKey)) continue;  // for other readers
    std::string_view value = entry.substr(kKey.size());
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // from_chars stops at the first character that is not a digit, so "100k" yields 100 with end
    // short of the value's end and is refused. A number too large for 64 bits sets ec.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n == 0)
      fail(name, fmt::format("section .rm46.run: \"{}\" is not max-cycles= and a whole number of cycles from 1", entry));
    cycles = n;
  }
  return cycles;
}

}  // namespace

std::vector<uint8_t> ElfImage::readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw LoadError(fmt::format("{}: cannot open: {}", path, std::strerror(errno)));
  // Closes the descriptor on the throws below as well. Their messages are built before unwinding
  // starts, so close() cannot disturb the errno they report.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) throw LoadError(fmt::format("{}: cannot read: {}", path, std::strerror(errno)));
  if (S_ISDIR(st.st_mode)) throw LoadError(fmt::format("{}: is a directory, not an ELF image", path));
  if (!S_ISREG(st.st_mode)) throw LoadError(fmt::format("{}: not a regular file", path));
  std::vector<uint8_t> bytes(size_t(st.st_size));
  size_t got = 0;
  // read() may return fewer bytes than asked for, so it is repeated until the size taken from
  // fstat is reached. Bytes added to the file after that are not read.
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw LoadError(fmt::format("{}: read error: {}", path, std::strerror(errno)));
    if (n == 0) break;  // shrank while reading
    got += size_t(n);
  }
  // Drops the zero-filled tail left by a file that ended early, so that load() checks its bounds
  // against bytes really read.
  bytes.resize(got);
  return bytes;
}

// flash must span all kFlashSize bytes: load addresses are checked against that constant, not
// against flash.size(). Bytes that no segment covers keep their old contents.
ElfImage ElfImage::load(std::span<const uint8_t> bytes, const std::string& name, std::span<uint8_t> flash) {
  ElfImage img;
  img.name = name;
  // The size test comes first because the class and data bytes read next lie within the EI_NIDENT
  // bytes it guarantees.
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
    fail(name, "not an ELF file (no ELF magic)");
  if (bytes[EI_CLASS] != ELFCLASS32) fail(name, "not a 32-bit ELF file (ELF class is not ELFCLASS32)");
  if (bytes[EI_DATA] != ELFDATA2LSB) fail(name, "not a little-endian ELF file");
  if (bytes.size() < sizeof(Elf32_Ehdr)) fail(name, fmt::format("truncated: {} bytes, shorter than the ELF header", bytes.size()));

  Elf32_Ehdr raw;
  std::memcpy(&raw, bytes.data(), sizeof raw);
  // The product is taken in 64 bits and the offset compared first, so neither side of the
  // comparison can wrap.
  if (raw.e_phnum && (raw.e_phoff > bytes.size() || uint64_t(raw.e_phnum) * sizeof(Elf32_Phdr) > bytes.size() - raw.e_phoff))
    fail(name, fmt::format("truncated: program header table at 0x{:x} ({} entries) runs past the end of the file ({} bytes)",
                           raw.e_phoff, raw.e_phnum, bytes.size()));
  if (raw.e_phnum && raw.e_phentsize != sizeof(Elf32_Phdr))
    fail(name, fmt::format("program header entry size is {} bytes, not {}", raw.e_phentsize, sizeof(Elf32_Phdr)));

  // libelf requires this call before its other functions are used.
  if (elf_version(EV_CURRENT) == EV_NONE) fail(name, "libelf is unusable");
  // libelf wants a mutable buffer; it only reads it with ELF_C_READ_MMAP semantics here
  std::vector<char> copy(bytes.begin(), bytes.end());
  // Declared after copy so that it is destroyed first: the descriptor works on that buffer and
  // must end while it still exists.
  ElfHandle h;
  h.e = elf_memory(copy.data(), copy.size());
  if (!h.e || elf_kind(h.e) != ELF_K_ELF) fail(name, fmt::format("not a readable ELF file: {}", elf_errmsg(-1)));

  GElf_Ehdr eh;
  if (!gelf_getehdr(h.e, &eh)) fail(name, fmt::format("bad ELF header: {}", elf_errmsg(-1)));
  if (eh.e_machine != EM_ARM) fail(name, fmt::format("not an ARM image (e_machine = {})", eh.e_machine));
  if (eh.e_type != ET_EXEC) fail(name, fmt::format("not an executable (e_type = {})", eh.e_type));
  img.entry = uint32_t(eh.e_entry);

  size_t nph = 0;
  if (elf_getphdrnum(h.e, &nph) != 0) fail(name, fmt::format("bad program header table: {}", elf_errmsg(-1)));
  if (nph == 0) fail(name, "no program headers: nothing to load");

  for (size_t i = 0; i < nph; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(h.e, int(i), &ph)) fail(name, fmt::format("program header {}: {}", i, elf_errmsg(-1)));
    if (ph.p_type != PT_LOAD) continue;
    // Uses the virtual address, where the segment lives at run time, while the storage check
    // further down uses the physical one. This runs before RAM-only segments are skipped, so they
    // are checked too.
    if (ph.p_memsz > ph.p_filesz) {
      // A zero-filled part is the start-up code's to clear: it must be memory the board has.
      uint64_t lo = ph.p_vaddr, hi = lo + ph.p_memsz;
      auto inside = [&](uint64_t base, uint64_t n) { return lo >= base && hi <= base + n; };
      if (!inside(kFlashBase, kFlashSize) && !inside(kRamBase, kRamSize))
        fail(name, fmt::format("segment {}: memory size 0x{:x} (file size 0x{:x}) at 0x{:08x}..0x{:08x} lies outside "
                               "RAM and flash", i, ph.p_memsz, ph.p_filesz, lo, hi - 1));
    }
    if (ph.p_filesz == 0) continue;  // RAM-only segments are not stored
    if (ph.p_offset > bytes.size() || ph.p_filesz > bytes.size() - ph.p_offset)
      fail(name, fmt::format("truncated: segment {} (file offset 0x{:x}, 0x{:x} bytes) runs past the end of the file ({} bytes)",
                             i, ph.p_offset, ph.p_filesz, bytes.size()));
    if (ph.p_filesz > ph.p_memsz)
      fail(name, fmt::format("segment {} has more file bytes (0x{:x}) than memory bytes (0x{:x})", i, ph.p_filesz, ph.p_memsz));
    // Data that runs at a RAM address can be stored in flash, so placement goes by p_paddr. hi is
    // one past the last byte.
    uint64_t lo = ph.p_paddr, hi = ph.p_paddr + ph.p_filesz;
    if (lo < kFlashBase || hi > uint64_t(kFlashBase) + kFlashSize)
      fail(name, fmt::format("segment {}: load address 0x{:08x}..0x{:08x} lies outside flash (0x{:08x}..0x{:08x})", i,
                             lo, hi - 1, kFlashBase, kFlashBase + kFlashSize - 1));
    // Both ranges are half-open, so segments that merely touch are accepted: 0x0..0xff followed by
    // one at 0x100 passes.
    for (const Segment& s : img.segments)
      if (lo < uint64_t(s.paddr) + s.filesz && s.paddr < hi)
        fail(name, fmt::format("segment {} (0x{:08x}..0x{:08x}) overlaps the segment at 0x{:08x}..0x{:08x} in flash", i,
                               lo, hi - 1, s.paddr, s.paddr + s.filesz - 1));
    Segment s{uint32_t(ph.p_paddr), uint32_t(ph.p_vaddr), uint32_t(ph.p_filesz), uint32_t(ph.p_memsz), uint32_t(ph.p_flags)};
    // The flash range check above keeps both the subtraction and the copied length within
    // kFlashSize.
    std::memcpy(flash.data() + (s.paddr - kFlashBase), bytes.data() + ph.p_offset, s.filesz);
    img.segments.push_back(s);
  }
  if (img.segments.empty()) fail(name, "no loadable segment with file bytes");
  // One segment must hold all four bytes of the word; two segments that each store part of it do
  // not count.
  bool vector = std::any_of(img.segments.begin(), img.segments.end(),
                            [](const Segment& s) { return s.paddr <= kFlashBase && s.paddr + s.filesz >= kFlashBase + 4; });
  if (!vector) fail(name, "no reset vector: no segment stores the word at address 0x00000000");

  // Has to precede the loop below, which silently passes over whatever libelf cannot give it.
  checkSections(bytes, raw, name);

  // Symbols (optional: a stripped image still runs) and the run record
  size_t shstrndx = 0;
  if (elf_getshdrstrndx(h.e, &shstrndx) != 0) shstrndx = 0;
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(h.e, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) continue;
    if (sh.sh_type == SHT_PROGBITS && shstrndx) {
      const char* section = elf_strptr(h.e, shstrndx, sh.sh_name);
      // Only a section with this exact name is decoded. If there are several, the result of the
      // last one with data is kept.
      Elf_Data* data = section && std::string_view(section) == ".rm46.run" ? elf_getdata(scn, nullptr) : nullptr;
      if (data && data->d_buf)
        img.cyclesNeeded = cyclesNeededOf({static_cast<const char*>(data->d_buf), data->d_size}, name);
    }
    if (sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data || sh.sh_entsize == 0) continue;
    size_t n = data->d_size / sizeof(Elf32_Sym);
    for (size_t k = 0; k < n; ++k) {
      GElf_Sym sym;
      // Undefined symbols have no address in this image and absolute ones are plain values, so
      // neither names a place.
      if (!gelf_getsym(data, int(k), &sym) || sym.st_name == 0 || sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS)
        continue;
      int type = GELF_ST_TYPE(sym.st_info);
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
      const char* nm = elf_strptr(h.e, sh.sh_link, sym.st_name);
      if (!nm || !*nm || isMappingSymbol(nm)) continue;
      Symbol s;
      s.name = nm;
      s.function = type == STT_FUNC;
      // Bit 0 of an ARM function symbol marks Thumb code and is not part of the address: 0x1235
      // becomes thumb with addr 0x1234. Other symbols keep bit 0, since data may sit at an odd
      // address.
      s.thumb = s.function && (sym.st_value & 1);
      s.addr = uint32_t(sym.st_value) & (s.function ? ~1u : ~0u);
      s.size = uint32_t(sym.st_size);
      img.symbols.push_back(std::move(s));
    }
  }
  // Being stable, the sort leaves symbols of equal address and kind in the order the file lists
  // them.
  std::stable_sort(img.symbols.begin(), img.symbols.end(), [](const Symbol& a, const Symbol& b) {
    if (a.addr != b.addr) return a.addr < b.addr;
    return a.function > b.function;  // a function before a label at the same address
  });
  return img;
}

}  // namespace rm46::sim
