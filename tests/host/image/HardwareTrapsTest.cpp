// SPDX-License-Identifier: MIT
//
// The instruction forms of the images' access layer, answered from the bus
// as the shared modules' calls are; anything else is not ours to answer.
#include <gtest/gtest.h>

#include <vector>

#include "host/core/HardwareBus.h"
#include "host/core/VirtualClock.h"
#include "host/image/HardwareTraps.h"

namespace hostdxe {
namespace {

// Feeds raw instruction bytes to EmulateAccessInstruction and checks what reaches the hardware bus
// and what comes back in the registers. Run places the code at 0x1000, so Rip afterwards shows the
// length consumed: 0x1001 after a one-byte instruction. Register sets are written in the order
// Rax, Rcx, Rdx. Bus state lasts through a test, so a later read can see what an earlier write
// left.
class AccessInstruction : public ::testing::Test {
protected:
  TrapResult Run(std::vector<std::uint8_t> Code, TrappedRegisters &Registers) {
    Registers.Rip = 0x1000;
    return EmulateAccessInstruction(Code, Registers, Bus);
  }
  // Declared before Bus, which takes it in its initializer.
  VirtualClock Clock;
  HardwareBus Bus{Clock};
};

TEST_F(AccessInstruction, PortWritesAndReadsReachTheBusAtEachWidth) {
  // The port is in DX and the data in AL: of 0xFFFFFFFFFFFF00A5 just the low byte 0xA5 may arrive.
  TrappedRegisters Out{0xFFFFFFFFFFFF00A5, 0, HardwareBus::PostCodePort};
  ASSERT_EQ(Run({0xEE}, Out), TrapResult::Emulated); // out %al,(%dx)
  EXPECT_EQ(Out.Rip, 0x1001u);
  ASSERT_EQ(Bus.PostCodes().size(), 1u);
  EXPECT_EQ(Bus.PostCodes()[0].Value, 0xA5u);

  TrappedRegisters Wide{0x12345678, 0, HardwareBus::MachineRegisterPort};
  ASSERT_EQ(Run({0xEF}, Wide), TrapResult::Emulated); // out %eax,(%dx)
  EXPECT_EQ(Bus.MachineRegister(), 0x12345678u);

  // The machine register still holds 0x12345678 from the write above. A byte read replaces the low
  // 8 bits of RAX with 0x78.
  TrappedRegisters Byte{0xAAAAAAAAAAAAAAAA, 0, HardwareBus::MachineRegisterPort};
  ASSERT_EQ(Run({0xEC}, Byte), TrapResult::Emulated); // in (%dx),%al keeps the rest of RAX
  EXPECT_EQ(Byte.Rax, 0xAAAAAAAAAAAAAA78u);

  TrappedRegisters Word{0xAAAAAAAAAAAAAAAA, 0, HardwareBus::MachineRegisterPort};
  // The 0x66 prefix makes the access 16 bits wide and the instruction two bytes long, so 0x5678 is
  // merged in and Rip ends at 0x1002.
  ASSERT_EQ(Run({0x66, 0xED}, Word), TrapResult::Emulated);
  EXPECT_EQ(Word.Rip, 0x1002u);
  EXPECT_EQ(Word.Rax, 0xAAAAAAAAAAAA5678u);

  TrappedRegisters Long{0xAAAAAAAAAAAAAAAA, 0, HardwareBus::MachineRegisterPort};
  ASSERT_EQ(Run({0xED}, Long), TrapResult::Emulated); // a 32-bit result clears the upper half
  EXPECT_EQ(Long.Rax, 0x12345678u);
}

TEST_F(AccessInstruction, ThePmTimerAdvancesWithTheVirtualClock) {
  TrappedRegisters First{0, 0, HardwareBus::PmTimerPort}, Second{0, 0, HardwareBus::PmTimerPort};
  // Nothing moves the clock between the two reads, so the accesses themselves must let time pass.
  ASSERT_EQ(Run({0xED}, First), TrapResult::Emulated);
  ASSERT_EQ(Run({0xED}, Second), TrapResult::Emulated);
  EXPECT_GT(Second.Rax, First.Rax);
}

TEST_F(AccessInstruction, MsrsAndTheTimeStampCounterComeFromTheBus) {
  // RCX selects the register and the value is split over EDX:EAX: 2 and 8 join to
  // 0x0000000200000008.
  TrappedRegisters Write{0x00000008, 0xCE, 0x00000002};
  ASSERT_EQ(Run({0x0F, 0x30}, Write), TrapResult::Emulated); // wrmsr
  EXPECT_EQ(Bus.ReadMsr(0xCE), 0x0000000200000008u);

  // Both halves start as all ones, to show that rdmsr clears the upper 32 bits of RAX and RDX.
  TrappedRegisters Read{~0ull, 0xCE, ~0ull};
  ASSERT_EQ(Run({0x0F, 0x32}, Read), TrapResult::Emulated); // rdmsr
  EXPECT_EQ(Read.Rax, 8u);
  EXPECT_EQ(Read.Rdx, 2u);

  // MSR 0x10 is the time stamp counter. The halves are joined before comparing, since the low one
  // alone could wrap.
  TrappedRegisters Tsc1{0, 0x10, 0}, Tsc2{0, 0x10, 0};
  Run({0x0F, 0x32}, Tsc1);
  Run({0x0F, 0x32}, Tsc2);
  EXPECT_GT(Tsc2.Rdx << 32 | Tsc2.Rax, Tsc1.Rdx << 32 | Tsc1.Rax);
}

TEST_F(AccessInstruction, InterruptFlagCacheWriteBackAndHalt) {
  TrappedRegisters Registers;
  ASSERT_EQ(Run({0xFA}, Registers), TrapResult::Emulated);
  EXPECT_FALSE(Bus.InterruptsEnabled());
  ASSERT_EQ(Run({0xFB}, Registers), TrapResult::Emulated);
  EXPECT_TRUE(Bus.InterruptsEnabled());
  ASSERT_EQ(Run({0x0F, 0x09}, Registers), TrapResult::Emulated);
  EXPECT_EQ(Bus.CacheWriteBackCount(), 1u);
  // A halt is reported as a result of its own, so the caller can tell it from an instruction that
  // was answered and simply continues.
  EXPECT_EQ(Run({0xF4}, Registers), TrapResult::Halted);
}

TEST_F(AccessInstruction, RegisterMovesReachTheMmioRegionThroughRcx) {
  std::vector<std::uint64_t> Writes;
  // The write handler packs a call into one number: offset from bit 56, width in bytes from bit
  // 48, value below. That works for values under 48 bits, such as 0xBEEF.
  Bus.RegisterMmioRegion(
      0xFED10000, 0x100,
      {[](std::uint64_t Offset, AccessWidth Width) { return 0x1122334455667788ull; },
       [&Writes](std::uint64_t Offset, AccessWidth Width, std::uint64_t Value) {
         Writes.push_back(Offset << 56 | std::uint64_t{Width} << 48 | Value);
       }});
  // The region returns 64 bits, of which a 32-bit move keeps 0x55667788; the ones in the upper
  // half of RAX must be gone.
  TrappedRegisters Read32{~0ull, 0xFED10010, 0};
  ASSERT_EQ(Run({0x8B, 0x01}, Read32), TrapResult::Emulated); // mov (%rcx),%eax
  EXPECT_EQ(Read32.Rax, 0x55667788u);
  TrappedRegisters Read64{0, 0xFED10010, 0};
  // The 0x48 prefix widens the same move to 64 bits and makes it three bytes long.
  ASSERT_EQ(Run({0x48, 0x8B, 0x01}, Read64), TrapResult::Emulated);
  EXPECT_EQ(Read64.Rip, 0x1003u);
  EXPECT_EQ(Read64.Rax, 0x1122334455667788u);
  TrappedRegisters Write16{0, 0xFED10020, 0xBEEF};
  ASSERT_EQ(Run({0x66, 0x89, 0x11}, Write16), TrapResult::Emulated); // mov %dx,(%rcx)
  ASSERT_EQ(Writes.size(), 1u);
  // The handler sees the offset in the region, 0xFED10020 - 0xFED10000 = 0x20, and a width of 2
  // bytes.
  EXPECT_EQ(Writes[0], 0x20ull << 56 | 2ull << 48 | 0xBEEF);
}

TEST_F(AccessInstruction, OtherInstructionsAreNotAnswered) {
  for (std::vector<std::uint8_t> Code : std::vector<std::vector<std::uint8_t>>{
           {0x8B, 0x02},       // mov (%rdx),%eax: not the access layer's form
           {0x0F, 0x0B},       // ud2
           {0x48, 0x8B, 0x00}, // mov (%rax),%rax
           {0x66},             // a prefix cut off at the end of the section
           {}}) {
    TrappedRegisters Registers;
    EXPECT_EQ(Run(Code, Registers), TrapResult::Unknown);
    // Rip must not move for an unknown instruction, so the caller can still handle it where it
    // stands.
    EXPECT_EQ(Registers.Rip, 0x1000u);
  }
}

} // namespace
} // namespace hostdxe
