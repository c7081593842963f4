// SPDX-License-Identifier: MIT
//
// What the host knows of the code it runs natively, for the processor
// faults that code raises: the images it mapped (the drivers' PE images and
// the loaders), the machine's memory where loaders place code of their
// own, and which image is running. A fault handler (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGTRAP) answers the privileged instructions of that code
// from the active HardwareBus (host/loaders/MachineInstruction.h) and ends
// the boot with a report naming the image, the offset, the bytes and their
// disassembly for anything else it does: an instruction the host cannot
// carry out, an access outside its memory or against its protection, a
// service it called that faulted on a pointer it gave. Faults of any other
// code go to the handler that was there before (a sanitizer's, or the
// default one), so the host's own crashes stay crashes.
//
// The machine's memory keeps W^X per page for the code loaders place
// there: a page is writable or executable, never both; executing a written
// page makes it executable and writing an executable one makes it writable
// again. A page that goes back and forth many times (code and the data it
// writes on one page) is left writable and executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace hostdxe {

// Who an image is, as its faults name it.
struct NativeCodeIdentity {
  std::string File;    // the image's file path as text; empty when it has none
  std::string Sha256;  // of the image file
  bool Loader = false; // code from outside the firmware
};

// Registers an image mapped at [Begin, Begin + Size) for as long as the
// object lives; the first registration installs the fault handler. Moves
// in AccessLayer (the drivers' .hwio section) reach the bus at any address,
// as the drivers' register accesses always did; elsewhere only the bus's
// MMIO regions answer a memory access.
class NativeCodeRange {
public:
  NativeCodeRange(const void *Begin, std::size_t Size,
                  std::shared_ptr<const NativeCodeIdentity> Who,
                  std::span<const std::uint8_t> AccessLayer = {});
  ~NativeCodeRange();
  NativeCodeRange(const NativeCodeRange &) = delete;
  NativeCodeRange &operator=(const NativeCodeRange &) = delete;

private:
  int Slot;
  std::shared_ptr<const NativeCodeIdentity> Identity;
};

// The image running natively now (the innermost StartImage), for as long
// as the object lives; the one before it runs again afterwards.
class RunningNativeCode {
public:
  explicit RunningNativeCode(const NativeCodeIdentity *Who);
  ~RunningNativeCode();
  RunningNativeCode(const RunningNativeCode &) = delete;
  RunningNativeCode &operator=(const RunningNativeCode &) = delete;

private:
  const NativeCodeIdentity *Previous;
};

// The machine's memory, where loaders may place and run code of their own
// (nullptr and 0 when it is gone). Faults of code there are laid to the
// running image.
void SetLoaderMemory(void *Begin, std::size_t Size);

} // namespace hostdxe
