#include "front/options.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

namespace quilbar::front {
namespace {

enum { typeOption, fitOption };

constexpr std::array<Option, 4> table = {{
    {"--type", "-t", true, typeOption},
    {"--fit", "-f", false, fitOption},
    helpRow,
    versionRow,
}};

// What the reader makes of words: each option as NAME=VALUE (the name as given), each
// operand in brackets, then "error: ..." for a usage error.
std::string Read(std::vector<std::string> words) {
    words.insert(words.begin(), "prog");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    std::ostringstream seen;
    std::string error;
    const bool ok = ReadOptions(
        static_cast<int>(argv.size()), argv.data(), table,
        [&](const Met& met, std::string& refusal) {
            if (met.value == "bad") {
                refusal = "bad value";
                return false;
            }
            seen << met.given << '=' << met.value << ' ';
            return true;
        },
        [&](std::string_view operand, std::string&) {
            seen << '[' << operand << "] ";
            return true;
        },
        error);
    if (!ok) seen << "error: " << error;
    return seen.str();
}

TEST(ReadOptions, ReadsEachFormOfAnOptionAndItsValue) {
    struct Case { std::vector<std::string> words; const char* seen; };
    const Case cases[] = {
        {{"--type", "3", "a"}, "--type=3 [a] "},
        {{"--type=3"}, "--type=3 "},
        {{"--type="}, "--type= "},
        {{"-t", "3"}, "-t=3 "},
        {{"-t3"}, "-t=3 "},
        {{"-t", "-f"}, "-t=-f "},                  // a value may look like an option
        {{"-f", "--fit", "-", "a"}, "-f= --fit= [-] [a] "},
        {{"--", "-f", "--type"}, "[-f] [--type] "},  // after --, operands only
        {{""}, "[] "},
        {{"--help", "--bogus"}, "--help= "},        // reading ends at --help
        {{"-V", "-t"}, "-V= "},
        {{"--type"}, "error: option '--type' needs a value"},
        {{"a", "-t"}, "[a] error: option '-t' needs a value"},
        {{"--bogus"}, "error: unrecognized option '--bogus'"},
        {{"--fit=yes"}, "error: unrecognized option '--fit=yes'"},   // a flag takes no value
        {{"-fq"}, "error: unrecognized option '-fq'"},
        {{"--typo=3"}, "error: unrecognized option '--typo=3'"},
        {{"-t", "bad", "a"}, "error: bad value"},   // the program's refusal ends the reading
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.words), c.seen) << c.words.front();
}

TEST(SameName, IgnoresTheCaseOfLettersOnly) {
    EXPECT_TRUE(SameName("IBM", "ibm"));
    EXPECT_TRUE(SameName("OkiData92", "okidata92"));
    EXPECT_FALSE(SameName("epson", "epso"));
    EXPECT_FALSE(SameName("a[", "A{"));   // '[' and '{' are 32 apart but no letters
}

}  // namespace
}  // namespace quilbar::front
