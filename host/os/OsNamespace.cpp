// SPDX-License-Identifier: MIT
#include "host/os/OsNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "host/os/EfivarfsMount.h"

namespace hostdxe::os {

namespace {

constexpr const char *FirmwareFolder = "/sys/firmware";
constexpr const char *EfiFolder = "/sys/firmware/efi";
constexpr const char *EfivarsFolder = "/sys/firmware/efi/efivars";

std::string Failure(const std::string &What) {
  return What + ": " + std::strerror(errno);
}

void WriteFile(const std::filesystem::path &Path, const std::string &Text) {
  std::ofstream Out(Path);
  Out << Text;
  if (!Out.flush()) {
    throw NamespaceUnavailable("cannot write " + Path.string());
  }
}

// A user namespace first when this process is not root, so that it may own
// the mount namespace; its root is this user.
void EnterPrivateMountNamespace() {
  bool Root = ::geteuid() == 0;
  uid_t User = ::geteuid();
  gid_t Group = ::getegid();
  if (::unshare(Root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    throw NamespaceUnavailable(
        Failure(Root ? "mount namespaces are not available (unshare)"
                     : "user and mount namespaces are not available (unshare)"));
  }
  if (!Root) {
    WriteFile("/proc/self/setgroups", "deny");
    WriteFile("/proc/self/uid_map", "0 " + std::to_string(User) + " 1");
    WriteFile("/proc/self/gid_map", "0 " + std::to_string(Group) + " 1");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    throw NamespaceUnavailable(Failure("cannot make the mounts of the namespace private"));
  }
}

void MountTmpfs(const char *Where) {
  if (::mount("tmpfs", Where, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    throw NamespaceUnavailable(Failure(std::string("cannot mount a tmpfs on ") + Where));
  }
}

// /sys/firmware/efi as a PC booted with UEFI has it; on a host that has
// none, /sys/firmware itself is covered, as sysfs takes no new folder.
void MakeFirmwareFolder() {
  std::error_code Error;
  if (std::filesystem::is_directory(EfiFolder, Error)) {
    MountTmpfs(EfiFolder);
  } else {
    MountTmpfs(FirmwareFolder);
    std::filesystem::create_directory(EfiFolder);
  }
  std::filesystem::create_directory(EfivarsFolder);
  WriteFile(std::filesystem::path(EfiFolder) / "fw_platform_size", "64\n");
}

std::string FindOnPath(const std::string &Program) {
  const char *Path = std::getenv("PATH");
  std::string Folders = Path != nullptr ? Path : "/usr/bin:/bin";
  std::size_t Start = 0;
  while (Start <= Folders.size()) {
    std::size_t End = Folders.find(':', Start);
    std::string Folder = Folders.substr(Start, End == std::string::npos ? End : End - Start);
    std::filesystem::path Candidate =
        std::filesystem::path(Folder.empty() ? "." : Folder) / Program;
    if (::access(Candidate.c_str(), X_OK) == 0) {
      return Candidate.string();
    }
    if (End == std::string::npos) {
      break;
    }
    Start = End + 1;
  }
  return {};
}

// A folder of the tools' PATH, on a tmpfs of the namespace, holding the
// `mount` that lists the efivarfs mount under efivarfs's own type.
class ToolFolder {
public:
  ToolFolder() {
    char Pattern[] = "/tmp/hostdxe-os-XXXXXX";
    if (::mkdtemp(Pattern) == nullptr) {
      throw NamespaceUnavailable(Failure("cannot make a folder in /tmp"));
    }
    Folder = Pattern;
    MountTmpfs(Folder.c_str());
    std::string RealMount = FindOnPath("mount");
    if (!RealMount.empty()) {
      std::filesystem::path Script = Folder / "mount";
      // Only this namespace's mount is listed as efivarfs: a mount of
      // another run (hostdxe efivarfs elsewhere, copied into the namespace
      // when it was made) or of the real firmware below the tmpfs must not
      // be the one a tool picks.
      WriteFile(Script, "#!/bin/sh\n"
                        "# Lists the efivarfs mount under efivarfs's own type, and no other.\n"
                        "if [ $# -eq 0 ] || { [ $# -eq 1 ] && [ \"$1\" = -l ]; }; then\n"
                        "  " +
                            RealMount + " \"$@\" | awk '$3 == \"" + std::string(EfivarsFolder) +
                            "\" && $5 == \"fuse.efivarfs\" { $5 = \"efivarfs\"; print; next }"
                            " $5 == \"efivarfs\" || $5 == \"fuse.efivarfs\" { next } { print }'\n"
                            "else\n"
                            "  exec " +
                            RealMount +
                            " \"$@\"\n"
                            "fi\n");
      ::chmod(Script.c_str(), 0755);
    }
  }
  ~ToolFolder() {
    ::umount2(Folder.c_str(), MNT_DETACH);
    std::error_code Ignored;
    std::filesystem::remove(Folder, Ignored);
  }
  ToolFolder(const ToolFolder &) = delete;
  ToolFolder &operator=(const ToolFolder &) = delete;
  const std::filesystem::path &Path() const { return Folder; }

private:
  std::filesystem::path Folder;
};

int StatusOf(int WaitStatus) {
  if (WIFEXITED(WaitStatus)) {
    return WEXITSTATUS(WaitStatus);
  }
  return WIFSIGNALED(WaitStatus) ? 128 + WTERMSIG(WaitStatus) : 1;
}

// The server: mounts, says so (or why not) on Ready, and serves until the
// mount goes away. It dies with its parent.
[[noreturn]] void Serve(EfivarfsFiles &Files, int Ready) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::string Problem;
  try {
    EfivarfsMount Mount(Files, EfivarsFolder);
    char Byte = 0;
    (void)!::write(Ready, &Byte, 1);
    ::close(Ready);
    std::_Exit(Mount.Serve(EfivarfsMount::Interrupt::Ignored) == 0 ? 0 : 1);
  } catch (const std::exception &Error) {
    Problem = Error.what();
  }
  (void)!::write(Ready, Problem.data(), Problem.size());
  std::_Exit(1);
}

[[noreturn]] void Run(const std::vector<std::string> &Command, const ToolFolder &Tools) {
  std::string Path = Tools.Path().string();
  if (const char *Before = std::getenv("PATH")) {
    Path += ":" + std::string(Before);
  }
  ::setenv("PATH", Path.c_str(), 1);
  ::setenv("EFIVARFS_PATH", (std::string(EfivarsFolder) + "/").c_str(), 1);
  std::vector<char *> Arguments;
  for (const std::string &Word : Command) {
    Arguments.push_back(const_cast<char *>(Word.c_str()));
  }
  Arguments.push_back(nullptr);
  ::execvp(Arguments[0], Arguments.data());
  int Code = errno == ENOENT ? CommandNotFound : CommandNotExecutable;
  std::cerr << "hostdxe os: " << Command[0] << ": " << std::strerror(errno) << '\n';
  std::_Exit(Code);
}

} // namespace

int RunInOsNamespace(EfivarfsFiles &Files, const std::vector<std::string> &Command) {
  if (Command.empty()) {
    throw std::invalid_argument("no command to run");
  }
  RequireFuse();
  EnterPrivateMountNamespace();
  MakeFirmwareFolder();
  ToolFolder Tools;

  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) {
    throw NamespaceUnavailable(Failure("pipe"));
  }
  std::cout.flush();
  std::cerr.flush();
  pid_t Server = ::fork();
  if (Server < 0) {
    throw NamespaceUnavailable(Failure("fork"));
  }
  if (Server == 0) {
    ::close(Pipe[0]);
    Serve(Files, Pipe[1]);
  }
  ::close(Pipe[1]);
  std::string Answer;
  char Buffer[512];
  for (ssize_t Read; (Read = ::read(Pipe[0], Buffer, sizeof(Buffer))) > 0;) {
    Answer.append(Buffer, static_cast<std::size_t>(Read));
    if (Answer == std::string(1, '\0')) {
      break;
    }
  }
  ::close(Pipe[0]);
  if (Answer != std::string(1, '\0')) {
    int Ignored;
    ::waitpid(Server, &Ignored, 0);
    throw NamespaceUnavailable(Answer.empty() ? "the efivarfs server ended before it mounted"
                                              : Answer);
  }
  // Ctrl-C is the command's to act on; the set-up stays to tidy up.
  struct sigaction Ignore {
  }, Before{};
  Ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &Ignore, &Before);
  pid_t Tool = ::fork();
  if (Tool == 0) {
    ::sigaction(SIGINT, &Before, nullptr);
    Run(Command, Tools);
  }
  int Status = 0;
  if (Tool > 0) {
    while (::waitpid(Tool, &Status, 0) < 0 && errno == EINTR) {
    }
  }
  ::umount2(EfivarsFolder, MNT_DETACH);
  int ServerStatus;
  while (::waitpid(Server, &ServerStatus, 0) < 0 && errno == EINTR) {
  }
  ::sigaction(SIGINT, &Before, nullptr);
  if (Tool < 0) {
    throw NamespaceUnavailable(Failure("fork"));
  }
  return StatusOf(Status);
}

} // namespace hostdxe::os
