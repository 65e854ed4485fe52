#pragma once
/// Bytes and the JSON string text zbhost writes of them: valid UTF-8 as it stands, every byte
/// that is no part of valid UTF-8 one \u00NN escape, quotes, backslashes and control bytes
/// escaped. The JsonLine unit test holds appendJsonString to it, and the batch tests a report's
/// paths (for the rows that can be file names).

#include <string>

struct JsonEscape {
    std::string bytes;
    std::string json; // without the quotes
    bool fileName = true; // the bytes can name a file
};

inline const JsonEscape kJsonEscapes[] = {
    { "caf\xC3\xA9", "caf\xC3\xA9" }, // UTF-8 goes through
    { "caf\xE9", "caf\\u00e9" }, // a Latin-1 byte
    { "\xF0\x9F\x93\x90 ruler", "\xF0\x9F\x93\x90 ruler" },
    { "over\xC0\xAFlong", "over\\u00c0\\u00aflong" }, // an overlong '/'
    { "cut\xE2\x82", "cut\\u00e2\\u0082" }, // a sequence cut short
    { "sur\xED\xA0\x80", "sur\\u00ed\\u00a0\\u0080" }, // a surrogate
    { "q\"b\\s", "q\\\"b\\\\s" },
    { "tab\tctl\x01", "tab\\tctl\\u0001" },
    { "line\nend\r", "line\\nend\\u000d", false },
    { "del\x7F", "del\\u007f" },
    { "last\xF4\x8F\xBF\xBF", "last\xF4\x8F\xBF\xBF" }, // U+10FFFF
    { "past\xF4\x90\x80\x80", "past\\u00f4\\u0090\\u0080\\u0080" }, // past U+10FFFF
    { "lone\x80", "lone\\u0080" }, // a continuation byte alone
    { std::string("nul\0", 4), "nul\\u0000", false },
};
