#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "prep/hpgl_tokenizer.h"

namespace quilbar::prep {
namespace {

// A token as text, its number by its bits: values that differ in the last bit differ here.
std::string Describe(const Token& t) {
    switch (t.kind) {
        case TokenKind::instruction: return std::string("I") + t.mnemonic[0] + t.mnemonic[1];
        case TokenKind::number: return "N" + std::to_string(std::bit_cast<std::uint64_t>(t.value));
        case TokenKind::labelChar: return "L" + std::to_string(t.byte);
        case TokenKind::encodedByte: return "E" + std::to_string(t.byte);
        case TokenKind::end: return ";";
    }
    return "?";
}

// The tokens of input handed over in pieces of piece bytes (0: all at once).
std::vector<std::string> Tokens(std::string_view input, std::size_t piece) {
    Tokenizer t;
    std::vector<std::string> tokens;
    Token token;
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t n = piece == 0 ? input.size() : std::min(piece, input.size() - at);
        std::string_view part = input.substr(at, n);
        while (NextToken(t, part, token)) tokens.push_back(Describe(token));
        at += n;
    }
    FinishTokens(t);
    std::string_view none;
    while (NextToken(t, none, token)) tokens.push_back(Describe(token));
    return tokens;
}

// Numbers, instruction ends and mnemonics are read whole where they can be and byte by byte
// where a piece ends inside them: both readings give the same tokens, bit for bit, whatever
// the pieces.
TEST(Tokenizer, NumbersReadWholeAsByteByByte) {
    const std::string_view inputs[] = {
        "PD-12.5,+7.25,.5,5.,-.25,0012,000.0100,-0,0.1,0.3,123456789012345,1234567890123456,98765432109876543,0.12345678901234567;",
        "PA1.000000000000001,99999.99999,0.000000000000001,5..5,3-4,7+8,1,,2  3;",
        "PD1e2,3E-1,4e,5E+,6EA7,8;",                      // exponents and an E that starts EA
        "PD10\x1b.N;19:20,30\x1b%0B40;PU+-5,-+6,.,-;",    // escapes inside and after numbers
        "PD1\r\n2\n,3\t4;SC0,100.5,0,7650;PR-1.5,2.25;",
        "pd12,34;Pd5.5;LB12,34\x03PD7,8;",
        "PD1;\r\n \x1b.N;19:PA2,3;P\nA4,5;;PD6;DT#;LB7#IN;LBA\x03;1,2;",   // between instructions
    };
    for (const std::string_view input : inputs) {
        const std::vector<std::string> byteByByte = Tokens(input, 1);
        EXPECT_EQ(Tokens(input, 0), byteByByte) << input;
        for (std::size_t piece = 2; piece < 9; ++piece) EXPECT_EQ(Tokens(input, piece), byteByByte) << input << " in pieces of " << piece;
    }
}

}  // namespace
}  // namespace quilbar::prep
