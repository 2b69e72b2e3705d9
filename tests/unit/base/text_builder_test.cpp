// The bounded text builder: parts follow one another and the text stays
// terminated; whatever does not fit is cut at the buffer's end (a number is
// left out whole), the builder says so, and nothing is written past the
// buffer.
#include "base/text_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace korvat {
namespace {

TEST(TextBuilder, PartsFollowOneAnotherAndStayTerminated) {
  char buf[64];
  text_builder t(buf, sizeof buf);
  t << "a=" << std::string_view() << 'x';
  t.printf("%03d;%s", 7, "y").number(std::uint64_t{18446744073709551615u});
  t << ";";
  t.number(0.1);
  EXPECT_EQ(t.view(), "a=x007;y18446744073709551615;0.1");
  EXPECT_EQ(std::strlen(t.data()), t.size());
  EXPECT_FALSE(t.cut());
  t.clear();
  EXPECT_EQ(t.view(), "");
  EXPECT_STREQ(buf, "");
}

TEST(TextBuilder, WhatDoesNotFitIsCutAtTheEndAndNeverWrittenPast) {
  const struct {
    const char* name;
    void (*build)(text_builder&);
    const char* text;
    bool cut;
  } cases[] = {
      {"text that fits exactly", [](text_builder& t) { t << "abcdefg"; }, "abcdefg", false},
      {"text one byte over", [](text_builder& t) { t << "abcdefgh"; }, "abcdefg", true},
      {"printf that fits exactly", [](text_builder& t) { t.printf("%s%d", "abcdef", 1); },
       "abcdef1", false},
      {"printf over", [](text_builder& t) { t.printf("%s-%d", "abcdef", 12); }, "abcdef-", true},
      {"a part after a cut",
       [](text_builder& t) {
         t << "abcdefgh"
           << "ij";
       },
       "abcdefg", true},
      {"a number that does not fit is left out",
       [](text_builder& t) {
         t << "abcd";
         t.number(12345);
       },
       "abcd", true},
      {"a number that fits",
       [](text_builder& t) {
         t << "abcd";
         t.number(123);
       },
       "abcd123", false},
  };
  for (const auto& c : cases) {
    char buf[12];
    std::memset(buf, '#', sizeof buf);
    text_builder t(buf, 8);
    c.build(t);
    EXPECT_EQ(t.view(), c.text) << c.name;
    EXPECT_EQ(t.cut(), c.cut) << c.name;
    EXPECT_EQ(buf[t.size()], '\0') << c.name;
    EXPECT_EQ(std::string(buf + 8, 4), "####") << c.name;
  }
}

}  // namespace
}  // namespace korvat
