// A test-suite base that runs one fixture portal for all tests of a suite. The portal starts
// before the suite's first test and stops after its last; each test may reset its log and
// faults through portal_. A suite that needs another portal (a generated one) hides
// SetUpTestSuite and calls start_portal with its options.
#pragma once

#include <gtest/gtest.h>

#include "support/fixture_portal.h"

namespace quorvia::testing {

class FixturePortalSuite : public ::testing::Test {
 protected:
  static void start_portal(const FixturePortal::Options& options = {}) {
    delete portal_;
    portal_ = new FixturePortal(options);
  }
  static void stop_portal() {
    delete portal_;
    portal_ = nullptr;
  }
  static void SetUpTestSuite() { start_portal(); }
  static void TearDownTestSuite() { stop_portal(); }

  // Suites run one after another, so one pointer serves every suite built on this base.
  static inline FixturePortal* portal_ = nullptr;
};

}  // namespace quorvia::testing
