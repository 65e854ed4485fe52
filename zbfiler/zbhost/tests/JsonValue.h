/*
 * Turns JSON text into a tree of Value nodes by recursive descent, in one forward pass. parse()
 * makes a Parser for one text, and document() reads one value and then demands the end of the
 * text. The parse methods share the position at_, each going on where the last one stopped, and
 * leave by an exception at the first fault, so a caller gets a whole tree or none. parseLines()
 * runs a fresh Parser on each line. Reading a Value as a type it does not hold throws too.
 */
#pragma once
/// A small strict JSON reader for the tests of zbhost's JSON Lines output. It shares no code with
/// zbhost's writer, so that a fault in the writer cannot hide itself in the judge. A \uXXXX
/// escape reads as the UTF-8 of that code point (surrogate pairs joined); anything that is not
/// JSON throws.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace json {

// Declared ahead so that both aliases can name Value as their element before Value, which holds
// them, is complete.
struct Value;
using Object = std::map<std::string, Value>;
using Array = std::vector<Value>;

struct Value {
    // nullptr_t stands first, so a default-made Value is null. An Object is a std::map: its
    // members come in key order, not in the order of the text.
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v;

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(v); }
    bool isString() const { return std::holds_alternative<std::string>(v); }
    bool isNumber() const { return std::holds_alternative<double>(v); }
    bool isBool() const { return std::holds_alternative<bool>(v); }
    // std::get throws std::bad_variant_access when the value holds another type, here and in the
    // four getters below.
    const std::string& str() const { return std::get<std::string>(v); }
    double num() const { return std::get<double>(v); }
    bool boolean() const { return std::get<bool>(v); }
    const Array& array() const { return std::get<Array>(v); }
    const Object& object() const { return std::get<Object>(v); }
    /// The member `key` of an object; throws when it is missing.
    const Value& operator[](const std::string& key) const
    {
        const auto& o = object();
        const auto found = o.find(key);
        if (found == o.end())
            throw std::runtime_error("no key " + key);
        return found->second;
    }
    bool has(const std::string& key) const { return object().count(key) != 0; }
    /// The strings of an array of strings.
    std::vector<std::string> strings() const
    {
        std::vector<std::string> out;
        // One item that is no string makes str() throw, so a mixed array never gives a partial
        // list.
        for (const auto& item : array())
            out.push_back(item.str());
        return out;
    }
};

class Parser {
public:
    explicit Parser(const std::string& text)
        : s_(text)
    {
    }

    Value document()
    {
        Value value = parseValue();
        space();
        if (at_ != s_.size())
            fail("text after the value");
        return value;
    }

private:
    // The offset is where reading stopped, which may be one past the faulty byte: parseString()
    // and hex4() step over a byte before they judge it.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("JSON: " + what + " at " + std::to_string(at_) + " in " + s_);
    }
    void space()
    {
        while (at_ < s_.size()
            && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
    }
    // Skips white space and returns the next byte without taking it, so a caller can step over it
    // with ++at_ or hand it on to another parse method.
    char peek()
    {
        space();
        if (at_ >= s_.size())
            fail("end of text");
        return s_[at_];
    }
    void expect(char c)
    {
        if (peek() != c)
            fail(std::string("expected ") + c);
        ++at_;
    }
    // Moves on only when the whole word matches. It skips no space, which the search for the
    // second half of a surrogate pair relies on.
    bool literal(const char* word)
    {
        const std::string w = word;
        if (s_.compare(at_, w.size(), w) != 0)
            return false;
        at_ += w.size();
        return true;
    }

    Value parseValue()
    {
        const char c = peek();
        if (c == '{')
            return parseObject();
        if (c == '[')
            return parseArray();
        if (c == '"')
            return Value { parseString() };
        if (literal("true"))
            return Value { true };
        if (literal("false"))
            return Value { false };
        if (literal("null"))
            return Value { nullptr };
        // Whatever starts no other value is tried as a number; "]" or "x" then fails there with
        // "expected a value".
        return Value { parseNumber() };
    }

    Value parseObject()
    {
        expect('{');
        Object object;
        if (peek() == '}') {
            ++at_;
            return Value { std::move(object) };
        }
        for (;;) {
            // Checked again after each comma, so {"a":1,} is refused for its trailing comma.
            if (peek() != '"')
                fail("expected a key");
            std::string key = parseString();
            expect(':');
            // The value is parsed before emplace() looks for the key. The key is copied, not
            // moved, so that the message can still name it.
            if (!object.emplace(key, parseValue()).second)
                fail("key " + key + " twice");
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect('}');
            return Value { std::move(object) };
        }
    }

    Value parseArray()
    {
        expect('[');
        Array array;
        if (peek() == ']') {
            ++at_;
            return Value { std::move(array) };
        }
        for (;;) {
            array.push_back(parseValue());
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect(']');
            return Value { std::move(array) };
        }
    }

    // Walks the JSON number grammar first and converts last. For -0.5e+3 it takes the sign, "0",
    // ".5" and "e+3", and returns -500.
    double parseNumber()
    {
        const std::size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-')
            ++at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9')
                ++at_;
            return at_ - from;
        };
        const std::size_t intStart = at_;
        if (digits() == 0)
            fail("expected a value");
        // intStart lies after the sign, so 0, -0 and 0.5 pass with one integer digit, while 01 and
        // -01 have two and fail.
        if (s_[intStart] == '0' && at_ - intStart > 1)
            fail("a number with a leading zero");
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (digits() == 0)
                fail("no digits after the point");
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-'))
                ++at_;
            if (digits() == 0)
                fail("no digits in the exponent");
        }
        // A number too large for a double, such as 1e999, throws std::out_of_range from std::stod,
        // not the std::runtime_error of fail().
        return std::stod(s_.substr(start, at_ - start));
    }

    unsigned hex4()
    {
        if (at_ + 4 > s_.size())
            fail("short \\u escape");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("bad \\u escape");
        }
        return value;
    }

    // The lead byte tells the length, and each further byte carries six bits: 0xE9 becomes C3 A9,
    // and 0x1F600 becomes F0 9F 98 80.
    static void appendUtf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::string parseString()
    {
        expect('"');
        std::string out;
        for (;;) {
            // Reads s_ directly and not through peek(), as white space inside a string belongs to
            // it.
            if (at_ >= s_.size())
                fail("unterminated string");
            const auto c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"')
                return out;
            if (c < 0x20)
                fail("a control byte in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= s_.size())
                fail("unterminated escape");
            const char e = s_[at_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00) {
                    if (!literal("\\u"))
                        fail("a lone high surrogate");
                    const unsigned low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        fail("a bad low surrogate");
                    // Each half carries ten bits above 0x10000: D83D and DE00 give 0x10000 + (0x3D
                    // << 10) + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                fail("bad escape");
            }
        }
    }

    // A reference, not a copy: the text must outlive the Parser. In parse() both end with the one
    // expression.
    const std::string& s_;
    std::size_t at_ = 0;
};

inline Value parse(const std::string& text) { return Parser(text).document(); }

/// Each line of a JSON Lines text, parsed; the text must end with a line end.
inline std::vector<Value> parseLines(const std::string& text)
{
    std::vector<Value> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        if (end == std::string::npos)
            throw std::runtime_error("JSON Lines: the last line has no line end");
        // A blank line is an error too: parse() of an empty text fails with "end of text".
        lines.push_back(parse(text.substr(at, end - at)));
        at = end + 1;
    }
    return lines;
}

} // namespace json
