/*
 * Checks each NAME=VALUE argument in turn and collects the good ones in a map keyed by the
 * record's own keyword. It returns at the first misuse, so entries accepted before a bad argument
 * stay in the map. The list of allowed names in its messages is built from the same keyword table
 * that the format uses.
 */
#include "FieldArguments.h"

#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/host/ShownPath.h>

namespace zbhost {

namespace {

// "srcdocid, dstdocid, ... or notes": the names --field takes.
std::string textKeywords()
{
    std::string text;
    for (const auto& record : calsformat::kKeywordRecords) {
        if (record.value == calsformat::Value::Text)
            text += (text.empty() ? "" : ", ") + std::string(record.keyword);
    }
    // Turns "a, b, c" into "a, b or c". The replace throws if no separator was found, so the table
    // needs at least two text records.
    const auto last = text.rfind(", ");
    return text.replace(last, 2, " or ");
}

} // namespace

std::string parseFieldArguments(const std::vector<std::string>& given, host::TextFields& fields)
{
    for (const std::string& argument : given) {
        const std::string shown = "--field " + host::shownPath(argument);
        // Splits at the first '=', so A=b=c gives the name A and the value b=c.
        const auto equals = argument.find('=');
        if (equals == std::string::npos)
            return shown + ": give NAME=VALUE, NAME one of " + textKeywords();
        const std::string name = argument.substr(0, equals);
        const std::string value = argument.substr(equals + 1);
        const auto keyword = host::textFieldKeyword(name);
        if (!keyword)
            return shown + ": " + host::shownPath(name) + " is not a text field; NAME is one of "
                + textKeywords();
        // Tested by the table's keyword, so the same name in another case counts as given twice.
        if (fields.contains(*keyword))
            return "--field " + *keyword + " is given twice";
        if (const auto problem = host::textFieldProblem(*keyword, value))
            return shown + ": the value of " + *keyword + " " + *problem;
        fields.emplace(*keyword, value);
    }
    return {};
}

} // namespace zbhost
