/*
 * Reads an ELF file through libelf in the constructor and copies what it needs into the object's
 * own vectors, so the libelf handle and the descriptor are gone once construction ends. Segments
 * are read before sections, because a section's load address is worked out from the segment that
 * holds it. The lookups then scan those vectors in file order, by name or by run address, and hand
 * out pointers and spans that stay valid as long as the ElfFile does. Errors leave through fail as
 * exceptions carrying the path.
 */
#include "elf_file.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace rm46::image {

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

bool Section::allocated() const { return (flags & SHF_ALLOC) != 0; }

namespace {

struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};

struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Being noreturn lets requireSection and requireSymbol end in this call without a return
// statement.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw std::runtime_error(path + ": " + what);
}

}  // namespace

ElfFile::ElfFile(const std::string& path) : path_(path) {
  // libelf requires this version handshake before elf_begin.
  if (elf_version(EV_CURRENT) == EV_NONE) fail(path, "libelf is unusable");
  // Declared before the libelf handle, so on a throw as on a normal return elf_end runs first and
  // the descriptor closes after it.
  FileDescriptor file{::open(path.c_str(), O_RDONLY)};
  if (file.fd < 0) fail(path, "cannot open (was the firmware built?)");
  std::unique_ptr<Elf, ElfCloser> elf(elf_begin(file.fd, ELF_C_READ, nullptr));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) fail(path, "not an ELF file");

  GElf_Ehdr eh;
  if (!gelf_getehdr(elf.get(), &eh)) fail(path, "no ELF header");
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_machine != EM_ARM)
    fail(path, "not a 32-bit little-endian ARM ELF");
  entry_ = static_cast<uint32_t>(eh.e_entry);

  size_t phnum = 0;
  if (elf_getphdrnum(elf.get(), &phnum) != 0) fail(path, "unreadable program headers");
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(elf.get(), static_cast<int>(i), &ph)) fail(path, "bad program header");
    segments_.push_back({static_cast<uint32_t>(ph.p_type), static_cast<uint32_t>(ph.p_vaddr),
                         static_cast<uint32_t>(ph.p_paddr), static_cast<uint32_t>(ph.p_filesz),
                         static_cast<uint32_t>(ph.p_memsz), static_cast<uint32_t>(ph.p_flags),
                         static_cast<uint32_t>(ph.p_align)});
  }

  size_t shstrndx = 0;
  if (elf_getshdrstrndx(elf.get(), &shstrndx) != 0) fail(path, "no section name table");
  std::vector<std::pair<Elf_Scn*, GElf_Shdr>> symtabs;
  // Starting from nullptr skips the reserved section 0, so sections_[i] is ELF section i + 1 and a
  // symbol's shndx is not an index into sections_.
  for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn; scn = elf_nextscn(elf.get(), scn)) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) fail(path, "bad section header");
    Section s;
    const char* name = elf_strptr(elf.get(), shstrndx, sh.sh_name);
    s.name = name ? name : "";
    s.addr = static_cast<uint32_t>(sh.sh_addr);
    s.loadAddr = s.addr;
    s.size = static_cast<uint32_t>(sh.sh_size);
    s.type = sh.sh_type;
    s.flags = static_cast<uint32_t>(sh.sh_flags);
    s.align = static_cast<uint32_t>(sh.sh_addralign);
    if (sh.sh_type != SHT_NOBITS && sh.sh_size > 0) {
      Elf_Data* d = elf_getdata(scn, nullptr);
      if (!d || d->d_size != sh.sh_size) fail(path, "unreadable contents of section " + s.name);
      auto* p = static_cast<const uint8_t*>(d->d_buf);
      // The buffer belongs to the libelf handle, hence the copy.
      s.bytes.assign(p, p + d->d_size);
    }
    if (s.allocated() && s.type != SHT_NOBITS) {
      for (const Segment& g : segments_) {
        // The unsigned difference wraps for an address below the segment, so one comparison tests
        // both ends. With vaddr 0x08001500 and paddr 0x20, a section at 0x08001600 gets load
        // address 0x120.
        if (g.type == PT_LOAD && s.addr - g.vaddr < g.memsz) {
          s.loadAddr = g.paddr + (s.addr - g.vaddr);
          break;
        }
      }
    }
    if (sh.sh_type == SHT_SYMTAB) symtabs.emplace_back(scn, sh);
    sections_.push_back(std::move(s));
  }
  if (symtabs.empty()) fail(path, "no symbol table (stripped image?)");

  for (auto& [scn, sh] : symtabs) {
    Elf_Data* d = elf_getdata(scn, nullptr);
    if (!d) fail(path, "unreadable symbol table");
    // A zero entry size yields no symbols instead of a division by zero.
    size_t n = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
    // Entry 0 is the reserved null symbol.
    for (size_t i = 1; i < n; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(d, static_cast<int>(i), &sym)) fail(path, "bad symbol entry");
      const char* name = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
      symbols_.push_back({name ? name : "", static_cast<uint32_t>(sym.st_value),
                          static_cast<uint32_t>(sym.st_size),
                          static_cast<uint8_t>(GELF_ST_TYPE(sym.st_info)),
                          static_cast<uint8_t>(GELF_ST_BIND(sym.st_info)), sym.st_shndx});
    }
  }
}

const Section* ElfFile::section(std::string_view name) const {
  for (const Section& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

const Section& ElfFile::requireSection(std::string_view name) const {
  if (const Section* s = section(name)) return *s;
  fail(path_, "no section " + std::string(name));
}

// A non-local match wins at once; the first local one is remembered and returned if the scan finds
// nothing better.
const Symbol* ElfFile::symbol(std::string_view name) const {
  const Symbol* local = nullptr;
  for (const Symbol& s : symbols_) {
    if (s.name != name) continue;
    if (s.bind != STB_LOCAL) return &s;
    if (!local) local = &s;
  }
  return local;
}

const Symbol& ElfFile::requireSymbol(std::string_view name) const {
  if (const Symbol* s = symbol(name)) return *s;
  fail(path_, "no symbol " + std::string(name));
}

std::vector<const Symbol*> ElfFile::symbolsNamed(std::string_view name) const {
  std::vector<const Symbol*> out;
  for (const Symbol& s : symbols_)
    if (s.name == name) out.push_back(&s);
  return out;
}

// Sections that are not allocated usually carry address 0 and would otherwise match low flash
// addresses.
const Section* ElfFile::sectionAt(uint32_t addr) const {
  for (const Section& s : sections_)
    if (s.allocated() && s.size > 0 && s.contains(addr)) return &s;
  return nullptr;
}

std::span<const uint8_t> ElfFile::bytes(uint32_t addr, uint32_t n) const {
  const Section* s = sectionAt(addr);
  // The sum is 64 bits wide so that a large n cannot wrap past the check. At offset 0x1E of a
  // 0x20-byte section, n = 4 gives 0x22 and throws.
  if (!s || s->bytes.empty() || addr - s->addr + uint64_t{n} > s->size)
    fail(path_, std::to_string(n) + " bytes at " + hex(addr) + " are not all in one section with contents");
  return {s->bytes.data() + (addr - s->addr), n};
}

uint32_t ElfFile::read32(uint32_t addr) const {
  auto b = bytes(addr, 4);
  // Assembled byte by byte, so neither host byte order nor alignment matters.
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

}  // namespace rm46::image
