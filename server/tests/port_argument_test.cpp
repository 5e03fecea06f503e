#include "server/port_argument.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace qp::server {
namespace {

TEST(PortArgument, ReadsOneArgumentAsAtoiDoesAndKeepsTheLow16Bits) {
  const struct {
    const char* argument;
    std::uint16_t port;
  } cases[] = {
      {"8080", 8080},
      {"70000", 4464},
      {"-1", 65535},
      {"  42", 42},
      {"+443", 443},
      {"12ab", 12},
      {"abc", 0},
      {"", 0},
      {"0", 0},
      {"65536", 0},
      {"99999999999999999999999", 65535},  // saturates like atoi on this C library
  };
  for (const auto& c : cases) {
    const char* argv[] = {"/usr/sbin/quirepadserver", c.argument};
    EXPECT_EQ(portFromArguments(2, argv, stderr), c.port) << c.argument;
  }
}

TEST(PortArgument, MoreThanOneArgumentPrintsUsageWithTheProgramNameAndGivesZero) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&text, &size);
  const char* argv[] = {"/usr/sbin/quirepadserver", "1", "2"};
  EXPECT_EQ(portFromArguments(3, argv, err), 0);
  const char* none[] = {"quirepadserver"};
  EXPECT_EQ(portFromArguments(1, none, err), 0);
  std::fclose(err);
  EXPECT_EQ(std::string(text, size), "Usage: quirepadserver [port]\n");
  std::free(text);
}

}  // namespace
}  // namespace qp::server
