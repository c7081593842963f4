// SPDX-License-Identifier: MIT
//
// The subcommands of hostdxe. Each one registers itself on the application
// with an Add<Name>Command function defined in its own <Name>Command.cpp;
// main.cpp calls them in the order --help lists them.
#pragma once

#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "host/core/InputFile.h"

namespace hostdxe::tool {

// Exit codes, one per kind of error, the same in every subcommand
// (docs/hostdxe.md lists them).
enum ExitCode : int {
  ExitSuccess = 0,
  // The command ran and its answer is no (an image refused, nothing booted,
  // a malformed device path), or its work failed (an output not written).
  ExitFailure = 1,
  // A bad command line: an unknown option, a missing or malformed value, or
  // a subcommand that is not built yet.
  ExitUsage = 2,
  // A file or directory the command line names cannot be used: it is
  // missing, of the wrong kind (a directory, a FIFO, a device), too large,
  // unreadable, or it does not hold what it must (a bad machine file, no
  // certificate, no signature lists, no store). The message is
  // "hostdxe COMMAND: FILE: why".
  ExitBadInput = 3,
  // The store is in use by another run and --no-wait was given.
  ExitStoreInUse = 4,
  // What the command needs of the host is missing: FUSE, or the user and
  // mount namespaces (efivarfs, os; 126 and 127 are os's command that
  // cannot be run or is not found, as env and chroot give them).
  ExitHostLacks = 125,
};

// Ends the running subcommand with Code. The message, if any, must already be
// on stderr; main turns this into the process exit status.
[[noreturn]] void ExitWith(int Code);

// Prints "hostdxe Command: FILE: why" and ends with ExitBadInput.
[[noreturn]] void FailInput(std::string_view Command, const InputFileError &Error);

// hostdxe add-option: writes the Boot#### efibootmgr -c writes, for a disk
// image file.
void AddAddOptionCommand(CLI::App &App);

// hostdxe boot: boots a simulated machine across resets.
void AddBootCommand(CLI::App &App);

// hostdxe capsule: writes an FMP capsule that carries a firmware update.
void AddCapsuleCommand(CLI::App &App);

// hostdxe devpath: prints a device path as text.
void AddDevpathCommand(CLI::App &App);

// hostdxe machine: writes a machine file inferred from a copied store.
void AddMachineCommand(CLI::App &App);

// hostdxe disks: writes a machine's disks as raw image files.
void AddDisksCommand(CLI::App &App);

// hostdxe efivarfs: serves a store's runtime variables as an efivarfs mount.
void AddEfivarfsCommand(CLI::App &App);

// hostdxe os: runs an OS tool with the store as its efivarfs.
void AddOsCommand(CLI::App &App);

// hostdxe dbx-check: says whether a dbx update is safe to apply.
void AddDbxCheckCommand(CLI::App &App);

// hostdxe enroll: places Secure Boot keys in a store.
void AddEnrollCommand(CLI::App &App);

// hostdxe esl: writes EFI_SIGNATURE_LIST files.
void AddEslCommand(CLI::App &App);

// hostdxe hash: prints the Authenticode digests of an EFI image.
void AddHashCommand(CLI::App &App);

// hostdxe trace: prints a boot trace readably, or draws its boot chart.
void AddTraceCommand(CLI::App &App);

// hostdxe vars: lists the variables of a store, decoded.
void AddVarsCommand(CLI::App &App);

// hostdxe verify: gives the image verifier's verdict on an EFI image.
void AddVerifyCommand(CLI::App &App);

// Registers Name as a subcommand that says it is not built yet and exits with
// ExitUsage, so the command names stay reserved until their owners add them.
void AddReservedCommand(CLI::App &App, const std::string &Name, const std::string &Description);

} // namespace hostdxe::tool
