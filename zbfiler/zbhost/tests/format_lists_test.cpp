// The lists of inputs and outputs that the man page and --help show are those of the formats'
// declarations (zbhost::inputFormats, calsread::kOutputFormats), never written again by hand.

#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/RunProgram.h>
#include <zbfiler/zbhost/Commands.h>
#include <zbfiler/zbhost/InputFormats.h>

#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#ifndef ZBFILER_SOURCE_DIR
#error "ZBFILER_SOURCE_DIR must name the source tree"
#endif

namespace {

const std::string kManPage = ZBFILER_SOURCE_DIR "/zbfiler/zbhost/zbhost.1.in";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// `text` as it reads on one line: white space made one space, and none before a comma, a
// semicolon or a closing bracket or after an opening one.
std::string oneLine(std::string text)
{
    text = std::regex_replace(text, std::regex(R"(\s+)"), " ");
    text = std::regex_replace(text, std::regex(R"( ([,;)]))"), "$1");
    return std::regex_replace(text, std::regex(R"(\( )"), "(");
}

// The man page as it reads: requests, fonts and quotes gone, \- as -, on one line.
std::string manPageText()
{
    std::istringstream lines(fixtures::readFile(kManPage));
    std::string text;
    for (std::string line; std::getline(lines, line);) {
        line = std::regex_replace(line, std::regex(R"(^\.[A-Z]+ ?)"), "");
        line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
        text += std::regex_replace(line, std::regex("\""), " ") + ' ';
    }
    return oneLine(text);
}

std::string help(const std::string& command)
{
    const auto run = outside::run({ .args = { ZBHOST_PATH, command, "--help" }, .together = true });
    EXPECT_EQ(run.status, 0) << run.out;
    return oneLine(run.out);
}

// ".pbm, .pgm, ... or .pdf"
std::string dottedList(const std::vector<std::string_view>& extensions)
{
    std::string text;
    for (std::size_t i = 0; i < extensions.size(); ++i)
        text.append(i == 0                       ? ""
                    : i + 1 == extensions.size() ? " or "
                                                 : ", ")
            .append(".")
            .append(extensions[i]);
    return text;
}

TEST(FormatLists, TheManPageListsTheInputsAndTheWalksExtensionsOfTheTable)
{
    const host::InputFormats inputs = zbhost::inputFormats();
    const std::string man = manPageText();
    EXPECT_TRUE(
        contains(man, "Save an image as CALS: " + host::formatNames(inputs, true) + ", told"))
        << man;
    EXPECT_TRUE(
        contains(man, "its files named " + dottedList(host::extensionsOf(inputs)) + " (any case)"))
        << man;
}

TEST(FormatLists, SaveHelpListsTheInputsOfTheTable)
{
    const host::InputFormats inputs = zbhost::inputFormats();
    const std::string save = help("save");
    EXPECT_TRUE(contains(save, "INPUT may be " + host::formatNames(inputs) + ", told")) << save;
    EXPECT_TRUE(contains(save, "the INPUTs: " + host::formatNames(inputs, true) + " files, told"))
        << save;
}

TEST(FormatLists, ExtractHelpAndTheManPageListTheOutputsOfTheTable)
{
    const std::string extract = help("extract");
    EXPECT_TRUE(contains(extract, "OUTPUT: " + zbhost::outputList(zbhost::OutputList::Kinds)))
        << extract;
    EXPECT_TRUE(contains(extract, zbhost::outputList(zbhost::OutputList::Ids) + "; else by"))
        << extract;
    EXPECT_TRUE(contains(manPageText(),
        "by the output's extension or --format (" + zbhost::outputList(zbhost::OutputList::Ids)
            + ")"));
    // The names of -o's outputs: each format's first extension.
    const std::string batch = zbhost::outputList(zbhost::OutputList::BatchExtensions);
    EXPECT_EQ(batch, ".tif, .pbm, .png or .pdf");
    EXPECT_TRUE(contains(extract, "named with its extension (" + batch + ") or --ext")) << extract;
    EXPECT_TRUE(contains(extract, "(default: the format's, " + batch + ")")) << extract;
    EXPECT_TRUE(contains(manPageText(), "where it names the outputs " + batch)) << batch;
}

} // namespace
