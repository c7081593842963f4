// SPDX-License-Identifier: MIT
//
// hostdxe: runs the firmware drivers on the host and inspects what they
// read and write.
//
//   hostdxe devpath HEX|@FILE   print a device path as text
//   hostdxe hash IMAGE          print the Authenticode digests of an EFI image
//   hostdxe verify IMAGE --db FILE...   give the image verifier's verdict
//   hostdxe boot [MACHINE.toml] boot a simulated machine across resets
//   hostdxe vars DIR            list the variables of a store, decoded
//   hostdxe machine --from-store DIR   infer a machine file from a copied store
//   hostdxe trace FILE          print a boot trace readably, or chart it
//   hostdxe esl --out FILE ...  write an EFI_SIGNATURE_LIST file
//   hostdxe enroll --nvram DIR  place Secure Boot keys in a store
//   hostdxe disks --out DIR     write a machine's disks as raw image files
//   hostdxe capsule IMAGE -o FILE   write an FMP capsule that carries an update
//   hostdxe efivarfs --nvram DIR MOUNTPOINT   serve a store as an efivarfs mount
//   hostdxe os --nvram DIR -- COMMAND   run an OS tool on the store's variables
//   hostdxe dbx-check --nvram DIR UPDATE   check a dbx update before applying it
//
// Exit codes, one per kind of error in every subcommand: 0 success; 1 the
// command's answer is no, or its work failed; 2 a bad command line or a
// subcommand that is not built yet; 3 a file or directory the command line
// names cannot be used (the message is "hostdxe COMMAND: FILE: why"); 4 the
// store is in use (--no-wait); 125 FUSE or namespaces are missing.
#include <exception>
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/hostdxe/Commands.h"

namespace {

int ExitCodeFor(const CLI::App &App, const CLI::ParseError &Error) {
  // ExitWith travels as a RuntimeError whose message was already printed.
  if (Error.get_name() == "RuntimeError") {
    return Error.get_exit_code();
  }
  int Code = App.exit(Error);
  return Code == 0 ? hostdxe::tool::ExitSuccess : hostdxe::tool::ExitUsage;
}

} // namespace

int main(int argc, char **argv) {
  CLI::App App{"hostdxe: runs the firmware drivers on the host and inspects their data"};
  App.require_subcommand(1);
  App.footer(
      "Exit codes: 0 success, 1 the answer is no or the work failed, 2 usage error, "
      "3 an input file that cannot be used, 4 the store is in use, 125 the host lacks FUSE or "
      "namespaces.");

  hostdxe::tool::AddBootCommand(App);
  hostdxe::tool::AddTraceCommand(App);
  hostdxe::tool::AddEslCommand(App);
  hostdxe::tool::AddEnrollCommand(App);
  hostdxe::tool::AddAddOptionCommand(App);
  hostdxe::tool::AddDisksCommand(App);
  hostdxe::tool::AddCapsuleCommand(App);
  hostdxe::tool::AddVarsCommand(App);
  hostdxe::tool::AddMachineCommand(App);
  hostdxe::tool::AddDevpathCommand(App);
  hostdxe::tool::AddHashCommand(App);
  hostdxe::tool::AddVerifyCommand(App);
  hostdxe::tool::AddEfivarfsCommand(App);
  hostdxe::tool::AddOsCommand(App);
  hostdxe::tool::AddDbxCheckCommand(App);
  App.set_version_flag("--version", "hostdxe " HOSTDXE_VERSION);

  // A first word that is no option and no subcommand is a mistyped
  // subcommand, not an argument nobody expected.
  if (argc > 1 && argv[1][0] != '-') {
    bool Known = false;
    for (const CLI::App *Command : App.get_subcommands({})) {
      Known = Known || Command->check_name(argv[1]);
    }
    if (!Known) {
      std::cerr << "hostdxe: unknown subcommand '" << argv[1] << "' (hostdxe --help lists them)\n";
      return hostdxe::tool::ExitUsage;
    }
  }

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError &Error) {
    return ExitCodeFor(App, Error);
  } catch (const std::exception &Error) {
    std::cerr << "hostdxe: " << Error.what() << '\n';
    return hostdxe::tool::ExitFailure;
  }
  return hostdxe::tool::ExitSuccess;
}
