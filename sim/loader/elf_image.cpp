#include "loader/elf_image.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <gelf.h>
#include <libelf.h>

#include "board/memory_map.hpp"

namespace rm46::sim {

namespace {

struct ElfHandle {
  Elf* e = nullptr;
  ~ElfHandle() {
    if (e) elf_end(e);
  }
};

[[noreturn]] void fail(const std::string& name, const std::string& what) {
  throw LoadError(fmt::format("{}: {}", name, what));
}

bool isMappingSymbol(const char* n) {
  // $a, $t, $d and their $x.N forms mark code/data kinds, not places
  return n[0] == '$' && (n[1] == 'a' || n[1] == 't' || n[1] == 'd') && (n[2] == 0 || n[2] == '.');
}

}  // namespace

std::vector<uint8_t> ElfImage::readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LoadError(fmt::format("{}: cannot open: {}", path, std::strerror(errno)));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw LoadError(fmt::format("{}: read error", path));
  return bytes;
}

ElfImage ElfImage::load(std::span<const uint8_t> bytes, const std::string& name, std::span<uint8_t> flash) {
  ElfImage img;
  img.name = name;
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
    fail(name, "not an ELF file (no ELF magic)");
  if (bytes[EI_CLASS] != ELFCLASS32) fail(name, "not a 32-bit ELF file (ELF class is not ELFCLASS32)");
  if (bytes[EI_DATA] != ELFDATA2LSB) fail(name, "not a little-endian ELF file");
  if (bytes.size() < sizeof(Elf32_Ehdr)) fail(name, fmt::format("truncated: {} bytes, shorter than the ELF header", bytes.size()));

  Elf32_Ehdr raw;
  std::memcpy(&raw, bytes.data(), sizeof raw);
  if (raw.e_phnum && (raw.e_phoff > bytes.size() || uint64_t(raw.e_phnum) * sizeof(Elf32_Phdr) > bytes.size() - raw.e_phoff))
    fail(name, fmt::format("truncated: program header table at 0x{:x} ({} entries) runs past the end of the file ({} bytes)",
                           raw.e_phoff, raw.e_phnum, bytes.size()));

  if (elf_version(EV_CURRENT) == EV_NONE) fail(name, "libelf is unusable");
  // libelf wants a mutable buffer; it only reads it with ELF_C_READ_MMAP semantics here
  std::vector<char> copy(bytes.begin(), bytes.end());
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
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;  // RAM-only segments are not stored
    if (ph.p_offset > bytes.size() || ph.p_filesz > bytes.size() - ph.p_offset)
      fail(name, fmt::format("truncated: segment {} (file offset 0x{:x}, 0x{:x} bytes) runs past the end of the file ({} bytes)",
                             i, ph.p_offset, ph.p_filesz, bytes.size()));
    if (ph.p_filesz > ph.p_memsz)
      fail(name, fmt::format("segment {} has more file bytes (0x{:x}) than memory bytes (0x{:x})", i, ph.p_filesz, ph.p_memsz));
    uint64_t lo = ph.p_paddr, hi = ph.p_paddr + ph.p_filesz;
    if (lo < kFlashBase || hi > uint64_t(kFlashBase) + kFlashSize)
      fail(name, fmt::format("segment {}: load address 0x{:08x}..0x{:08x} lies outside flash (0x{:08x}..0x{:08x})", i,
                             lo, hi - 1, kFlashBase, kFlashBase + kFlashSize - 1));
    for (const Segment& s : img.segments)
      if (lo < uint64_t(s.paddr) + s.filesz && s.paddr < hi)
        fail(name, fmt::format("segment {} (0x{:08x}..0x{:08x}) overlaps the segment at 0x{:08x}..0x{:08x} in flash", i,
                               lo, hi - 1, s.paddr, s.paddr + s.filesz - 1));
    Segment s{uint32_t(ph.p_paddr), uint32_t(ph.p_vaddr), uint32_t(ph.p_filesz), uint32_t(ph.p_memsz), uint32_t(ph.p_flags)};
    std::memcpy(flash.data() + (s.paddr - kFlashBase), bytes.data() + ph.p_offset, s.filesz);
    img.segments.push_back(s);
  }
  if (img.segments.empty()) fail(name, "no loadable segment with file bytes");
  bool vector = std::any_of(img.segments.begin(), img.segments.end(),
                            [](const Segment& s) { return s.paddr <= kFlashBase && s.paddr + s.filesz >= kFlashBase + 4; });
  if (!vector) fail(name, "no reset vector: no segment stores the word at address 0x00000000");

  // Symbols (optional: a stripped image still runs)
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(h.e, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data || sh.sh_entsize == 0) continue;
    size_t n = data->d_size / sizeof(Elf32_Sym);
    for (size_t k = 0; k < n; ++k) {
      GElf_Sym sym;
      if (!gelf_getsym(data, int(k), &sym) || sym.st_name == 0 || sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS)
        continue;
      int type = GELF_ST_TYPE(sym.st_info);
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
      const char* nm = elf_strptr(h.e, sh.sh_link, sym.st_name);
      if (!nm || !*nm || isMappingSymbol(nm)) continue;
      Symbol s;
      s.name = nm;
      s.function = type == STT_FUNC;
      s.thumb = s.function && (sym.st_value & 1);
      s.addr = uint32_t(sym.st_value) & (s.function ? ~1u : ~0u);
      s.size = uint32_t(sym.st_size);
      img.symbols.push_back(std::move(s));
    }
  }
  std::stable_sort(img.symbols.begin(), img.symbols.end(), [](const Symbol& a, const Symbol& b) {
    if (a.addr != b.addr) return a.addr < b.addr;
    return a.function > b.function;  // a function before a label at the same address
  });
  return img;
}

}  // namespace rm46::sim
