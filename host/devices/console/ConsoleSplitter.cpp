// SPDX-License-Identifier: MIT
#include "host/devices/console/ConsoleSplitter.h"

#include <stdexcept>

#include "host/devices/storage/StorageError.h"
#include "host/devices/storage/StorageGuids.h"
#include "uefi/Protocol/SimpleTextIo.h"

namespace hostdxe::console {

namespace {
constexpr UINT32 SplitterVersion = 0x10;
constexpr EFI_GUID TextOutputGuid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
constexpr EFI_GUID TextInputGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
constexpr EFI_GUID TextInputExGuid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
EFI_GUID GlobalVariableGuid = EFI_GLOBAL_VARIABLE;
// The console device lists live for one boot only.
constexpr UINT32 DeviceListAttributes =
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
} // namespace

// Builds one multi-instance device path. Each instance must bring its own end node, which becomes
// an end-of-instance node for all but the last; that one still ends the whole path. No instances
// give an empty result.
storage::DevicePathBytes JoinInstances(const std::vector<storage::DevicePathBytes> &Instances) {
  storage::DevicePathBytes Joined;
  for (std::size_t Index = 0; Index < Instances.size(); Index++) {
    const storage::DevicePathBytes &Instance = Instances[Index];
    Joined.insert(Joined.end(), Instance.begin(), Instance.end());
    if (Index + 1 < Instances.size()) {
      // The subtype is the second byte of the four-byte end node: after a first instance of 20
      // bytes it is at 20 - 4 + 1 = 17.
      Joined[Joined.size() - END_DEVICE_PATH_LENGTH + 1] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    }
  }
  return Joined;
}

ConsoleSplitter::ConsoleSplitter(EFI_SYSTEM_TABLE *System)
    : HostDriverBinding(System->BootServices, SplitterVersion), St(System),
      ConIn(System->BootServices) {
  PublishSystemConsoles();
}

void ConsoleSplitter::PublishSystemConsoles() {
  // The protocols are installed before the system table names them, and a failure throws while the
  // table is still unchanged.
  if (EFI_ERROR(Bs->InstallMultipleProtocolInterfaces(&ConOutHandle, &TextOutputGuid,
                                                      ConOut.Protocol(), nullptr)) ||
      EFI_ERROR(Bs->InstallMultipleProtocolInterfaces(&StdErrHandle, &TextOutputGuid,
                                                      StdErr.Protocol(), nullptr)) ||
      EFI_ERROR(Bs->InstallMultipleProtocolInterfaces(&ConInHandle, &TextInputGuid,
                                                      ConIn.Protocol(), &TextInputExGuid,
                                                      ConIn.ProtocolEx(), nullptr))) {
    throw std::runtime_error("console splitter: the system consoles could not be installed");
  }
  St->ConsoleOutHandle = ConOutHandle;
  St->ConOut = ConOut.Protocol();
  St->StandardErrorHandle = StdErrHandle;
  St->StdErr = StdErr.Protocol();
  St->ConsoleInHandle = ConInHandle;
  St->ConIn = ConIn.Protocol();
  UpdateSystemTableCrc();
}

ConsoleSplitter::~ConsoleSplitter() {
  // The table is cleared only while it still holds this splitter's ConOut; when something else has
  // replaced that since, the table is left alone.
  if (St->ConOut == ConOut.Protocol()) {
    St->ConsoleOutHandle = nullptr;
    St->ConOut = nullptr;
    St->StandardErrorHandle = nullptr;
    St->StdErr = nullptr;
    St->ConsoleInHandle = nullptr;
    St->ConIn = nullptr;
    UpdateSystemTableCrc();
  }
  if (ConOutHandle != nullptr) {
    Bs->UninstallMultipleProtocolInterfaces(ConOutHandle, &TextOutputGuid, ConOut.Protocol(),
                                            nullptr);
  }
  if (StdErrHandle != nullptr) {
    Bs->UninstallMultipleProtocolInterfaces(StdErrHandle, &TextOutputGuid, StdErr.Protocol(),
                                            nullptr);
  }
  if (ConInHandle != nullptr) {
    Bs->UninstallMultipleProtocolInterfaces(ConInHandle, &TextInputGuid, ConIn.Protocol(),
                                            &TextInputExGuid, ConIn.ProtocolEx(), nullptr);
  }
}

void ConsoleSplitter::UpdateSystemTableCrc() {
  // The checksum is defined over the table with this field zero, so it must be cleared first; it
  // stays 0 when the calculation fails.
  St->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  if (!EFI_ERROR(Bs->CalculateCrc32(St, St->Hdr.HeaderSize, &Crc))) {
    St->Hdr.CRC32 = Crc;
  }
}

// TEST_PROTOCOL only asks whether the protocol is there: it records no open, so nothing has to be
// closed.
bool ConsoleSplitter::Has(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  VOID *Interface = nullptr;
  return !EFI_ERROR(Bs->OpenProtocol(Handle, const_cast<EFI_GUID *>(&Protocol), &Interface,
                                     DriverHandle(), Handle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

EFI_STATUS ConsoleSplitter::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  for (const auto &[Handle, Found] : Consoles) {
    if (Handle == Controller) {
      return EFI_ALREADY_STARTED;
    }
  }
  // Start needs the path for the device lists. The splitter's own handles get no device path in
  // PublishSystemConsoles, so this test also keeps it from attaching to itself.
  if (!Has(Controller, storage::DevicePathGuid)) {
    return EFI_UNSUPPORTED;
  }
  return Has(Controller, TextOutputGuid) || Has(Controller, TextInputGuid) ? EFI_SUCCESS
                                                                           : EFI_UNSUPPORTED;
}

// Opens whichever text protocols the controller has, adds them to the system consoles, then
// records the controller and rewrites the lists. A controller that offers both input and output is
// a single entry in Consoles.
EFI_STATUS ConsoleSplitter::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *PathInterface = nullptr;
  EFI_STATUS Status = Open(Controller, storage::DevicePathGuid, &PathInterface, Controller,
                           EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Console Found;
  try {
    Found.Path = storage::CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PathInterface));
  } catch (const storage::StorageError &Error) {
    return Error.Status();
  }
  VOID *Interface = nullptr;
  // BY_DRIVER fails when another driver holds the protocol the same way. A failure here leaves
  // Output null, and the input is still tried.
  if (!EFI_ERROR(
          Open(Controller, TextOutputGuid, &Interface, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER))) {
    Found.Output = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Interface);
  }
  if (!EFI_ERROR(
          Open(Controller, TextInputGuid, &Interface, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER))) {
    Found.Input = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(Interface);
  }
  if (Found.Output == nullptr && Found.Input == nullptr) {
    return EFI_ACCESS_DENIED;
  }
  if (Found.Output != nullptr) {
    ConOut.Add(Found.Output);
    StdErr.Add(Found.Output);
  }
  if (Found.Input != nullptr) {
    VOID *Extended = nullptr;
    // The extended input protocol is optional. It is opened with GET_PROTOCOL, so Stop has nothing
    // to close for it.
    if (EFI_ERROR(Open(Controller, TextInputExGuid, &Extended, Controller,
                       EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      Extended = nullptr;
    }
    ConIn.Add(Found.Input, static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(Extended));
  }
  Consoles.emplace_back(Controller, std::move(Found));
  return WriteLists();
}

EFI_STATUS ConsoleSplitter::Stop(EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  for (auto It = Consoles.begin(); It != Consoles.end(); ++It) {
    if (It->first != Controller) {
      continue;
    }
    if (It->second.Output != nullptr) {
      // Taken out of the splitters before Close, so that they no longer use the protocol once it
      // is given up.
      ConOut.Remove(It->second.Output);
      StdErr.Remove(It->second.Output);
      Close(Controller, TextOutputGuid, Controller);
    }
    if (It->second.Input != nullptr) {
      ConIn.Remove(It->second.Input);
      Close(Controller, TextInputGuid, Controller);
    }
    // Erasing invalidates It, so the loop must not go on afterwards. The entry goes before
    // WriteLists, which builds the lists from Consoles.
    Consoles.erase(It);
    return WriteLists();
  }
  return EFI_NOT_STARTED;
}

// Outputs are added to both ConOut and StdErr, so their two lists have the same content. The first
// failure ends the sequence and is returned.
EFI_STATUS ConsoleSplitter::WriteLists() {
  EFI_STATUS Status = WriteList(u"ConOutDev", true);
  if (!EFI_ERROR(Status)) {
    Status = WriteList(u"ErrOutDev", true);
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteList(u"ConInDev", false);
  }
  return Status;
}

EFI_STATUS ConsoleSplitter::WriteList(const char16_t *Name, bool Output) {
  std::vector<storage::DevicePathBytes> Instances;
  for (const auto &[Handle, Found] : Consoles) {
    if (Output ? Found.Output != nullptr : Found.Input != nullptr) {
      Instances.push_back(Found.Path);
    }
  }
  auto *VariableName = reinterpret_cast<CHAR16 *>(const_cast<char16_t *>(Name));
  if (Instances.empty()) {
    EFI_STATUS Status =
        St->RuntimeServices->SetVariable(VariableName, &GlobalVariableGuid, 0, 0, nullptr);
    // With no console left the variable is deleted; one that was not there is already the wanted
    // state.
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  storage::DevicePathBytes Joined = JoinInstances(Instances);
  // The lists are the splitter's own, written as it defines them: a copy
  // with other attributes (a non-volatile one an OS tool left) goes first.
  UINT32 Attributes = 0;
  // A zero size makes GetVariable return EFI_BUFFER_TOO_SMALL for an existing variable and still
  // fill in Attributes, so its data need not be read.
  UINTN Size = 0;
  if (St->RuntimeServices->GetVariable(VariableName, &GlobalVariableGuid, &Attributes, &Size,
                                       nullptr) == EFI_BUFFER_TOO_SMALL &&
      Attributes != DeviceListAttributes) {
    // SetVariable refuses attributes that differ from those of the existing variable, so the old
    // copy has to be deleted before the write below.
    St->RuntimeServices->SetVariable(VariableName, &GlobalVariableGuid, 0, 0, nullptr);
  }
  return St->RuntimeServices->SetVariable(VariableName, &GlobalVariableGuid, DeviceListAttributes,
                                          Joined.size(), Joined.data());
}

} // namespace hostdxe::console
