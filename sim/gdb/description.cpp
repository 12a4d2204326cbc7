/*
 * Builds, once, the XML that tells the debugger which registers exist, taking their numbers from
 * the same constants the server uses to read and write them.
 */
#include "gdb/description.hpp"

#include <fmt/format.h>

#include "gdb/target.hpp"

namespace rm46::gdb {
namespace {

std::string build() {
  std::string x =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "  <architecture>arm</architecture>\n"
      "  <feature name=\"org.gnu.gdb.arm.core\">\n";
  // The loop index is both the name and the number, so the list starts at r0 only if kR0 is 0.
  for (unsigned r = kR0; r <= 12; ++r)
    x += fmt::format("    <reg name=\"r{}\" bitsize=\"32\" regnum=\"{}\" type=\"uint32\"/>\n", r, r);
  x += fmt::format("    <reg name=\"sp\" bitsize=\"32\" regnum=\"{}\" type=\"data_ptr\"/>\n", +kSp);
  x += fmt::format("    <reg name=\"lr\" bitsize=\"32\" regnum=\"{}\" type=\"uint32\"/>\n", +kLr);
  x += fmt::format("    <reg name=\"pc\" bitsize=\"32\" regnum=\"{}\" type=\"code_ptr\"/>\n", +kPc);
  x += fmt::format("    <reg name=\"cpsr\" bitsize=\"32\" regnum=\"{}\" type=\"uint32\"/>\n", +kCpsr);
  x += "  </feature>\n  <feature name=\"org.gnu.gdb.arm.vfp\">\n";
  // d0 to d15 get consecutive numbers from kD0, the mapping BoardTarget undoes by subtracting kD0.
  for (unsigned d = 0; d < 16; ++d)
    x += fmt::format(
        "    <reg name=\"d{}\" bitsize=\"64\" regnum=\"{}\" type=\"ieee_double\" group=\"float\"/>\n", d,
        kD0 + d);
  x += fmt::format("    <reg name=\"fpscr\" bitsize=\"32\" regnum=\"{}\" type=\"uint32\" group=\"float\"/>\n",
                   +kFpscr);
  x += "  </feature>\n</target>\n";
  return x;
}

}  // namespace

const std::string& targetDescriptionXml() {
  // Built at the first call; the language makes this initialisation thread-safe, and the returned
  // reference stays valid until static destruction.
  static const std::string xml = build();
  return xml;
}

}  // namespace rm46::gdb
