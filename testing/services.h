// Tests that need a private service started by scripts/test-services.sh call one of these first.
// Without the service the test is skipped, or fails when QP_TEST_REQUIRE_SERVICES is set (as in
// the README's test command), so that CI can never pass by skipping.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define QP_REQUIRE_SERVICE(variable, what)                                              \
  do {                                                                                  \
    if (!std::getenv(variable)) {                                                       \
      if (std::getenv("QP_TEST_REQUIRE_SERVICES")) FAIL() << what << " is not running"; \
      GTEST_SKIP() << what << " is not running (see scripts/test-services.sh)";         \
    }                                                                                   \
  } while (0)

// The private cupsd: CUPS_SERVER and QP_TEST_CUPS_ROOT are set.
#define QP_REQUIRE_CUPS() QP_REQUIRE_SERVICE("QP_TEST_CUPS_ROOT", "the private cupsd")
// The private dbus-daemon and avahi-daemon: DBUS_SYSTEM_BUS_ADDRESS is set.
#define QP_REQUIRE_DNSSD() QP_REQUIRE_SERVICE("QP_TEST_DNSSD", "the private avahi-daemon")
