#pragma once
// The RM46L852 memory map as the simulator models it: one place for every base and size.
#include <cstdint>

namespace rm46 {

inline constexpr uint32_t kFlashBase = 0x00000000u;
inline constexpr uint32_t kFlashSize = 0x00140000u;  // 1.25 MiB main flash (banks 0 and 1)
inline constexpr uint32_t kRamBase = 0x08000000u;
inline constexpr uint32_t kRamSize = 0x00030000u;  // 192 KiB TCRAM
inline constexpr uint32_t kPeripheralBase = 0xF0000000u;  // everything from here up is a register frame

enum class MemKind : uint8_t { Flash, Ram, Peripheral, Unmapped };

constexpr MemKind classify(uint32_t addr) {
  if (addr - kFlashBase < kFlashSize) return MemKind::Flash;
  if (addr - kRamBase < kRamSize) return MemKind::Ram;
  if (addr >= kPeripheralBase) return MemKind::Peripheral;
  return MemKind::Unmapped;
}

}  // namespace rm46
