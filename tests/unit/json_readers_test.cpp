/*
 * Runs JSON texts through the strict and the lenient reader and checks what each refuses. Both
 * turn down text after a NUL byte and nesting past the limit. They part ways on a repeated member
 * name: the strict reader fails, while the lenient one keeps the last value and leaves a mark that
 * duplicate_member reads and without_duplicate_marks removes.
 */
#include "base/json_readers.h"

#include <gtest/gtest.h>

#include <string>

namespace wispkins {
namespace {

TEST(StrictJson, RejectsWhatStoredRecordsMustNotHold) {
  // In order: a name repeated at the top and in a nested object, text after the value, a byte that
  // is not UTF-8, and no text at all.
  const char* bad[] = {R"({"a":1,"a":2})", R"({"o":{"k":1,"k":1}})", R"({"a":1} x)", "{\"a\":\"\xff\"}", ""};
  for (const char* text : bad) EXPECT_FALSE(parse_strict(text).has_value()) << text;
  auto ok = parse_strict(" {\"a\":[1,{\"b\":null}]} \n");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)["a"][1]["b"], nullptr);
}

// A NUL byte would end the text for the parser, so what follows it would pass unseen: a state file with
// anything after its object, or a batch with more after its array, must not read as the text before the NUL.
TEST(StrictJson, ANulByteIsNotTheEndOfTheText) {
  using namespace std::string_literals;
  const std::string bad[] = {"2\0garbage"s, "{\"active\":\"v5\"}\0{"s, "[\"wispkins://a\"]\0]"s, "\0"s,
                             "[\"a\0b\"]"s};
  // The s suffix takes the length from the literal, so the bytes after the NUL do reach the
  // parser.
  for (const std::string& text : bad) {
    EXPECT_FALSE(parse_strict(text).has_value()) << text;
    EXPECT_FALSE(parse_lenient(text).has_value()) << text;
  }
  // Escaped, the NUL is six plain characters in the text and becomes one byte in the value.
  auto escaped = parse_strict(R"(["a\u0000b"])");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ((*escaped)[0].get<std::string>(), "a\0b"s);
}

TEST(LenientJson, KeepsLastValueAndRemembersTheRepeatedName) {
  auto v = parse_lenient(R"({"regions":[{"x":1,"x":2,"y":0}],"on":true})");
  ASSERT_TRUE(v.has_value());
  const json& rect = (*v)["regions"][0];
  EXPECT_EQ(rect["x"], 2);
  EXPECT_EQ(duplicate_member(rect), "x");
  // The repeat sits in the nested object, so the outer one reports no name.
  EXPECT_EQ(duplicate_member(*v), "");
}

TEST(JsonDepth, NestingUpToTheLimitIsReadAndDeeperIsRefusedWithoutRunningTheStackOut) {
  const auto nested = [](std::size_t depth, bool objects) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
    return text;
  };
  const std::string refusal = "JSON nested deeper than 512 levels";
  for (bool objects : {false, true}) {
    for (auto parse : {parse_strict, parse_lenient}) {
      auto deepest = parse(nested(kMaxJsonDepth, objects));
      ASSERT_TRUE(deepest.has_value()) << deepest.error();
      // The lenient tree may carry marks that would lengthen its dump. Once they are removed,
      // equal sizes show that no level was lost.
      EXPECT_EQ(without_duplicate_marks(*deepest).dump().size(), nested(kMaxJsonDepth, objects).size());
      EXPECT_EQ(parse(nested(kMaxJsonDepth + 1, objects)), Result<json>(fail(refusal))) << objects;
      // Far past the limit the reader must still return the same refusal; code that recursed once
      // per level could exhaust the stack here.
      EXPECT_EQ(parse(nested(100000, objects)), Result<json>(fail(refusal))) << objects;
    }
  }
}

}  // namespace
}  // namespace wispkins
