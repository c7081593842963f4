// SPDX-License-Identifier: MIT
//
// The privileged instructions of natively run code, in whatever encoding,
// answered from the bus; the ones nothing here can carry out are told
// apart from ordinary faults.
#include <gtest/gtest.h>

#include <vector>

#include "host/core/HardwareBus.h"
#include "host/core/VirtualClock.h"
#include "host/loaders/MachineInstruction.h"

namespace hostdxe {
namespace {

// Feeds raw x86-64 instruction bytes to DecodeInstruction and CarryOutInstruction on a
// HardwareBus, then checks the outcome, the registers and what reached the bus. A test sets up
// State, calls Run, and reads State, Bus, Control or Writes afterwards. State lasts from one Run
// to the next within a test: a completed instruction moves RIP past itself, while a refused one
// must leave it where it was. The constants are the register numbers of the x86 encoding, used as
// indexes into Gpr.
constexpr std::size_t Rax = 0, Rcx = 1, Rdx = 2, Rbx = 3, Rdi = 7;

class PrivilegedInstruction : public ::testing::Test {
protected:
  PrivilegedInstruction() {
    // Every byte of the value read differs, so a wrong width shows: a 32-bit read must give
    // 0x55667788.
    Bus.RegisterMmioRegion(0xFED10000, 0x100,
                           {[](std::uint64_t, AccessWidth) { return 0x1122334455667788ull; },
                            [this](std::uint64_t Offset, AccessWidth Width, std::uint64_t Value) {
                              // Packs a write into one number: offset from bit 56, width in bytes
                              // from bit 48, value below. This holds while offsets stay under
                              // 0x100 and values under 48 bits.
                              Writes.push_back(Offset << 56 | std::uint64_t{Width} << 48 | Value);
                            }});
    State.Rip = 0x1000;
  }

  // Bytes that do not decode record a failure of their own, so a test that expects NotOurs cannot
  // pass by accident.
  InstructionOutcome Run(std::vector<std::uint8_t> Code, MmioReach Reach = MmioReach::Regions) {
    std::optional<DecodedInstruction> Decoded = DecodeInstruction(Code, State.Rip);
    if (!Decoded) {
      ADD_FAILURE() << "the bytes did not decode";
      return InstructionOutcome::NotOurs;
    }
    // Kept before the instruction is carried out, so the text can be checked for refused
    // instructions too.
    Text = Decoded->Text;
    return CarryOutInstruction(*Decoded, State, Bus, Control, Reach);
  }

  // Clock must stay declared before Bus, which is constructed from it; members are initialised in
  // declaration order.
  VirtualClock Clock;
  HardwareBus Bus{Clock};
  ControlRegisters Control;
  ProcessorState State;
  std::vector<std::uint64_t> Writes;
  std::string Text;
};

TEST_F(PrivilegedInstruction, PortAccessInEveryEncodingReachesTheBus) {
  // The bits above AL are set so that a write of more than one byte would show; only 0xA5 may
  // arrive.
  State.Gpr[Rax] = 0xFFFFFFFFFFFF00A5;
  State.Gpr[Rdx] = HardwareBus::PostCodePort;
  ASSERT_EQ(Run({0xEE}), InstructionOutcome::Done); // out dx, al
  EXPECT_EQ(State.Rip, 0x1001u);
  State.Gpr[Rax] = 0x5A;
  ASSERT_EQ(Run({0xE6, 0x80}), InstructionOutcome::Done); // out 0x80, al
  // This form carries its port in a second byte, so RIP moves by two, from 0x1001 to 0x1003.
  EXPECT_EQ(State.Rip, 0x1003u);
  ASSERT_EQ(Bus.PostCodes().size(), 2u);
  EXPECT_EQ(Bus.PostCodes()[0].Value, 0xA5u);
  EXPECT_EQ(Bus.PostCodes()[1].Value, 0x5Au);

  State.Gpr[Rax] = 0x12345678;
  State.Gpr[Rdx] = HardwareBus::MachineRegisterPort;
  ASSERT_EQ(Run({0xEF}), InstructionOutcome::Done); // out dx, eax
  EXPECT_EQ(Bus.MachineRegister(), 0x12345678u);
  // The port still holds 0x12345678, and the pattern in RAX shows which bytes a read replaces:
  // first 0x78 alone, then 0x5678.
  State.Gpr[Rax] = 0xAAAAAAAAAAAAAAAA;
  ASSERT_EQ(Run({0xEC}), InstructionOutcome::Done); // in al, dx keeps the rest of RAX
  EXPECT_EQ(State.Gpr[Rax], 0xAAAAAAAAAAAAAA78u);
  ASSERT_EQ(Run({0x66, 0xED}), InstructionOutcome::Done); // in ax, dx
  EXPECT_EQ(State.Gpr[Rax], 0xAAAAAAAAAAAA5678u);
  ASSERT_EQ(Run({0xED}), InstructionOutcome::Done); // a 32-bit result clears the upper half
  EXPECT_EQ(State.Gpr[Rax], 0x12345678u);
}

TEST_F(PrivilegedInstruction, ThePmTimerAdvancesWithTheVirtualClock) {
  State.Gpr[Rdx] = HardwareBus::PmTimerPort;
  ASSERT_EQ(Run({0xED}), InstructionOutcome::Done);
  const std::uint64_t First = State.Gpr[Rax];
  ASSERT_EQ(Run({0xED}), InstructionOutcome::Done);
  // The test never moves Clock itself, so carrying out the instructions has to advance the time.
  EXPECT_GT(State.Gpr[Rax], First);
}

TEST_F(PrivilegedInstruction, MsrsAndTheTimeStampCounterComeFromTheBus) {
  // Fills RAX, RCX and RDX in index order. wrmsr takes the register number from ECX and the value
  // from EDX:EAX, so 2 and 8 make 0x0000000200000008.
  State.Gpr = {0x00000008, 0xCE, 0x00000002};
  ASSERT_EQ(Run({0x0F, 0x30}), InstructionOutcome::Done); // wrmsr
  EXPECT_EQ(Bus.ReadMsr(0xCE), 0x0000000200000008u);
  // All ones beforehand prove that rdmsr clears the upper halves of RAX and RDX.
  State.Gpr = {~0ull, 0xCE, ~0ull};
  ASSERT_EQ(Run({0x0F, 0x32}), InstructionOutcome::Done); // rdmsr
  EXPECT_EQ(State.Gpr[Rax], 8u);
  EXPECT_EQ(State.Gpr[Rdx], 2u);
  State.Gpr[Rcx] = 0x10;
  Run({0x0F, 0x32});
  const std::uint64_t First = State.Gpr[Rdx] << 32 | State.Gpr[Rax];
  Run({0x0F, 0x32});
  EXPECT_GT(State.Gpr[Rdx] << 32 | State.Gpr[Rax], First);
}

TEST_F(PrivilegedInstruction, InterruptFlagCachesTlbAndControlRegisters) {
  ASSERT_EQ(Run({0xFA}), InstructionOutcome::Done); // cli
  EXPECT_FALSE(Bus.InterruptsEnabled());
  ASSERT_EQ(Run({0xFB}), InstructionOutcome::Done); // sti
  EXPECT_TRUE(Bus.InterruptsEnabled());
  ASSERT_EQ(Run({0x0F, 0x09}), InstructionOutcome::Done); // wbinvd
  EXPECT_EQ(Bus.CacheWriteBackCount(), 1u);
  ASSERT_EQ(Run({0x0F, 0x01, 0x38}), InstructionOutcome::Done); // invlpg [rax]
  ASSERT_EQ(Run({0x0F, 0x20, 0xC3}), InstructionOutcome::Done); // mov rbx, cr0
  EXPECT_EQ(State.Gpr[Rbx], Control.Cr0);
  EXPECT_NE(State.Gpr[Rbx] & 0x80000000, 0u); // paging is on
  State.Gpr[Rcx] = 0x7000;
  ASSERT_EQ(Run({0x0F, 0x22, 0xD9}), InstructionOutcome::Done); // mov cr3, rcx
  // Read back into a different register, so the value can only have come through the stored CR3.
  ASSERT_EQ(Run({0x0F, 0x20, 0xD8}), InstructionOutcome::Done); // mov rax, cr3
  EXPECT_EQ(State.Gpr[Rax], 0x7000u);
  EXPECT_EQ(Run({0xF4}), InstructionOutcome::Halted);
}

TEST_F(PrivilegedInstruction, DeviceRegisterMovesThroughAnyAddressingForm) {
  State.Gpr[Rbx] = 0xFED10000;
  ASSERT_EQ(Run({0x8B, 0x43, 0x10}), InstructionOutcome::Done); // mov eax, [rbx+0x10]
  EXPECT_EQ(State.Gpr[Rax], 0x55667788u);
  EXPECT_EQ(Text, "mov eax, [rbx+0x10]");
  State.Gpr[Rdi] = 0xFED10020;
  ASSERT_EQ(Run({0x66, 0xC7, 0x07, 0xEF, 0xBE}),
            InstructionOutcome::Done); // mov word [rdi], 0xbeef
  State.Gpr[Rcx] = 0xFED10000;
  State.Gpr[Rdx] = 0x99;
  ASSERT_EQ(Run({0x88, 0x51, 0x30}), InstructionOutcome::Done); // mov [rcx+0x30], dl
  // The load above leaves no entry, because the read handler records nothing.
  ASSERT_EQ(Writes.size(), 2u);
  EXPECT_EQ(Writes[0], 0x20ull << 56 | 2ull << 48 | 0xBEEF);
  EXPECT_EQ(Writes[1], 0x30ull << 56 | 1ull << 48 | 0x99);
}

TEST_F(PrivilegedInstruction, AnAccessOutsideTheMmioRegionsIsAFaultUnlessTheAccessLayerMadeIt) {
  // This address is in no registered region, so under the default reach the access is left as an
  // ordinary fault with RIP still on it.
  State.Gpr[Rdx] = 0x5000;
  EXPECT_EQ(Run({0x8B, 0x02}), InstructionOutcome::NotOurs); // mov eax, [rdx]
  EXPECT_EQ(State.Rip, 0x1000u);
  State.Gpr[Rcx] = 0xFEE00000; // no region: the bus answers all ones
  ASSERT_EQ(Run({0x8B, 0x01}, MmioReach::Anywhere), InstructionOutcome::Done);
  EXPECT_EQ(State.Gpr[Rax], 0xFFFFFFFFu);
}

TEST_F(PrivilegedInstruction, InstructionsNothingHereCarriesOutAreToldApart) {
  struct Case {
    std::vector<std::uint8_t> Code;
    InstructionOutcome Outcome;
    std::string Text;
  };
  const Case Cases[] = {
      {{0x0F, 0x01, 0x18}, InstructionOutcome::Unanswered, "lidt [rax]"},
      {{0x0F, 0x01, 0x10}, InstructionOutcome::Unanswered, "lgdt [rax]"},
      {{0x0F, 0x23, 0xF8}, InstructionOutcome::Unanswered, "mov dr7, rax"},
      {{0xF3, 0x6E}, InstructionOutcome::Unanswered, "rep outsb"},
      {{0x0F, 0x0B}, InstructionOutcome::NotOurs, "ud2"},
      {{0x48, 0x89, 0x00}, InstructionOutcome::NotOurs, "mov [rax], rax"},
  };
  for (const Case &Each : Cases) {
    // Starts each case afresh, so one that wrongly moved RIP does not fail the next.
    State.Rip = 0x1000;
    EXPECT_EQ(Run(Each.Code), Each.Outcome) << Each.Text;
    EXPECT_EQ(Text, Each.Text);
    EXPECT_EQ(State.Rip, 0x1000u) << Each.Text;
  }
  EXPECT_FALSE(DecodeInstruction(std::vector<std::uint8_t>{0x66}, 0x1000)); // a prefix cut off
}

} // namespace
} // namespace hostdxe
