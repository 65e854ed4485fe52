// The manuals against the built zbhost, so that they cannot drift from it: each command's
// --help against its section of the man page, the man page's table of orientation codes against
// save's, and the options of the README's zbhost examples against --help.

#include "RunZbhost.h"
#include <zbfiler/testing/Files.h>

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

#ifndef ZBFILER_SOURCE_DIR
#error "ZBFILER_SOURCE_DIR must name the source tree"
#endif

namespace {

const std::string kManPage = ZBFILER_SOURCE_DIR "/zbfiler/zbhost/zbhost.1.in";
const std::string kReadme = ZBFILER_SOURCE_DIR "/README.md";
// What every command takes, documented once among zbhost's own options.
const std::set<std::string> kHelpOptions = { "-h", "--help" };

// The options a text names: -x and --name, each standing alone (not inside a word or a path).
std::set<std::string> optionsIn(const std::string& text)
{
    static const std::regex option(R"((?:^|[\s,\[(])(--?[A-Za-z0-9][A-Za-z0-9-]*))");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it)
        found.insert((*it)[1]);
    return found;
}

// The options `zbhost [COMMAND] --help` lists: the first word of each line of its Options block.
std::set<std::string> helpOptions(const std::string& command)
{
    std::vector<std::string> args;
    if (!command.empty())
        args.push_back(command);
    args.push_back("--help");
    const RunResult help = zbhost(args);
    EXPECT_EQ(help.status, 0) << help.err;
    std::set<std::string> found;
    std::istringstream lines(help.out);
    bool inOptions = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ')
            inOptions = line == "Options:";
        else if (inOptions && line.starts_with("  -"))
            for (auto& name : optionsIn(line.substr(2, line.find(' ', 2) - 2)))
                found.insert(name);
    }
    return found;
}

// The subcommands `zbhost --help` lists.
std::set<std::string> listedCommands()
{
    const RunResult help = zbhost({ "--help" });
    std::set<std::string> found;
    std::istringstream lines(help.out);
    bool inCommands = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ')
            inCommands = line == "Subcommands:";
        else if (inCommands && line.starts_with("  ") && line[2] != ' ')
            found.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    return found;
}

const std::set<std::string>& helpCommands()
{
    static const std::set<std::string> commands = listedCommands();
    return commands;
}

// A line of roff as it reads: \- as -, font requests and quotes gone.
std::string roffText(std::string line)
{
    static const std::regex request(R"(^\.[A-Z]+ ?)");
    line = std::regex_replace(line, request, "");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
    line = std::regex_replace(line, std::regex("\""), " ");
    return line;
}

// The man page's sections: each .SH and .SS title, with the terms of its .TP items as they read.
std::map<std::string, std::vector<std::string>> manTerms()
{
    std::map<std::string, std::vector<std::string>> sections;
    std::istringstream lines(fixtures::readFile(kManPage));
    std::string section;
    bool term = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(".SH ") || line.starts_with(".SS ")) {
            section = line.substr(4);
            sections[section];
        } else if (line == ".TP") {
            term = true;
        } else if (term) {
            sections[section].push_back(roffText(line));
            term = false;
        }
    }
    return sections;
}

// The options documented in the man page's section `title`.
std::set<std::string> manOptions(const std::string& title)
{
    std::set<std::string> found;
    const auto sections = manTerms();
    const auto section = sections.find(title);
    if (section != sections.end())
        for (const auto& term : section->second)
            for (auto& name : optionsIn(term))
                found.insert(name);
    return found;
}

struct ManualCase {
    const char* name;
    std::string command; // empty: zbhost's own options
    std::string section; // of the man page
};

void PrintTo(const ManualCase& c, std::ostream* out) { *out << c.name; }

class HelpAndManPage : public testing::TestWithParam<ManualCase> { };

TEST_P(HelpAndManPage, NameTheSameOptions)
{
    const ManualCase& c = GetParam();
    std::set<std::string> help = helpOptions(c.command);
    ASSERT_FALSE(help.empty());
    if (!c.command.empty()) {
        for (const auto& common : kHelpOptions)
            EXPECT_EQ(help.erase(common), 1u) << common;
    }
    const std::set<std::string> man = manOptions(c.section);
    for (const auto& option : help)
        EXPECT_TRUE(man.count(option))
            << option << " is in --help but not in the man page's " << c.section;
    for (const auto& option : man)
        EXPECT_TRUE(help.count(option))
            << option << " is in the man page's " << c.section << " but not in --help";
}

INSTANTIATE_TEST_SUITE_P(Manual, HelpAndManPage,
    testing::Values(ManualCase { "zbhost", "", "OPTIONS" },
        ManualCase { "formats", "formats", "Options of formats" },
        ManualCase { "save", "save", "Options of save" },
        ManualCase { "check", "check", "Options of check" },
        ManualCase { "digest", "digest", "Options of digest" },
        ManualCase { "extract", "extract", "Options of extract" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Manual, ManPageDescribesEveryCommandOfHelp)
{
    const auto sections = manTerms();
    ASSERT_TRUE(sections.count("COMMANDS"));
    const std::set<std::string> man(sections.at("COMMANDS").begin(), sections.at("COMMANDS").end());
    EXPECT_EQ(man, helpCommands());
    // The cases above cover each command.
    EXPECT_EQ(helpCommands(),
        (std::set<std::string> { "formats", "save", "check", "extract", "digest" }));
}

// Each zbhost command of the README's examples (its sh blocks and its inline code), with its
// lines joined where they end in a backslash: the command's name and the options it uses.
std::vector<std::pair<std::string, std::set<std::string>>> readmeCommands()
{
    const std::string readme = fixtures::readFile(kReadme);
    std::vector<std::string> texts;
    static const std::regex block("```sh\\n([\\s\\S]*?)```");
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), block);
         it != std::sregex_iterator(); ++it)
        texts.push_back(std::regex_replace((*it)[1].str(), std::regex("\\\\\\n"), " "));
    static const std::regex inline_("`([^`\\n]*zbhost [^`\\n]*)`");
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), inline_);
         it != std::sregex_iterator(); ++it)
        texts.push_back((*it)[1].str());

    // A command runs from "zbhost" to the end of its line, a pipe, a list operator or a comment.
    static const std::regex command(R"((?:^|[\s|;&(#])zbhost((?:\s+[^\s|;&#<>]+)*))");
    std::vector<std::pair<std::string, std::set<std::string>>> found;
    for (const auto& text : texts) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            for (auto it = std::sregex_iterator(line.begin(), line.end(), command);
                 it != std::sregex_iterator(); ++it) {
                std::istringstream words((*it)[1].str());
                std::string name;
                std::set<std::string> options;
                for (std::string word; words >> word;) {
                    if (word.starts_with("-") && word != "-")
                        options.insert(word.substr(0, word.find('=')));
                    else if (name.empty() && helpCommands().count(word))
                        name = word;
                }
                found.emplace_back(name, options);
            }
    }
    return found;
}

TEST(Manual, ReadmeExamplesUseOnlyOptionsOfHelp)
{
    const auto commands = readmeCommands();
    std::set<std::string> named;
    for (const auto& [name, options] : commands)
        named.insert(name);
    // The examples were found: every command is shown.
    for (const auto& name : helpCommands())
        EXPECT_TRUE(named.count(name)) << "no README example of zbhost " << name;
    std::map<std::string, std::set<std::string>> known;
    const std::set<std::string> own = helpOptions("");
    for (const auto& name : helpCommands()) {
        known[name] = helpOptions(name);
        known[name].insert(own.begin(), own.end()); // zbhost's own options go after a command too
    }
    known[""] = own;
    for (const auto& [name, options] : commands)
        for (const auto& option : options)
            EXPECT_TRUE(known[name].count(option))
                << "the README's zbhost " << name << " uses " << option << ", which "
                << (name.empty() ? "zbhost" : "zbhost " + name) << " --help lacks";
}

// The man page's table of orientation codes says what `zbhost save --help` does, whose rows come
// from calsformat: code, rorient, TIFF Orientation, the stored rows and what the image is.
TEST(Manual, ManPageOrientationTableIsTheHelps)
{
    const RunResult help = zbhost({ "save", "--help" });
    ASSERT_EQ(help.status, 0) << help.err;
    std::vector<std::string> helpRows;
    static const std::regex helpRow(R"(^  ([0-7])     (\d{3},\d{3})  (\d \w+) +(.+): (.+)$)");
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, helpRow))
            helpRows.push_back(m[1].str() + "|" + m[2].str() + "|" + m[3].str() + "|" + m[4].str()
                + "|" + m[5].str());
    }
    // The section's first table, its text blocks (T{ ... T}) joined into their rows.
    const std::string man = fixtures::readFile(kManPage);
    const auto section = man.find("\n.SH ORIENTATION\n");
    ASSERT_NE(section, std::string::npos);
    const auto begin = man.find("\n.TS\n", section), end = man.find("\n.TE\n", section);
    ASSERT_LT(begin, end);
    std::string table = man.substr(begin, end - begin);
    table = std::regex_replace(table, std::regex(R"(T\{\n|\nT\})"), "");
    table = std::regex_replace(table, std::regex(R"(\\\(de)"), " degrees");
    std::vector<std::string> manRows;
    static const std::regex manRow(R"(^([0-7])\|(\d{3},\d{3})\|(\d \w+)\|([^|]+)\|([^|]+)$)");
    std::istringstream rows(table);
    for (std::string line; std::getline(rows, line);) {
        std::smatch m;
        if (std::regex_match(line, m, manRow))
            manRows.push_back(m[1].str() + "|" + m[2].str() + "|" + m[3].str() + "|" + m[4].str()
                + "|the page " + m[5].str());
    }
    EXPECT_EQ(helpRows.size(), 8u) << help.out;
    EXPECT_EQ(manRows, helpRows);
}

} // namespace
