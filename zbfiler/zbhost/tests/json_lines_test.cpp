// The tests' JSON reader is strict: what it accepts of zbhost's lines is JSON, each key once.

#include "JsonLines.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

TEST(JsonLines, AKeyWrittenTwiceIsAnError)
{
    EXPECT_THROW(json::parse(R"({"status":"saved","status":"failed"})"), std::runtime_error);
    EXPECT_THROW(json::parse(R"({"header":{"docls":"A","docls":"B"}})"), std::runtime_error);
    // The same key in two objects is two keys.
    const json::Value both = json::parse(R"([{"k":1},{"k":2}])");
    EXPECT_EQ(both.at(1).at("k"), 2);
}

TEST(JsonLines, ReadsEveryKindOfValueAndEscape)
{
    const json::Value v = json::parse(
        R"({"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","n":-1.5e2,"u":18446744073709551615,)"
        R"("t":true,"f":false,"z":null,"a":[1,[],{}]})");
    EXPECT_EQ(v.at("s").get<std::string>(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(v.at("n").get<double>(), -150.0);
    EXPECT_EQ(v.at("u").get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_TRUE(v.at("t").get<bool>());
    EXPECT_FALSE(v.at("f").get<bool>());
    EXPECT_TRUE(v.at("z").is_null());
    EXPECT_EQ(v.at("a").dump(), "[1,[],{}]");
}

TEST(JsonLines, WhatIsNotJsonIsAnError)
{
    for (const std::string text : { "", "{", R"({"a":01})", "{\"a\":\"\x01\"}", R"({"a":"\x"})",
             R"({"a":"\ud800"})", R"({"a":1} x)", R"({'a':1})", "{\"a\":\"\xff\"}" }) {
        SCOPED_TRACE(text);
        EXPECT_THROW(json::parse(text), std::runtime_error);
    }
    EXPECT_THROW(json::parseLines("{}\n{}"), std::runtime_error); // no line end at the last
    EXPECT_EQ(json::parseLines("{}\n[]\n").size(), 2u);
}
