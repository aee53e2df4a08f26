#include "core/json_readers.h"

#include <gtest/gtest.h>

namespace wispkins {
namespace {

TEST(StrictJson, RejectsWhatStoredRecordsMustNotHold) {
  const char* bad[] = {R"({"a":1,"a":2})", R"({"o":{"k":1,"k":1}})", R"({"a":1} x)", "{\"a\":\"\xff\"}", ""};
  for (const char* text : bad) EXPECT_FALSE(parse_strict(text).has_value()) << text;
  auto ok = parse_strict(" {\"a\":[1,{\"b\":null}]} \n");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)["a"][1]["b"], nullptr);
}

TEST(LenientJson, KeepsLastValueAndRemembersTheRepeatedName) {
  auto v = parse_lenient(R"({"regions":[{"x":1,"x":2,"y":0}],"on":true})");
  ASSERT_TRUE(v.has_value());
  const json& rect = (*v)["regions"][0];
  EXPECT_EQ(rect["x"], 2);
  EXPECT_EQ(duplicate_member(rect), "x");
  EXPECT_EQ(duplicate_member(*v), "");
}

}  // namespace
}  // namespace wispkins
