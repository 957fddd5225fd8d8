#pragma once
// The byte-level reader of HP-GL and HP-GL/2 text: mnemonics, numbers, label text and encoded
// polylines, with PCL and device-control escapes taken out wherever they stand.

#include <array>
#include <cstdint>
#include <string_view>

namespace quilbar::prep {

enum class TokenKind : std::uint8_t {
    instruction,   // mnemonic: two letters, upper case
    number,        // value: one numeric parameter
    labelChar,     // byte: one character of LB, BL or WD text, or the symbol of SM (0 = off)
    encodedByte,   // byte: one data byte of PE
    end,           // the instruction is over: ';', the next mnemonic, a language switch or the end
};

struct Token {
    TokenKind kind = TokenKind::end;
    std::array<char, 2> mnemonic{};
    double value = 0.0;
    unsigned char byte = 0;
};

enum class Language : std::uint8_t { hpgl, pcl, pjl };

// Everything the reader remembers between bytes; no byte is buffered beyond the small fixed
// fields below, so any line length and any file size are read in constant memory.
struct Tokenizer {
    enum class State : std::uint8_t {
        between, mnemonic, params, number, exponentMark, exponentSign, exponent, quoted, label,
        encoded, dtChar, dtAfter, dtMode, symbolChar, commentStart, commentQuoted, commentSkip,
    };
    enum class Escape : std::uint8_t {
        none, start, dotCommand, dotParams, pclStart, pclValue, pclData,
    };

    Language language = Language::hpgl;
    State state = State::between;
    Escape escape = Escape::none;
    bool inInstruction = false;
    char first = 0;
    std::array<char, 2> mnemonic{};

    // The number being read.
    double mantissa = 0.0;
    int decimals = 0;        // digits read after the point
    int scaleDigits = 0;     // integer digits dropped for precision (each one a factor of ten)
    int significant = 0;
    int exponent = 0;
    bool negative = false, seenDigit = false, seenPoint = false, exponentNegative = false;

    // The label terminator set by DT (ETX by default) and whether it is drawn as text.
    unsigned char terminator = 3;
    bool terminatorPrinted = false;
    unsigned char pendingTerminator = 3;
    int dtModeValue = 1;

    // The escape sequence being skipped.
    bool percentEscape = false;
    bool pclDataFinal = false;   // ESC & p # X carries data as well
    char pclGroup = 0;
    long long pclValue = 0;
    bool pclValueNegative = false, pclInFraction = false;
    long long dataToSkip = 0;

    // PJL: whether a line has just begun, and the first characters of the current one.
    std::array<char, 48> pjlLine{};
    int pjlLength = 0;
    bool pjlAtLineStart = true;

    bool inputEnded = false;
    std::array<Token, 6> queue{};
    int queueHead = 0, queueCount = 0;
};

// Takes bytes from the front of input until one token is complete; returns false when input is
// used up first (the partial token is kept for the next call). After FinishTokens, the tokens
// still owed are returned and then false.
bool NextToken(Tokenizer& tokenizer, std::string_view& input, Token& token);

// The next token when it is a plain number ([sign] digits [. digits], not too long, ended
// within input): taken with the separators before it, as NextToken would give it. False when
// the next token is any other or not complete in input; the separators may have been taken.
bool NextPlainNumber(Tokenizer& tokenizer, std::string_view& input, double& value);

// NextPlainNumber again and again: the numbers it gives, up to most of them, go to values;
// returns how many.
int NextPlainNumbers(Tokenizer& tokenizer, std::string_view& input, double* values, int most);

// The end of the instruction and the next mnemonic, when input starts with ';' and the next
// mnemonic's two letters are in input after what Step passes over, where NextPlainNumber could
// read: taken, the tokens NextToken would give for them not given out; ended tells whether an
// end token was owed, mnemonic is the instruction token's. False, with nothing taken, otherwise.
bool NextInstruction(Tokenizer& tokenizer, std::string_view& input, bool& ended, std::array<char, 2>& mnemonic);

// NextInstruction and then NextPlainNumbers, when the instruction begun takes numbers and
// they are a pair: the pair to pair, with what NextPlainNumbers takes after it. False, with
// nothing taken, for any other instruction.
bool NextPairInstruction(Tokenizer& tokenizer, std::string_view& input, bool& ended, std::array<char, 2>& mnemonic, std::array<double, 2>& pair);

// NextPairInstruction again and again while the instruction it begins is the one in progress
// each time, ended by it: their pairs to values, most numbers at most; returns how many
// numbers there are.
int NextRepeatedPairs(Tokenizer& tokenizer, std::string_view& input, double* values, int most);

// Marks the end of the input: a number, label or instruction in progress is completed.
void FinishTokens(Tokenizer& tokenizer);

}  // namespace quilbar::prep
