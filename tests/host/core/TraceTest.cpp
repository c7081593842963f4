// SPDX-License-Identifier: MIT
#include "host/core/Trace.h"

#include <sstream>

#include <gtest/gtest.h>

namespace hostdxe {
namespace {

// Checks that a trace keeps records in order, hands each one to the sink, and survives a trip
// through its JSON lines. Records get a sequence number and the current boot number, and both are
// written ahead of the record's own fields.
TEST(TraceTest, RecordsKeepOrderAndRoundTripAsJsonLines) {
  Trace Recorder;
  std::vector<std::string> Forwarded;
  Recorder.SetSink([&](const TraceRecord &Record) { Forwarded.push_back(Record.Kind); });
  Recorder.SetBoot(2);
  Recorder.Record(TraceKind::PostCode, {{"value", 0x12}});
  Recorder.Record(TraceKind::Console, {{"text", "caf\xc3\xa9"}});
  Recorder.Record(TraceKind::PostCode, {{"value", 0x34}});

  EXPECT_EQ(Recorder.Count(TraceKind::PostCode), 2u);
  // The index counts only the matching records, so 1 is the third record of the whole trace.
  EXPECT_EQ(Recorder.Find(TraceKind::PostCode)[1]["value"], 0x34);
  EXPECT_TRUE(Recorder.Records()[0]["missing"].is_null());
  EXPECT_EQ(Forwarded, (std::vector<std::string>{"post-code", "console", "post-code"}));

  std::ostringstream Out;
  Recorder.WriteJsonLines(Out);
  std::istringstream In(Out.str());
  std::string Line;
  std::getline(In, Line);
  // Sequence numbers start at 1, and 0x12 is written as decimal 18.
  EXPECT_EQ(Line, R"({"seq":1,"boot":2,"kind":"post-code","value":18})");
  std::getline(In, Line);
  TraceRecord Parsed = Trace::FromJsonLine(Line);
  EXPECT_EQ(Parsed.Sequence, 2u);
  EXPECT_EQ(Parsed.Boot, 2u);
  EXPECT_EQ(Parsed.Kind, "console");
  EXPECT_EQ(Parsed["text"], "caf\xc3\xa9");
}

TEST(TraceTest, BadRecordsAndLinesAreRefused) {
  Trace Recorder;
  // "kind" is a key the line itself uses, so a field of that name would clash with it.
  EXPECT_THROW(Recorder.Record("x", {{"kind", 1}}), std::invalid_argument);
  EXPECT_THROW(Recorder.Record("x", nlohmann::json::array()), std::invalid_argument);
  EXPECT_THROW(Trace::FromJsonLine("not json"), std::invalid_argument);
  // Valid JSON, but without the "boot" number.
  EXPECT_THROW(Trace::FromJsonLine(R"({"seq":1,"kind":"x"})"), std::invalid_argument);
  // Invalid UTF-8 from a driver's string does not make the line unwritable.
  Recorder.Record(TraceKind::Console, {{"text", std::string("\xff")}});
  // The JSON library throws on invalid UTF-8 by default, so this holds only if the writer deals
  // with such text itself.
  EXPECT_NO_THROW(Trace::ToJsonLine(Recorder.Records().back()));
}

} // namespace
} // namespace hostdxe
