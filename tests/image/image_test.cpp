// Layout of the built firmware images, read from the ELF files: sections and their order, the
// copy and data-initialisation tables, thread-local errno, the vector table, the stop loop, and
// the static call closure of the measurement brackets (disassembled with Capstone).
//
// One build variant per run: --image-dir=DIR names its images' directory and --image-flags=FLAGS
// the compiler options it was configured with (the default variant's when not given).
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <capstone/capstone.h>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "arm_code.hpp"
#include "memory_map.hpp"
#include "elf_file.hpp"

namespace rm46::image {
namespace {

// Set by main from the command line.
std::string gImageDir = RM46_FIRMWARE_DIR;
// BuildRecord tests compare this string as a whole with the record in the image and search it for
// -mthumb, so spelling, order and spacing of the options count.
std::string gImageFlags = "-O2";

// Equal to the top of the UND stack in kStackLoadOrder: the RAM functions start where the stacks
// end.
constexpr uint32_t kRamFuncRun = 0x08001500u;
// Directly behind the 32 bytes of vectors at address 0.
constexpr uint32_t kRamFuncLoad = 0x00000020u;

// One ELF file with its disassembly. The member order matters: code is constructed from elf and
// keeps a reference to it, so elf must come first, and a copied Image would still have its code
// refer to the original's elf.
struct Image {
  ElfFile elf;
  CodeImage code;
  std::string driver;  // the function holding every bracket
  explicit Image(const std::string& file, std::string driverName = "timing_tests")
      : elf(gImageDir + "/" + file), code(elf), driver(std::move(driverName)) {}
  const Section& ramfunc() const { return elf.requireSection(".TI.ramfunc"); }
  bool inRamFunc(uint32_t a) const { return ramfunc().contains(a); }
};

// The image is loaded on the first call, which happens inside a test, after main has set
// gImageDir. If loading throws, the static stays uninitialised and the next test that asks for it
// tries again.
const Image& product() {
  static const Image img("rm46_bench.elf");
  return img;
}
const Image& flashImage() {
  static const Image img("rm46_bench_flash.elf");
  return img;
}
// The sweep images keep their brackets in sweep_timed, so the driver name is given here;
// bracketsOf looks it up.
const Image& sweepImage() {
  static const Image img("rm46_sweep.elf", "sweep_timed");
  return img;
}
const Image& sweepFlashImage() {
  static const Image img("rm46_sweep_flash.elf", "sweep_timed");
  return img;
}

bool inFlash(uint32_t a) { return classify(a) == MemKind::Flash; }
bool inRam(uint32_t a) { return classify(a) == MemKind::Ram; }

// Reads a little-endian word: the bytes 20 00 00 00 give 0x20. The index is not checked, so the
// caller must have fetched at least at + 4 bytes.
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Several symbols can share one address and name() is merely the first of them, so a check for a
// particular routine has to search them all.
bool hasName(const Function& f, std::string_view name) {
  return std::find(f.names.begin(), f.names.end(), name) != f.names.end();
}

// An address in the middle of a function also gives that function's name; outside all functions
// the address itself is printed.
std::string nameAt(const Image& img, uint32_t a) {
  const Function* f = img.code.containing(a);
  return f ? f->name() : hex(a);
}

// ---------------------------------------------------------------------------------------------
// Sections, regions, segments

struct Placed {
  const char* name;
  bool byLoad;  // order by load address (flash) or by run address (RAM)
};

// Contents of a region in address order: flash by where things are stored, RAM by where they run.
const std::vector<Placed> kFlashOrder = {{".intvecs", true}, {".TI.ramfunc", true}, {".text", true},
                                         {".const", true},   {".cinit", true},      {".binit", true}};
// .TI.ramfunc stands in both lists because it is stored in flash and runs in RAM.
const std::vector<Placed> kRamOrder = {{".TI.ramfunc", false}, {".bss", false}, {".data", false}};

// Walks the sections in the given order and checks that they lie in the region, do not overlap and
// leave no gap beyond alignment padding. The order is proven by the addresses, as a section placed
// earlier than its predecessor fails the overlap check.
void expectContiguous(const Image& img, const std::vector<Placed>& order, bool ram) {
  uint32_t prevEnd = 0;
  std::string prev;
  for (const Placed& p : order) {
    const Section& s = img.elf.requireSection(p.name);
    const uint32_t start = p.byLoad ? s.loadAddr : s.addr;
    const uint32_t end = start + s.size;
    // The last byte is end - 1, since end itself may already belong to the next region.
    EXPECT_TRUE(ram ? inRam(start) && inRam(end - 1) : inFlash(start) && inFlash(end - 1))
        << p.name << " at " << hex(start) << ".." << hex(end) << " is outside its region";
    if (!prev.empty()) {
      EXPECT_GE(start, prevEnd) << p.name << " overlaps " << prev;
      // Padding is shorter than the alignment: after an end of 0x1006, a section aligned to 8 may
      // start at 0x1008 (gap 2) but not at 0x1010 (gap 10). An alignment of 0 counts as 1 and
      // permits no gap.
      EXPECT_LT(start - prevEnd, std::max<uint32_t>(s.align, 1)) << p.name << " does not follow " << prev;
    }
    prevEnd = end;
    prev = p.name;
  }
}

TEST(Layout, FlashHoldsVectorsRamImageCodeConstantsAndTablesInOrder) {
  const Image& img = product();
  const Section& v = img.elf.requireSection(".intvecs");
  EXPECT_EQ(v.addr, 0u);
  // Eight vectors of 4 bytes, which puts the next free flash address at 0x20, the value of
  // kRamFuncLoad.
  EXPECT_EQ(v.size, 32u);
  EXPECT_EQ(img.ramfunc().loadAddr, kRamFuncLoad);
  expectContiguous(img, kFlashOrder, false);
}

TEST(Layout, RamHoldsRamFunctionsThenBssThenData) {
  const Image& img = product();
  EXPECT_EQ(img.ramfunc().addr, kRamFuncRun);
  expectContiguous(img, kRamOrder, true);
  for (const char* name : {".bss", ".data"}) {
    // .data takes no file space either, because its start values come from the records in .cinit
    // that the start-up code expands.
    EXPECT_EQ(img.elf.requireSection(name).type, uint32_t{SHT_NOBITS}) << name << " must occupy no bytes in the file";
  }
  // Nothing else in RAM: no heap, no further data behind .data.
  const Section& data = img.elf.requireSection(".data");
  for (const Section& s : img.elf.sections()) {
    if (s.allocated() && s.size > 0 && inRam(s.addr)) {
      // Sections in front of .data pass too, as their end lies below its end; expectContiguous has
      // already checked those.
      EXPECT_LE(s.end(), data.end()) << s.name << " lies behind .data";
    }
  }
}

TEST(Layout, RamSectionIsStoredOnceAtItsFlashAddress) {
  const Image& img = product();
  const Section& rf = img.ramfunc();
  int found = 0;
  for (const Segment& g : img.elf.segments()) {
    // Segments without file bytes, such as one holding just .bss, store nothing in flash and have
    // no load address worth checking.
    if (g.type != PT_LOAD || g.filesz == 0) continue;
    EXPECT_TRUE(inFlash(g.paddr) && inFlash(g.paddr + g.filesz - 1))
        << "segment stored at " << hex(g.paddr) << " is not in flash";
    // The segment is recognised by its run address. Counting the matches shows that the section is
    // stored once, with its full size and nothing else in the same segment.
    if (g.vaddr == rf.addr) {
      ++found;
      EXPECT_EQ(g.paddr, kRamFuncLoad);
      EXPECT_EQ(g.filesz, rf.size);
    }
  }
  EXPECT_EQ(found, 1);
}

// One expected stack load. The mode value is 0xC0, the IRQ and FIQ mask bits, plus the processor
// mode: 0xD1 is 0xC0 + 0x11 for FIQ, 0xDF is 0xC0 + 0x1F for System.
struct StackTop {
  const char* symbol;
  unsigned mode;  // CPSR_c the start-up writes before loading this stack pointer
  uint32_t top;
};
// The RAM layout: User/System 4 KiB from the base, then 256 bytes each for SVC, FIQ, IRQ, ABT, UND;
// loaded in the order FIQ, IRQ, SVC, ABT, UND, SYS, with IRQ and FIQ masked.
const std::vector<StackTop> kStackLoadOrder = {
    {"__stack_fiq_top", 0xD1, 0x08001200}, {"__stack_irq_top", 0xD2, 0x08001300},
    {"__stack_svc_top", 0xD3, 0x08001100}, {"__stack_abt_top", 0xD7, 0x08001400},
    {"__stack_und_top", 0xDB, 0x08001500}, {"__stack_usr_top", 0xDF, 0x08001000},
};

// Walks the routine in address order and pairs every load of sp with the mode written last before
// it. The stack pointer is banked by mode, so a load after the wrong mode write would set another
// mode's stack.
TEST(Layout, StackPointersAreLoadedInModeOrderWithTheirTops) {
  const Image& img = product();
  const Function& f = img.code.require("_coreInitStackPointer_");
  std::vector<std::pair<unsigned, uint32_t>> loads;  // (mode written, sp loaded next)
  unsigned mode = 0;
  for (const Insn& in : f.insns) {
    if (in.id == ARM_INS_MSR) {
      // Takes the number after '#'. Base 0 accepts both hexadecimal and decimal, whichever
      // Capstone prints. An MSR without an immediate makes stoul throw, which fails the test.
      mode = static_cast<unsigned>(std::stoul(in.text.substr(in.text.find('#') + 1), nullptr, 0));
    } else if (in.literal && in.text.rfind("ldr sp", 0) == 0) {
      // literal is the address of the pool word, so the stack top has to be read from the image.
      loads.emplace_back(mode, img.elf.read32(*in.literal));
    }
  }
  // Must be an ASSERT: the loop below indexes kStackLoadOrder by the number of loads found.
  ASSERT_EQ(loads.size(), kStackLoadOrder.size());
  for (size_t i = 0; i < loads.size(); ++i) {
    EXPECT_EQ(loads[i].first, kStackLoadOrder[i].mode) << "stack load " << i;
    EXPECT_EQ(loads[i].second, kStackLoadOrder[i].top) << kStackLoadOrder[i].symbol;
    // The linker symbol is checked besides the loaded word, so a change to one without the other
    // shows up.
    EXPECT_EQ(img.elf.requireSymbol(kStackLoadOrder[i].symbol).value, kStackLoadOrder[i].top);
  }
}

// ---------------------------------------------------------------------------------------------
// Boot-time tables

struct CopyCase {
  // image is a function and not an Image, because this table is initialised before main runs and
  // loading the file then would ignore --image-dir.
  const char* label;
  const Image& (*image)();
  uint32_t run;
  bool copies;  // false: the section runs where it is stored, nothing to copy
};
const std::vector<CopyCase> kCopyCases = {
    {"product", product, kRamFuncRun, true},
    {"flash-resident", flashImage, kRamFuncLoad, false},
};

// The table is a 4-byte header of two halfwords followed by one 12-byte record, so 16 bytes cover
// it.
TEST(BootTables, CopyTableHasOneRecordForTheRamSection) {
  for (const CopyCase& c : kCopyCases) {
    SCOPED_TRACE(c.label);
    const Image& img = c.image();
    const uint32_t at = img.elf.requireSymbol("__binit__").value;
    EXPECT_EQ(img.elf.sectionAt(at), img.elf.section(".binit"));
    auto b = img.elf.bytes(at, 16);
    EXPECT_EQ(le16(b, 0), 12u) << "rec_size";
    EXPECT_EQ(le16(b, 2), 1u) << "num_recs";
    EXPECT_EQ(le32(b, 4), kRamFuncLoad) << "load_addr";
    EXPECT_EQ(le32(b, 8), c.run) << "run_addr";
    EXPECT_EQ(img.ramfunc().addr, c.run);
    // In the flash-resident image load and run address are both 0x20 and the size is 0, so the
    // start-up copy moves nothing.
    EXPECT_EQ(le32(b, 12), c.copies ? img.ramfunc().size : 0u) << "size";
  }
}

// Expands a run-length stream of (count, value) pairs until n bytes are produced.
std::vector<uint8_t> expandRuns(const ElfFile& elf, uint32_t at, uint32_t n) {
  std::vector<uint8_t> out;
  while (out.size() < n) {
    auto pair = elf.bytes(at, 2);
    // A count of 0 would never advance the output and loop forever, and a run past n would not fit
    // the section. Both are reported and end the loop, leaving the result too short, so the
    // caller's comparison fails as well. For a 4-byte section the single pair (4, 0) is enough.
    if (pair[0] == 0 || out.size() + pair[0] > n) {
      ADD_FAILURE() << "bad run at " << hex(at) << ": count " << unsigned{pair[0]};
      break;
    }
    out.insert(out.end(), pair[0], pair[1]);
    at += 2;
  }
  return out;
}

TEST(BootTables, DataInitialisationZeroesBssAndFillsDataWithZeros) {
  const Image& img = product();
  const uint32_t base = img.elf.requireSymbol("__TI_CINIT_Base").value;
  const uint32_t limit = img.elf.requireSymbol("__TI_CINIT_Limit").value;
  // Checked first because the offsets below assume two 16-byte records: kind, run address, size
  // and source at 0, 4, 8 and 12 for the first and at 16, 20, 24 and 28 for the second.
  ASSERT_EQ(limit - base, 2u * 16u) << "two records of kind, run_addr, size, src";
  auto r = img.elf.bytes(base, 32);
  const Section& bss = img.elf.requireSection(".bss");
  const Section& data = img.elf.requireSection(".data");
  EXPECT_EQ(le32(r, 0), 1u) << "first record: zero fill";
  EXPECT_EQ(le32(r, 4), bss.addr);
  EXPECT_EQ(le32(r, 8), bss.size);
  EXPECT_EQ(le32(r, 16), 2u) << "second record: runs";
  EXPECT_EQ(le32(r, 20), data.addr);
  EXPECT_EQ(le32(r, 24), data.size);
  EXPECT_EQ(data.size, 4u) << ".data is errno";
  const uint32_t src = le32(r, 28);
  EXPECT_EQ(img.elf.sectionAt(src), img.elf.section(".cinit"));
  // Follows the source pointer and expands the runs, which proves that the stored data really
  // produces zeros for the whole of .data.
  EXPECT_EQ(expandRuns(img.elf, src, data.size), std::vector<uint8_t>(data.size, 0));
}

TEST(BootTables, ErrnoIsThreadLocalInDataAndTheThreadPointerMatchesTheArmTlsLayout) {
  const Image& img = product();
  const Section& data = img.elf.requireSection(".data");
  const Segment* tls = nullptr;
  for (const Segment& g : img.elf.segments())
    if (g.type == PT_TLS) tls = &g;
  // Stops the test here, since the segment is dereferenced below.
  ASSERT_NE(tls, nullptr) << "no TLS segment";
  EXPECT_EQ(tls->vaddr, data.addr);
  EXPECT_EQ(tls->memsz, data.size);
  EXPECT_EQ(tls->filesz, 0u) << "the block starts as zeros, filled by .cinit";
  const Symbol& e = img.elf.requireSymbol("errno");
  EXPECT_EQ(e.type, uint8_t{STT_TLS});
  EXPECT_EQ(e.size, 4u);
  // A TLS symbol's value is an offset in the thread-local block and not an address, so the
  // segment's start is added.
  EXPECT_EQ(tls->vaddr + e.value, data.addr) << "errno is the block";
  // ARM TLS variant 1: a thread-local access adds to the thread pointer the 8-byte control
  // block rounded up to the block's alignment, then the offset in the block.
  const uint32_t align = std::max<uint32_t>(tls->align, 1);
  // Rounds 8 up to a multiple of the alignment: with 4 it gives 11 / 4 * 4 = 8, with 16 it gives
  // 23 / 16 * 16 = 16. The thread pointer must lie that far below the block.
  const uint32_t tcb = (8u + align - 1) / align * align;
  EXPECT_EQ(img.elf.requireSymbol("__tls_tp").value + tcb, tls->vaddr);
}

TEST(BootTables, NoConstructorsAndNoHeap) {
  for (const Image* img : {&product(), &flashImage()}) {
    SCOPED_TRACE(img->elf.path());
    for (const char* s : {".init_array", ".preinit_array", ".fini_array", ".ctors", ".dtors"}) {
      const Section* sec = img->elf.section(s);
      // The linker may leave out a section or keep it empty; both mean that no constructor runs.
      EXPECT_TRUE(!sec || sec->size == 0) << s << " has content";
    }
    for (const char* s : {"malloc", "free", "calloc", "realloc", "sbrk", "_sbrk", "__heap_start", "__heap_end"}) {
      // symbol also finds local symbols, so a static allocator function with one of these names is
      // caught too.
      EXPECT_EQ(img->elf.symbol(s), nullptr) << s << " is in the image";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Vectors, start-up order, stop loop

uint32_t armBranch(uint32_t from, uint32_t to) { return 0xEA000000u | (((to - (from + 8)) >> 2) & 0xFFFFFFu); }

// One vector in one of three forms, tried in this order: a branch to a named symbol, a branch to
// itself, or a load of pc from a fixed address.
struct Vector {
  uint32_t offset;
  const char* target;    // branch to this symbol; nullptr: see below
  bool self;             // branch to itself
  uint32_t ldrPcFrom;    // otherwise: LDR pc from this address
};
const std::vector<Vector> kVectors = {
    {0x00, "_c_int00", false, 0},      {0x04, nullptr, true, 0},
    {0x08, nullptr, true, 0},          {0x0C, nullptr, true, 0},
    {0x10, "_dabort", false, 0},       {0x14, "phantomInterrupt", false, 0},
    {0x18, nullptr, false, 0xFFFFFE70}, {0x1C, nullptr, false, 0xFFFFFE74},
};

TEST(Vectors, EachEntryIsTheStatedArmInstruction) {
  const Image& img = product();
  for (const Vector& v : kVectors) {
    SCOPED_TRACE("vector " + hex(v.offset));
    const uint32_t word = img.elf.read32(v.offset);
    if (v.target) {
      // An ARM branch counts words from pc, which reads 8 bytes ahead. A branch to its own address
      // therefore has offset -8, or 0xFFFFFE in 24 bits, which gives the word 0xEAFFFFFE expected
      // for the self-branches.
      EXPECT_EQ(word, armBranch(v.offset, img.elf.requireSymbol(v.target).addr())) << "b " << v.target;
    } else if (v.self) {
      EXPECT_EQ(word, 0xEAFFFFFEu) << "b .";
    } else {
      // The low 12 bits hold the offset to subtract from pc and are masked out here.
      ASSERT_EQ(word & 0xFFFFF000u, 0xE51FF000u) << "ldr pc, [pc, #-imm]";
      // The subtraction is meant to wrap below 0: for the entry at 0x18, pc is 0x20 and an offset
      // of 0x1B0 gives 0xFFFFFE70. The entry at 0x1C needs the same offset to reach 0xFFFFFE74.
      EXPECT_EQ(v.offset + 8 - (word & 0xFFFu), v.ldrPcFrom);
    }
  }
  EXPECT_EQ(img.elf.entry(), img.elf.requireSymbol("_c_int00").addr());
}

TEST(Vectors, PhantomInterruptReturnsAtOnce) {
  const Function& f = product().code.require("phantomInterrupt");
  // front() on an empty list would be undefined, so the test stops here if nothing was
  // disassembled.
  ASSERT_FALSE(f.insns.empty());
  EXPECT_EQ(f.insns.front().flow, Flow::Return) << f.insns.front().str();
}

// Lists the direct calls in address order, repeats included. That equals the run order just as
// long as the function is straight-line code, and calls made by a plain branch are not listed.
std::vector<std::string> callsOf(const Image& img, const Function& f) {
  std::vector<std::string> out;
  for (const Insn& in : f.insns)
    if (in.flow == Flow::Call) out.push_back(nameAt(img, *in.target));
  return out;
}

TEST(StartUp, RunsTheStepsInOrderWithBootInitialisationLastBeforeMain) {
  const Image& img = product();
  const std::vector<std::string> expected = {
      "_coreInitRegisters_", "_coreInitStackPointer_", "startupEarly",         "_memoryInit_",
      "_coreEnableRamEcc_",  "startupLate",            "__TI_auto_init_nopinit", "main",
      "exit"};
  EXPECT_EQ(callsOf(img, img.code.require("_c_int00")), expected);
  // The copy must be the first call, since records handled before it could depend on code or data
  // that is not yet in RAM; the calls after it are not checked.
  const auto calls = callsOf(img, img.code.require("__TI_auto_init_nopinit"));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "copy_in") << "the copy table comes before the data records";
}

TEST(StartUp, ExitIsTheStopLoopAtCExit) {
  const Image& img = product();
  const uint32_t at = img.elf.requireSymbol("C$$EXIT").value;
  // exit and abort must share the address of C$$EXIT, so whichever way the program ends it arrives
  // at the same nop and self-branch.
  EXPECT_EQ(img.elf.requireSymbol("exit").addr(), at);
  EXPECT_EQ(img.elf.requireSymbol("abort").addr(), at);
  EXPECT_EQ(img.elf.read32(at), 0xE320F000u) << "nop";
  EXPECT_EQ(img.elf.read32(at + 4), 0xEAFFFFFEu) << "b .";
}

// ---------------------------------------------------------------------------------------------
// Placement

struct Where {
  // A symbol and the section its address must lie in. The section is found from the address and
  // not from the symbol's own section index.
  const char* symbol;
  const char* section;
};
const std::vector<Where> kPlacement = {
    {"timing_tests", ".TI.ramfunc"},  {"get_pmu_cycle_count", ".TI.ramfunc"},
    {"arm_sin_f32", ".TI.ramfunc"},   {"arm_cos_f32", ".TI.ramfunc"},
    {"arm_sin_cos_f32", ".TI.ramfunc"}, {"sinf", ".TI.ramfunc"},
    {"cosf", ".TI.ramfunc"},          {"main", ".text"},
    {"sciDisplayText", ".text"},      {"sciInit", ".text"},
    {"sciSendByte", ".text"},         {"snprintf", ".text"},
    {"strlen", ".text"},              {"_pmuInit_", ".text"},
    {"_pmuEnableCountersGlobal_", ".text"}, {"_pmuResetCounters_", ".text"},
    {"_pmuStartCounters_", ".text"},
    {"_c_int00", ".text"},            {"__TI_auto_init_nopinit", ".text"},
    {"copy_in", ".text"},             {"s_vim_init", ".const"},
    {"g_sciTransfer_t", ".bss"},
};

TEST(Placement, EachRoutineAndTableLiesInItsSection) {
  const Image& img = product();
  for (const Where& w : kPlacement) {
    const Symbol& s = img.elf.requireSymbol(w.symbol);
    const Section* sec = img.elf.sectionAt(s.addr());
    EXPECT_TRUE(sec && sec->name == w.section)
        << w.symbol << " at " << hex(s.addr()) << " is in " << (sec ? sec->name : "no section");
  }
  EXPECT_EQ(img.elf.requireSymbol("s_vim_init").size, 128u * 4u);
}

TEST(Placement, InterpolationTablesLieInRam) {
  const Image& img = product();
  // A multiset because the expected tables come in pairs of equal size, which a set would merge
  // into one entry.
  std::multiset<uint32_t> sizes;
  for (const Symbol& s : img.elf.symbols()) {
    if (s.type != STT_OBJECT) continue;
    // Matches a part of the name, so a table whose symbol has something added before or after
    // still counts. A missing or additional table shows up in the size comparison.
    if (s.name.find("sinTable") == std::string::npos && s.name.find("cosTable") == std::string::npos) continue;
    sizes.insert(s.size);
    EXPECT_TRUE(img.inRamFunc(s.addr())) << s.name << " at " << hex(s.addr());
  }
  EXPECT_EQ(sizes, (std::multiset<uint32_t>{259 * 4, 259 * 4, 360 * 4, 360 * 4}));
}

// Where each text occurs in the image's stored contents (NUL included).
std::vector<std::string> sectionsHolding(const ElfFile& elf, const std::string& text) {
  std::vector<std::string> out;
  // Taking size + 1 characters from c_str() includes the terminating NUL. Thus a text that merely
  // begins a longer string does not match, while one that ends a longer string does.
  const std::string needle(text.c_str(), text.size() + 1);
  for (const Section& s : elf.sections()) {
    if (!s.allocated() || s.bytes.empty()) continue;
    auto it = s.bytes.begin();
    while ((it = std::search(it, s.bytes.end(), needle.begin(), needle.end())) != s.bytes.end()) {
      out.push_back(s.name);
      // Moves on by one byte, so further copies in the same section are found and each adds an
      // entry.
      ++it;
    }
  }
  return out;
}

struct Text {
  const char* text;
  const char* section;
};
const std::vector<Text> kTexts = {
    {"\n\rStarting tests\n\r", ".text"},
    {"Cycle count overhead = %u\n\r", ".TI.ramfunc"},
    {"sinf(%f)=%f, took %u cycles\n\r", ".TI.ramfunc"},
    {"cosf(%f)=%f, took %u cycles\n\r", ".TI.ramfunc"},
    {"arm_sin_f32(%f)=%f, took %u cycles\n\r", ".TI.ramfunc"},
    {"arm_cos_f32(%f)=%f, took %u cycles\n\r", ".TI.ramfunc"},
    {"arm_sin_cos_f32(%f)=%f,%f, took %u cycles\n\r", ".TI.ramfunc"},
};

TEST(Placement, BannerLiesInFlashAndTheFormatStringsInRam) {
  for (const Text& t : kTexts) {
    // Comparing with a one-element list demands both the right section and a single copy; a
    // duplicate in flash would fail.
    EXPECT_EQ(sectionsHolding(product().elf, t.text), std::vector<std::string>{t.section})
        << "text \"" << t.text << "\"";
  }
}

TEST(Placement, TestAnglesAreTheStatedSinglePrecisionValues) {
  const Image& img = product();
  std::set<uint32_t> loaded;
  for (const Insn& in : img.code.require("timing_tests").insns) {
    // Selects loads of a single-precision register from a literal pool; the " s" in the text
    // excludes double-precision loads.
    if (in.literal && in.id == ARM_INS_VLDR && in.text.find(" s") != std::string::npos) {
      EXPECT_TRUE(img.inRamFunc(*in.literal)) << in.str();
      // A set, since the same angle may be loaded several times. The final comparison also rejects
      // an additional constant.
      loaded.insert(img.elf.read32(*in.literal));
    }
  }
  EXPECT_EQ(loaded, (std::set<uint32_t>{0x3F9E0419u, 0x428D7699u}));
}

TEST(Placement, CounterReaderIsOneCoprocessorReadAndReturn) {
  const Image& img = product();
  const Function& f = img.code.require("get_pmu_cycle_count");
  ASSERT_EQ(f.insns.size(), 2u);
  // The ARM and the Thumb encoding are the same 32 bits; Thumb stores them as two halfwords.
  const uint32_t word = f.thumb ? uint32_t{le16(img.elf.bytes(f.start, 2), 0)} << 16 | le16(img.elf.bytes(f.start + 2, 2), 0)
                                : img.elf.read32(f.start);
  // The mask clears bits 12 to 15, the destination register, so the compiler may choose any.
  EXPECT_EQ(word & 0xFFFF0FFFu, 0xEE190F1Du) << "mrc p15, 0, rt, c9, c13, 0";
  EXPECT_EQ(f.insns[1].flow, Flow::Return);
}

// ---------------------------------------------------------------------------------------------
// Call closure of the brackets

struct Bracket {
  std::vector<const Insn*> insns;  // strictly between the two counter reads
};

// Splits the driver at its direct calls to the counter reader: the first opens a bracket, the next
// closes it, and so on. The reader calls themselves are left out. Instructions are taken in
// address order, so the result matches what runs between two readings when that code is
// straight-line. An odd number of calls is reported as a failure.
std::vector<Bracket> bracketsOf(const Image& img) {
  const Function& tt = img.code.require(img.driver);
  const uint32_t reader = img.code.require("get_pmu_cycle_count").start;
  std::vector<Bracket> out;
  bool open = false;
  for (const Insn& in : tt.insns) {
    if (in.flow == Flow::Call && *in.target == reader) {
      if (!open) out.emplace_back();
      open = !open;
    } else if (open) {
      out.back().insns.push_back(&in);
    }
  }
  EXPECT_FALSE(open) << "a bracket of timing_tests is not closed";
  return out;
}

// What may run between the two readings besides the call: placing the argument(s) and keeping the
// first reading and the result. Anything else (a conversion, formatting set-up) is work moved in.
bool allowedInBracket(const Insn& in) {
  // Judges by opcode alone; the callers check the flow separately, so a branch out of the bracket
  // is caught there.
  switch (in.id) {
    case ARM_INS_BL:
    case ARM_INS_BLX:
    case ARM_INS_MOV:
    case ARM_INS_VMOV:
    case ARM_INS_STR:
      return true;
    case ARM_INS_LDR:
    case ARM_INS_VLDR:
      // A load from the stack or through a pointer has no literal address and is refused.
      return in.literal.has_value();  // a constant argument
    case ARM_INS_ADD:
      return in.text.find(", sp, #") != std::string::npos;  // address of a result on the stack
    default:
      return false;
  }
}

// Expected callees of the six brackets, in order.
const std::vector<std::vector<std::string>> kBracketCallees = {
    {}, {"sinf"}, {"cosf"}, {"arm_sin_f32"}, {"arm_cos_f32"}, {"arm_sin_cos_f32"}};

TEST(Closure, EachBracketCallsOnlyItsRoutineAndNothingElseRuns) {
  const Image& img = product();
  const auto brackets = bracketsOf(img);
  // Both this and the callee count below are ASSERTs because the expected table is indexed with
  // the same i and j.
  ASSERT_EQ(brackets.size(), kBracketCallees.size());
  for (size_t i = 0; i < brackets.size(); ++i) {
    SCOPED_TRACE("bracket " + std::to_string(i));
    std::vector<const Function*> callees;
    for (const Insn* in : brackets[i].insns) {
      // A branch inside the bracket would make the time depend on a condition or repeat the call,
      // so just fall-through and direct calls are accepted.
      EXPECT_TRUE(in->flow == Flow::Next || in->flow == Flow::Call) << in->str();
      EXPECT_TRUE(allowedInBracket(*in)) << "work inside the bracket: " << in->str();
      if (in->flow != Flow::Call) continue;
      const Function* f = img.code.startingAt(*in->target);
      // A target that is no function start ends the test, as f is dereferenced next.
      ASSERT_NE(f, nullptr) << in->str();
      EXPECT_TRUE(img.inRamFunc(f->start)) << f->name();
      EXPECT_FALSE(img.code.stubTarget(*f)) << "calls through the stub " << f->name();
      callees.push_back(f);
    }
    ASSERT_EQ(callees.size(), kBracketCallees[i].size());
    for (size_t j = 0; j < callees.size(); ++j)
      EXPECT_TRUE(hasName(*callees[j], kBracketCallees[i][j])) << callees[j]->name() << " instead of " << kBracketCallees[i][j];
  }
}

// Functions reachable by direct branches and calls from the brackets (the counter reader
// included), with the failures met on the way.
std::vector<const Function*> bracketClosure(const Image& img) {
  // The work list starts with the counter reader, which bracketsOf leaves out of its instruction
  // lists, and the functions called in the brackets.
  std::vector<const Function*> todo = {&img.code.require("get_pmu_cycle_count")};
  for (const Bracket& b : bracketsOf(img))
    for (const Insn* in : b.insns)
      if (in->flow == Flow::Call)
        if (const Function* f = img.code.startingAt(*in->target)) todo.push_back(f);
  std::set<uint32_t> seen;
  std::vector<const Function*> out;
  while (!todo.empty()) {
    const Function* f = todo.back();
    todo.pop_back();
    // Functions are marked by start address when taken from the list, so recursion and shared
    // callees are visited once and the walk ends.
    if (!seen.insert(f->start).second) continue;
    out.push_back(f);
    EXPECT_TRUE(img.inRamFunc(f->start)) << f->name() << " is reachable from a bracket but runs from " << hex(f->start);
    EXPECT_FALSE(img.code.stubTarget(*f)) << "a bracket reaches the long-call stub " << f->name();
    for (const Insn& in : f->insns) {
      // The destination of an indirect branch is unknown here, so one of these would leave the
      // closure incomplete; it counts as a failure.
      EXPECT_NE(in.flow, Flow::Indirect) << f->name() << ": indirect branch " << in.str();
      // Loops and conditions stay inside the function and lead nowhere new. A branch that leaves
      // it is a tail call and is followed like a call.
      if ((in.flow != Flow::Call && in.flow != Flow::Branch) || f->contains(*in.target)) continue;
      const Function* g = img.code.startingAt(*in.target);
      // The target lies inside another function or in none, so there is no function to walk on to.
      if (!g) {
        ADD_FAILURE() << f->name() << ": " << in.str() << " leaves for no function start";
        continue;
      }
      todo.push_back(g);
    }
  }
  return out;
}

TEST(Closure, EverythingReachableFromABracketRunsFromRam) {
  const Image& img = product();
  const auto closure = bracketClosure(img);
  std::vector<std::string> names;
  for (const Function* f : closure) names.push_back(f->name());
  std::sort(names.begin(), names.end());
  std::string list;
  for (const auto& n : names) list += " " + n;
  // Printed even when the test passes, so the log shows which helper functions ended up in the
  // closure.
  std::cout << "bracket closure (" << names.size() << "):" << list << "\n";
  for (const char* must : {"sinf", "cosf", "arm_sin_f32", "arm_cos_f32", "arm_sin_cos_f32", "get_pmu_cycle_count"})
    EXPECT_TRUE(std::any_of(closure.begin(), closure.end(), [&](const Function* f) { return hasName(*f, must); }))
        << must;
}

TEST(Closure, RamCodeReadsNoFlashData) {
  const Image& img = product();
  // The vectors start at address 0, so small integers such as 4 or 16 look like addresses in them
  // and are let through.
  const Section& vectors = img.elf.requireSection(".intvecs");
  for (const Function& f : img.code.functions()) {
    // A long-branch stub holds a flash code address by design, so its literal is not a data
    // reference.
    if (!img.inRamFunc(f.start) || img.code.stubTarget(f)) continue;
    for (const auto& [in, value] : img.code.constants(f)) {
      const Section* s = img.elf.sectionAt(value);
      // constants also returns plain numbers. A value counts as a flash reference when it falls in
      // a flash section other than the vectors.
      if (!s || s == &vectors || !inFlash(value)) continue;
      // Code addresses in flash are only reached through stubs; data there must not be used.
      EXPECT_TRUE(false) << f.name() << " " << in->str() << " refers to " << hex(value) << " in " << s->name;
    }
  }
}

TEST(Closure, RamSectionHoldsOnlyTheClosureTimingTestsAndItsStubs) {
  const Image& img = product();
  // Three groups may be in the RAM section: the driver, everything the brackets reach, and the
  // direct call targets of the driver. The last group brings in the stubs it uses outside the
  // brackets, which bracketClosure does not visit.
  std::set<uint32_t> allowed = {img.code.require("timing_tests").start};
  for (const Function* f : bracketClosure(img)) allowed.insert(f->start);
  for (const Insn& in : img.code.require("timing_tests").insns)
    if (in.flow == Flow::Call) allowed.insert(*in.target);
  for (const Function& f : img.code.functions()) {
    if (img.inRamFunc(f.start)) {
      EXPECT_TRUE(allowed.count(f.start)) << f.name() << " need not run from RAM";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Calls between the regions

struct Crossing {
  // The ordering is needed by std::set and the equality by the comparison of two sets at the end
  // of the test.
  std::string caller, callee;
  bool operator<(const Crossing& o) const { return std::tie(caller, callee) < std::tie(o.caller, o.callee); }
  bool operator==(const Crossing& o) const { return caller == o.caller && callee == o.callee; }
};

// Checks every branch or call that leaves its function. With main in flash, the call goes to a
// stub in flash whose literal names timing_tests in RAM, and the pair (main, timing_tests) is
// recorded. The stub itself never appears in the result.
TEST(LongCalls, ExactlyTheThreeStatedCallsCrossThroughStubsInTheCallersRegion) {
  const Image& img = product();
  std::set<Crossing> crossings;
  for (const Function& f : img.code.functions()) {
    // The stub's own jump crosses the regions on purpose and is counted at its caller.
    if (img.code.stubTarget(f)) continue;
    for (const Insn& in : f.insns) {
      if ((in.flow != Flow::Call && in.flow != Flow::Branch) || f.contains(*in.target)) continue;
      const Function* g = img.code.startingAt(*in.target);
      ASSERT_NE(g, nullptr) << f.name() << ": " << in.str();
      // dest is where control finally arrives: the function itself or, through a stub, the stub's
      // target. If dest still equals g->start on a crossing, no stub was involved.
      uint32_t dest = g->start;
      if (auto t = img.code.stubTarget(*g)) {
        dest = *t;
        EXPECT_EQ(inRam(g->start), inRam(f.start)) << "stub " << g->name() << " is not in the region of its caller " << f.name();
        EXPECT_NE(inRam(dest), inRam(f.start)) << f.name() << " calls " << nameAt(img, dest) << " in its own region through a stub";
      }
      if (inRam(dest) != inRam(f.start)) {
        EXPECT_NE(dest, g->start) << f.name() << " calls " << g->name() << " across regions without a stub";
        // Repeated calls between the same two functions collapse into one entry.
        crossings.insert({f.name(), nameAt(img, dest)});
      }
    }
  }
  const std::set<Crossing> expected = {
      {"main", "timing_tests"}, {"timing_tests", "snprintf"}, {"timing_tests", "sciDisplayText"}};
  EXPECT_EQ(crossings, expected);
}

// ---------------------------------------------------------------------------------------------
// The build variant

std::vector<std::string> strings(const Section& s) {
  // Splits the contents at NUL bytes. Neighbouring NULs give empty strings, and bytes after the
  // last NUL are dropped.
  std::vector<std::string> out;
  std::string cur;
  for (uint8_t b : s.bytes) {
    if (b != 0) {
      cur += static_cast<char>(b);
    } else {
      out.push_back(cur);
      cur.clear();
    }
  }
  return out;
}

TEST(BuildRecord, EachImageNamesTheOptionsItsVariantWasConfiguredWith) {
  for (const Image* img : {&product(), &flashImage()}) {
    SCOPED_TRACE(img->elf.path());
    const Section& rec = img->elf.requireSection(".rm46.build");
    EXPECT_FALSE(rec.allocated()) << "the record must not be loaded";
    const auto texts = strings(rec);
    // Looks for the entire string, so a record with an additional option does not match.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "flags=" + gImageFlags), texts.end())
        << "no \"flags=" << gImageFlags << "\" in .rm46.build";
  }
}

// The options reached the compiler: C and C++ code is Thumb exactly in a -mthumb variant, while the
// vectors' targets stay ARM in every variant (a B cannot change state).
TEST(BuildRecord, InstructionSetFollowsTheVariant) {
  // The added spaces make -mthumb match as a whole option even at either end of the string;
  // -mthumb-interwork would not count.
  const bool thumb = (" " + gImageFlags + " ").find(" -mthumb ") != std::string::npos;
  const Image& img = product();
  for (const char* f : {"main", "timing_tests", "sciDisplayText", "startupEarly"})
    EXPECT_EQ(img.code.require(f).thumb, thumb) << f;
  for (const char* f : {"_c_int00", "phantomInterrupt", "_dabort"})
    EXPECT_FALSE(img.code.require(f).thumb) << f;
}

// ---------------------------------------------------------------------------------------------
// The flash-resident comparison image

TEST(FlashImage, TimedCodeRunsWhereItIsStoredWithTheSameContents) {
  const Image& fl = flashImage();
  EXPECT_EQ(fl.ramfunc().addr, kRamFuncLoad);
  EXPECT_EQ(fl.ramfunc().loadAddr, kRamFuncLoad);
  // The two images are compared by function name, because the same function has a different
  // address in each. The product's stubs are left out, as the flash image must have none.
  std::set<std::string> inProduct, inFlashImage;
  for (const Function& f : product().code.functions())
    if (product().inRamFunc(f.start) && !product().code.stubTarget(f)) inProduct.insert(f.name());
  for (const Function& f : fl.code.functions()) {
    EXPECT_FALSE(fl.code.stubTarget(f)) << "stub " << f.name() << " in an image without region crossings";
    if (fl.inRamFunc(f.start)) inFlashImage.insert(f.name());
  }
  EXPECT_EQ(inFlashImage, inProduct);
  // With no functions copied to RAM, .bss moves down to the address they would occupy.
  EXPECT_EQ(fl.elf.requireSection(".bss").addr, kRamFuncRun) << "RAM data starts where the RAM functions would";
}

// ---------------------------------------------------------------------------------------------
// The sweep images: the same layout and placement rules, every bracket in sweep_timed

TEST(SweepImage, LayoutIsTheBenchmarksAndTheFlashVariantRunsWhereItIsStored) {
  // Repeats the benchmark's layout checks on the sweep image. The flash variant is checked for its
  // addresses and for the absence of stubs.
  const Image& img = sweepImage();
  EXPECT_EQ(img.ramfunc().addr, kRamFuncRun);
  EXPECT_EQ(img.ramfunc().loadAddr, kRamFuncLoad);
  expectContiguous(img, kFlashOrder, false);
  expectContiguous(img, kRamOrder, true);
  const Image& fl = sweepFlashImage();
  EXPECT_EQ(fl.ramfunc().addr, kRamFuncLoad);
  EXPECT_EQ(fl.ramfunc().loadAddr, kRamFuncLoad);
  for (const Function& f : fl.code.functions())
    EXPECT_FALSE(fl.code.stubTarget(f)) << "stub " << f.name() << " in an image without region crossings";
}

TEST(SweepImage, EachBracketCallsOneRoutineOrNothingAndEveryRoutineIsTimed) {
  for (const Image* img : {&sweepImage(), &sweepFlashImage()}) {
    SCOPED_TRACE(img->elf.path());
    // Collects one entry per bracket, so the comparison at the end does not depend on the order in
    // which the driver times the routines.
    std::multiset<std::string> timed;
    for (const Bracket& b : bracketsOf(*img)) {
      // Stays empty for a bracket without a call, which gives the "" entry expected for the
      // overhead measurement.
      std::string callee;
      for (const Insn* in : b.insns) {
        EXPECT_TRUE(in->flow == Flow::Next || in->flow == Flow::Call) << in->str();
        EXPECT_TRUE(allowedInBracket(*in)) << "work inside the bracket: " << in->str();
        if (in->flow != Flow::Call) continue;
        const Function* f = img->code.startingAt(*in->target);
        ASSERT_NE(f, nullptr) << in->str();
        // Tested before callee is set, so a second call finds it filled and fails.
        EXPECT_TRUE(callee.empty()) << "a second call in one bracket: " << in->str();
        EXPECT_FALSE(img->code.stubTarget(*f)) << "calls through the stub " << f->name();
        callee = f->name();
        // Replaces the first symbol name by the routine's expected name if that is one of its
        // aliases; an unknown callee keeps its own name and fails the comparison below.
        for (const char* routine : {"sinf", "cosf", "arm_sin_f32", "arm_cos_f32", "arm_sin_cos_f32"})
          if (hasName(*f, routine)) callee = routine;
      }
      timed.insert(callee);
    }
    EXPECT_EQ(timed, (std::multiset<std::string>{"", "sinf", "cosf", "arm_sin_f32", "arm_cos_f32", "arm_sin_cos_f32"}));
  }
}

TEST(SweepImage, EverythingReachableFromABracketRunsFromRamAndReadsNoFlashData) {
  const Image& img = sweepImage();
  // Same allowance as for the product: the driver, the closure of its brackets and the direct
  // targets of its calls, stubs included.
  std::set<uint32_t> allowed = {img.code.require(img.driver).start};
  for (const Function* f : bracketClosure(img)) allowed.insert(f->start);
  for (const Insn& in : img.code.require(img.driver).insns)
    if (in.flow == Flow::Call) allowed.insert(*in.target);
  const Section& vectors = img.elf.requireSection(".intvecs");
  for (const Function& f : img.code.functions()) {
    if (!img.inRamFunc(f.start) || img.code.stubTarget(f)) continue;
    EXPECT_TRUE(allowed.count(f.start)) << f.name() << " need not run from RAM";
    for (const auto& [in, value] : img.code.constants(f)) {
      const Section* s = img.elf.sectionAt(value);
      // Unlike the membership check above, this applies to constants that may be plain numbers;
      // small ones fall in the vectors and pass.
      EXPECT_FALSE(s && s != &vectors && inFlash(value)) << f.name() << " " << in->str() << " refers to " << hex(value);
    }
  }
}

}  // namespace
}  // namespace rm46::image

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has removed the options it recognises from argv, so what remains must be one of
  // the two options below.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--image-dir=")) {
      // 12 is the length of "--image-dir=", as 14 is that of "--image-flags=" below. Setting the
      // globals here is early enough, as images are loaded inside the tests.
      rm46::image::gImageDir = arg.substr(12);
    } else if (arg.starts_with("--image-flags=")) {
      rm46::image::gImageFlags = arg.substr(14);
    } else {
      std::cerr << "image_test: unknown argument " << arg << " (expected --image-dir=DIR, --image-flags=FLAGS)\n";
      // Ends before any test runs, so a mistyped option cannot silently test the default variant.
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
