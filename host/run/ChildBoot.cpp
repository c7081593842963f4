// SPDX-License-Identifier: MIT
//
// A boot in a forked child process: fresh driver globals, and a crash that
// cannot take the runner down. The child streams its trace records to the
// parent as JSON lines; its last record is the boot-end record.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/core/WriteAll.h"
#include "host/loaders/StoreThroughParent.h"
#include "host/run/BootEndRecord.h"
#include "host/run/BootInternals.h"

namespace hostdxe::boot {

namespace {

// A parent that is gone leaves nobody to tell of a failed write.
void WriteLine(int Fd, std::string Line) {
  Line += '\n';
  WriteAll(Fd, Line.data(), Line.size());
}

// The pipes of a boot whose store changes go through the parent: requests
// from the child, answers back (host/loaders/StoreThroughParent.h).
struct StorePipes {
  int Requests[2] = {-1, -1};
  int Answers[2] = {-1, -1};

  bool Used() const { return Requests[0] >= 0; }
  void CloseAll() {
    for (int *Pair : {Requests, Answers}) {
      for (int Index : {0, 1}) {
        if (Pair[Index] >= 0) {
          ::close(Pair[Index]);
          Pair[Index] = -1;
        }
      }
    }
  }
};

[[noreturn]] void RunChild(const RunnerOptions &Options, unsigned Boot, VirtualClock Clock, int Out,
                           StorePipes Store) {
  Trace Events;
  Events.SetDetail(Options.TraceLevel);
  Events.SetBoot(Boot);
  Events.SetSink([Out](const TraceRecord &Record) { WriteLine(Out, Trace::ToJsonLine(Record)); });
  // Whatever ends the boot, the child reports it and exits on the spot: the
  // store is already on disk, and nothing else outlives a reset.
  auto Finish = [&](const BootSummary &Summary) {
    RecordBootEnd(Events, Summary, Clock);
    ::_exit(0);
  };
  SetBootEndHandler([&](const BootEnded &End) { Finish(SummaryOf(Boot, End)); });
  try {
    std::unique_ptr<NonVolatileMedium> Medium;
    CapsuleChanges *Capsules = nullptr;
    if (Store.Used()) {
      ::close(Store.Requests[0]);
      ::close(Store.Answers[1]);
      auto Parent = std::make_unique<ParentStoreMedium>(Options.NvramDirectory, Store.Requests[1],
                                                        Store.Answers[0]);
      Capsules = Parent.get();
      Medium = std::move(Parent);
    }
    Finish(RunBootBody(Options, Boot, Clock, Events, std::move(Medium), Capsules));
  } catch (const BootEnded &End) {
    Finish(SummaryOf(Boot, End));
  } catch (const std::exception &Error) {
    Finish({Boot, BootOutcome::Failed, EFI_ABORTED, Error.what()});
  } catch (...) {
    Finish({Boot, BootOutcome::Failed, EFI_ABORTED, "unknown exception"});
  }
  ::_exit(0);
}

// Reads everything the child writes until it closes the trace pipe, and
// serves its store requests (Server, reading Requests and answering on
// Answers) meanwhile. With a time limit, stops at the deadline and returns
// false.
bool ReadAll(int Fd, std::chrono::milliseconds Limit, std::string &Data,
             StoreRequestServer *Server = nullptr, int Requests = -1, int Answers = -1) {
  auto Deadline = std::chrono::steady_clock::now() + Limit;
  char Buffer[65536];
  bool Serving = Server != nullptr;
  for (;;) {
    pollfd Wait[2] = {{Fd, POLLIN, 0}, {Serving ? Requests : -1, POLLIN, 0}};
    int Timeout = -1;
    if (Limit.count() > 0) {
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
          Deadline - std::chrono::steady_clock::now());
      if (Left.count() <= 0) {
        return false;
      }
      Timeout = static_cast<int>(Left.count());
    }
    int Ready = ::poll(Wait, 2, Timeout);
    if (Ready < 0 && errno == EINTR) {
      continue;
    }
    if (Ready == 0) {
      return false;
    }
    if (Serving && Wait[1].revents != 0) {
      ssize_t Read = ::read(Requests, Buffer, sizeof(Buffer));
      if (Read > 0) {
        Serving = Server->Take(std::span(reinterpret_cast<const std::uint8_t *>(Buffer),
                                         static_cast<std::size_t>(Read)),
                               Answers);
      } else if (!(Read < 0 && errno == EINTR)) {
        Serving = false;
      }
      continue;
    }
    if (Wait[0].revents == 0) {
      continue;
    }
    ssize_t Read = ::read(Fd, Buffer, sizeof(Buffer));
    if (Read < 0 && errno == EINTR) {
      continue;
    }
    if (Read <= 0) {
      return true;
    }
    Data.append(Buffer, static_cast<std::size_t>(Read));
  }
}

// The summary a boot-end record carries.
BootSummary SummaryFromRecord(unsigned Boot, const TraceRecord &Record) {
  const nlohmann::json &Outcome = Record["outcome"];
  const nlohmann::json &Status = Record["status"];
  const nlohmann::json &Detail = Record["detail"];
  return {Boot,
          OutcomeFromName(Outcome.is_string() ? Outcome.get<std::string>() : "")
              .value_or(BootOutcome::Failed),
          Status.is_number_unsigned() ? Status.get<EFI_STATUS>() : EFI_SUCCESS,
          Detail.is_string() ? Detail.get<std::string>() : "",
          BootEndCauseFromJson(Record["cause"])};
}

// Appends the child's records to Events; the summary when the child got as
// far as its boot-end record. A line cut off by the child's death is dropped.
std::optional<BootSummary> TakeRecords(std::string_view Output, unsigned Boot, VirtualClock &Clock,
                                       Trace &Events) {
  std::optional<BootSummary> Summary;
  for (std::size_t End = Output.find('\n'); End != std::string_view::npos;
       End = Output.find('\n')) {
    TraceRecord Record = Trace::FromJsonLine(Output.substr(0, End));
    Output.remove_prefix(End + 1);
    if (Record.Kind == TraceKind::BootEnd) {
      Summary = SummaryFromRecord(Boot, Record);
      const nlohmann::json &Now = Record["clock_ns"];
      if (Now.is_number_unsigned() && Now.get<std::uint64_t>() > Clock.Nanoseconds()) {
        Clock.Advance(Now.get<std::uint64_t>() - Clock.Nanoseconds());
      }
    }
    Events.Append(std::move(Record));
  }
  return Summary;
}

// The loader that was running when a boot was stopped: the innermost image
// started (from record First on) that has not exited, when it is one.
// Images record their file, digest and origin when they start.
std::optional<BootEndCause> RunningImageAt(const Trace &Events, std::size_t First) {
  std::vector<const TraceRecord *> Running;
  const std::vector<TraceRecord> &Records = Events.Records();
  for (std::size_t Index = First; Index < Records.size(); ++Index) {
    const TraceRecord &Record = Records[Index];
    if (Record.Kind == TraceKind::ImageStart) {
      Running.push_back(&Record);
    } else if (Record.Kind == TraceKind::ImageExit && !Running.empty()) {
      Running.pop_back();
    }
  }
  if (Running.empty() || Running.back()->operator[]("loader") != true) {
    return std::nullopt;
  }
  const TraceRecord &Start = *Running.back();
  BootEndCause Cause;
  Cause.ImageFile = Start["file"].is_string() ? Start["file"].get<std::string>() : "";
  Cause.ImageSha256 = Start["sha256"].is_string() ? Start["sha256"].get<std::string>() : "";
  Cause.Loader = true;
  return Cause;
}

std::string CrashDetail(unsigned Boot, int Status) {
  std::string Detail = "boot " + std::to_string(Boot) + " crashed: ";
  if (WIFSIGNALED(Status)) {
    int Signal = WTERMSIG(Status);
    const char *Name = ::strsignal(Signal);
    return Detail + "signal " + std::to_string(Signal) + " (" + (Name ? Name : "unknown") + ")";
  }
  return Detail + "exited with status " + std::to_string(WEXITSTATUS(Status)) +
         " before the boot ended";
}

} // namespace

BootSummary RunBootInChild(const RunnerOptions &Options, unsigned Boot, VirtualClock &Clock,
                           Trace &Events) {
  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("boot runner: pipe: ") + std::strerror(errno));
  }
  // A boot that runs loaders never writes the store itself: the parent does.
  StorePipes Store;
  std::optional<StoreRequestServer> Server;
  if (Options.RunLoaders) {
    if (::pipe2(Store.Requests, O_CLOEXEC) != 0 || ::pipe2(Store.Answers, O_CLOEXEC) != 0) {
      Store.CloseAll();
      ::close(Pipe[0]);
      ::close(Pipe[1]);
      throw std::runtime_error(std::string("boot runner: pipe: ") + std::strerror(errno));
    }
    Server.emplace(Options.NvramDirectory, Options.Durability);
  }
  // Output still buffered here would otherwise be written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t Child = ::fork();
  if (Child < 0) {
    ::close(Pipe[0]);
    ::close(Pipe[1]);
    Store.CloseAll();
    throw std::runtime_error(std::string("boot runner: fork: ") + std::strerror(errno));
  }
  if (Child == 0) {
    ::close(Pipe[0]);
    RunChild(Options, Boot, Clock, Pipe[1], Store);
  }
  ::close(Pipe[1]);
  if (Store.Used()) {
    ::close(Store.Requests[1]);
    ::close(Store.Answers[0]);
    Store.Requests[1] = Store.Answers[0] = -1;
  }
  std::string Output;
  const std::chrono::milliseconds Limit = Options.RunLoaders && Options.BootTimeLimit.count() == 0
                                              ? DefaultLoaderTimeLimit
                                              : Options.BootTimeLimit;
  bool Finished = ReadAll(Pipe[0], Limit, Output, Server ? &*Server : nullptr, Store.Requests[0],
                          Store.Answers[1]);
  ::close(Pipe[0]);
  Store.CloseAll();
  if (!Finished) {
    // Only this child is stopped, by the id fork gave it.
    ::kill(Child, SIGKILL);
  }
  int Status = 0;
  while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }

  if (!Finished) {
    const std::size_t First = Events.Records().size();
    TakeRecords(Output, Boot, Clock, Events);
    auto Seconds = std::chrono::duration<double>(Limit).count();
    char Detail[96];
    std::snprintf(Detail, sizeof(Detail), "boot %u timed out after %.3g s", Boot, Seconds);
    BootSummary TimedOut{Boot, BootOutcome::TimedOut, EFI_TIMEOUT, Detail};
    if (std::optional<BootEndCause> Cause = RunningImageAt(Events, First)) {
      Cause->What = BootEndCause::Kind::TimeLimit;
      Cause->LimitMilliseconds = static_cast<std::uint64_t>(Limit.count());
      TimedOut.Detail +=
          " while " + (Cause->ImageFile.empty() ? "an image" : Cause->ImageFile) + " was running";
      TimedOut.Cause = std::move(Cause);
    }
    Events.SetBoot(Boot);
    RecordBootEnd(Events, TimedOut, Clock);
    return TimedOut;
  }
  if (std::optional<BootSummary> Summary = TakeRecords(Output, Boot, Clock, Events)) {
    return *Summary;
  }
  BootSummary Crashed{Boot, BootOutcome::Crashed, EFI_ABORTED, CrashDetail(Boot, Status)};
  Events.SetBoot(Boot);
  RecordBootEnd(Events, Crashed, Clock);
  return Crashed;
}

} // namespace hostdxe::boot
