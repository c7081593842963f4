// SPDX-License-Identifier: MIT
//
// hostdxe enroll --nvram DIR [--pk FILE] [--kek FILE]... [--db FILE]...
//                [--dbx FILE]...
//
// Places Secure Boot keys in a store as the platform's key provisioning
// does: PK and KEK as global variables, db and dbx under the image security
// database GUID, each non-volatile with time-based authenticated writes.
// Each file holds signature lists (hostdxe esl, cert-to-efi-sig-list), an
// authenticated update (.auth) that carries them, or DER/PEM certificates;
// the files of one database are joined. A database not named keeps what the
// store holds. The next `hostdxe boot --nvram DIR` runs with Secure Boot on
// once a PK is enrolled (unless the machine's Secure Boot set-up turns it
// off). Prints what each database holds afterwards.
//
// Exit codes: 0 enrolled; 1 the store cannot be written; 2 a bad command
// line; 3 a key file that cannot be read or is not a signature database, or
// a --nvram that is not a directory.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/core/variables/VariableStore.h"
#include "host/devices/platform/keys/SecureBootKeys.h"
#include "host/devices/platform/keys/SignatureDatabaseFile.h"
#include "tools/hostdxe/Commands.h"
#include "tools/hostdxe/StoreDirectory.h"
#include "tools/hostdxe/VariableDecoder.h"
#include "uefi/ImageSecurity.h"

namespace hostdxe::tool {

namespace {

struct EnrollOptions {
  std::string Nvram;
  std::vector<std::string> Pk, Kek, Db, Dbx;
};

constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID DatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;

// The joined lists of Files; the stored database when no file is given.
std::vector<std::uint8_t> Database(const std::vector<std::string> &Files,
                                   const VariableStore &Store, std::u16string_view Name,
                                   const EFI_GUID &Guid) {
  if (Files.empty()) {
    std::optional<Variable> Stored = Store.Find(Name, Guid);
    return Stored ? Stored->Data : std::vector<std::uint8_t>{};
  }
  std::vector<std::uint8_t> Lists;
  for (const std::string &File : Files) {
    try {
      std::vector<std::uint8_t> More = platform::ReadSignatureDatabaseFile(File);
      Lists.insert(Lists.end(), More.begin(), More.end());
    } catch (const InputFileError &Error) {
      FailInput("enroll", Error);
    }
  }
  return Lists;
}

void RunEnroll(const EnrollOptions &Options) {
  if (Options.Pk.empty() && Options.Kek.empty() && Options.Db.empty() && Options.Dbx.empty()) {
    std::cerr << "hostdxe enroll: nothing to enroll (--pk, --kek, --db or --dbx)\n";
    ExitWith(ExitUsage);
  }
  MakeStoreDirectory("enroll", Options.Nvram);
  VariableStore Store{std::filesystem::path(Options.Nvram)};
  platform::SecureBootKeySet Keys;
  Keys.Pk = Database(Options.Pk, Store, u"PK", GlobalGuid);
  Keys.Kek = Database(Options.Kek, Store, u"KEK", GlobalGuid);
  Keys.Db = Database(Options.Db, Store, u"db", DatabaseGuid);
  Keys.Dbx = Database(Options.Dbx, Store, u"dbx", DatabaseGuid);
  try {
    platform::EnrollKeySet(Store, Keys);
  } catch (const std::runtime_error &Error) {
    std::cerr << "hostdxe enroll: " << Options.Nvram << ": " << Error.what() << '\n';
    ExitWith(ExitFailure);
  }
  for (auto [Name, Guid] : {std::pair{u"PK", GlobalGuid}, std::pair{u"KEK", GlobalGuid},
                            std::pair{u"db", DatabaseGuid}, std::pair{u"dbx", DatabaseGuid}}) {
    std::optional<Variable> Stored = Store.Find(Name, Guid);
    std::cout << std::string(Name, Name + std::char_traits<char16_t>::length(Name)) << ":"
              << (Stored ? "" : " (none)") << '\n';
    if (Stored) {
      for (const std::string &Line : DecodeVariable(*Stored)) {
        std::cout << "  " << Line << '\n';
      }
    }
  }
}

} // namespace

void AddEnrollCommand(CLI::App &App) {
  auto Options = std::make_shared<EnrollOptions>();
  CLI::App *Command =
      App.add_subcommand("enroll", "Place Secure Boot keys (PK, KEK, db, dbx) in a store");
  Command->add_option("--nvram", Options->Nvram, "the store directory (efivarfs layout)")
      ->required();
  Command->add_option("--pk", Options->Pk, "the platform key: signature lists or a certificate");
  Command->add_option("--kek", Options->Kek, "key exchange keys");
  Command->add_option("--db", Options->Db, "the allowed signatures and digests");
  Command->add_option("--dbx", Options->Dbx, "the forbidden signatures and digests");
  Command->footer("Exit codes: 0 enrolled, 1 an unwritable store, 2 usage error, 3 an unreadable "
                  "or unfit key file or --nvram.");
  Command->callback([Options] { RunEnroll(*Options); });
}

} // namespace hostdxe::tool
