// SPDX-License-Identifier: MIT
//
// The subcommands of hostdxe. Each one registers itself on the application
// with an Add<Name>Command function defined in its own <Name>Command.cpp;
// main.cpp calls them in the order --help lists them.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace hostdxe::tool {

// Exit codes every subcommand uses (docs/hostdxe.md lists them per command).
enum ExitCode : int {
  ExitSuccess = 0,
  ExitFailure = 1, // the input was rejected or the work failed; a message says why
  ExitUsage = 2,   // bad command line, or a subcommand that is not built yet
};

// Ends the running subcommand with Code. The message, if any, must already be
// on stderr; main turns this into the process exit status.
[[noreturn]] void ExitWith(int Code);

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
