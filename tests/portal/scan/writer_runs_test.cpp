// The sentence users are told about a writing run that holds the lock: a holder's start that is
// no time the clock can hold is left out.
#include "portal/scan/writer_runs.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvia::scan {
namespace {

// A record's start outside what the clock can hold (issue 97: a lock record of another process
// started "1012-12-16T20:57:54Z" was told as started in 2182).
TEST(WriterRuns, AStartTheClockCannotHoldIsLeftOut) {
  const std::string tail = "; dieser Lauf wurde deshalb nicht gestartet.";
  for (const char* started : {"1012-12-16T20:57:54Z", "9999-12-31T23:59:59+01:00", "0001-01-01T00:00:00"}) {
    EXPECT_EQ(writer_run_start_text(started), std::nullopt) << started;
    EXPECT_EQ(writer_lock_refusal_sentence("rescan", started),
              "Es läuft bereits ein schreibender Quorvia-Abruf (Nachscan)" + tail)
        << started;
  }
  EXPECT_NE(writer_run_start_text("2026-12-16T20:57:54Z"), std::nullopt);
}

}  // namespace
}  // namespace quorvia::scan
