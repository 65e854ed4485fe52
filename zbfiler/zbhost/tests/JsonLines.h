#pragma once
/// The tests' reader of zbhost's JSON Lines output: nlohmann::json, which shares no code with
/// zbhost's writer, so that a fault in the writer cannot hide itself in the judge. It reads
/// through nlohmann's SAX interface so that a key written twice in one object is an error, as a
/// strict reader must take it (nlohmann's own DOM parse keeps the last value). A \uXXXX escape
/// reads as the UTF-8 of that code point; anything that is not JSON throws.

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace json {

using Value = nlohmann::json;

namespace detail {

/// Builds the document from nlohmann's SAX events, refusing a key met twice in an object.
class StrictBuilder final : public nlohmann::json_sax<Value> {
public:
    Value document;
    std::string fault;

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t&) override { return put(value); }
    bool string(string_t& value) override { return put(value); }
    bool binary(binary_t&) override
    {
        fault = "binary data";
        return false;
    }
    bool start_object(std::size_t) override { return open(Value::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::array()); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override
    {
        if (open_.back()->contains(name)) {
            fault = "key " + name + " twice";
            return false;
        }
        key_ = name;
        return true;
    }
    bool parse_error(
        std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        fault = error.what();
        return false;
    }

private:
    // Where the next value goes: the document, the open array's end or the open object's key.
    Value* place()
    {
        if (open_.empty())
            return &document;
        Value& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(nullptr);
            return &parent.back();
        }
        return &parent[key_];
    }
    bool put(Value value)
    {
        *place() = std::move(value);
        return true;
    }
    bool open(Value empty)
    {
        Value* at = place();
        *at = std::move(empty);
        open_.push_back(at);
        return true;
    }
    bool close()
    {
        open_.pop_back();
        return true;
    }

    std::vector<Value*> open_; // the arrays and objects not yet closed, innermost last
    std::string key_;
};

} // namespace detail

/// The one JSON value `text` holds; throws std::runtime_error when it holds anything else.
inline Value parse(const std::string& text)
{
    detail::StrictBuilder builder;
    if (!Value::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true))
        throw std::runtime_error("JSON: " + builder.fault + " in " + text);
    return std::move(builder.document);
}

/// Each line of a JSON Lines text, parsed; the text must end with a line end.
inline std::vector<Value> parseLines(const std::string& text)
{
    std::vector<Value> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        if (end == std::string::npos)
            throw std::runtime_error("JSON Lines: the last line has no line end");
        lines.push_back(parse(text.substr(at, end - at)));
        at = end + 1;
    }
    return lines;
}

} // namespace json
