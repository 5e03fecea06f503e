#include "server/line_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qp::server {
namespace {

LineBuffer::Chunk bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

// The lines a buffer gives for the chunks, appended in turn, each once the lines before are taken;
// "!" for a refused append, after which nothing more is appended.
std::vector<std::string> linesOf(LineBuffer& buffer, const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  for (const std::string& chunk : chunks) {
    if (!buffer.append(bytesOf(chunk))) {
      lines.push_back("!");
      break;
    }
    while (const auto line = buffer.takeLine()) lines.emplace_back(*line);
  }
  return lines;
}

TEST(LineBufferTest, CutsLinesAtLineFeedsAndRefusesAnUnfinishedLineTooLongToEnd) {
  const struct {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {{"helo\n"}, {"helo\n"}},
      {{"a\nb\r\n\n"}, {"a\n", "b\r\n", "\n"}},
      {{"he", "l", "o\nget", "_ids\n"}, {"helo\n", "get_ids\n"}},
      {{"1234567\n"}, {"1234567\n"}},  // the longest line, its LF included
      {{"1234", "567", "\n"}, {"1234567\n"}},
      {{"12345678"}, {"!"}},        // could only end past the longest
      {{"1234", "5678\n"}, {"!"}},  // one byte too long
      {{"a\n1234", "5678"}, {"a\n", "!"}},
      {{"ab", "cd", "e\nf", "g\nh\n"}, {"abcde\n", "fg\n", "h\n"}},
      {{"a", "b", "", "c\n"}, {"abc\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.chunks));
    LineBuffer buffer(8);
    EXPECT_EQ(linesOf(buffer, c.chunks), c.lines);
  }
}

// What the buffer holds is what came, and it goes back once the line is handled.
TEST(LineBufferTest, HoldsWhatCameUntilTheLineIsHandled) {
  LineBuffer buffer(100'000);
  const std::string chunk(1000, 'x');
  for (int i = 0; i < 99; ++i) {
    ASSERT_TRUE(buffer.append(bytesOf(chunk)));
    ASSERT_FALSE(buffer.takeLine());
  }
  EXPECT_EQ(buffer.held(), 99'000u);
  ASSERT_TRUE(buffer.append(bytesOf(std::string(999, 'x') + "\nhelo\n")));
  EXPECT_EQ(buffer.takeLine(), std::string(100'000, 'x').replace(99'999, 1, "\n"));
  EXPECT_EQ(buffer.takeLine(), "helo\n");
  EXPECT_FALSE(buffer.takeLine());
  EXPECT_EQ(buffer.held(), 0u);
}

}  // namespace
}  // namespace qp::server
