#include "prep/hpgl_tokenizer.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quilbar::prep {
namespace {

using State = Tokenizer::State;
using Escape = Tokenizer::Escape;

constexpr unsigned char escapeByte = 27;
constexpr unsigned char etx = 3;
constexpr double largestNumber = 1.0e15;
// Digits of a number read whole: its digits as an integer stay exact in a double.
constexpr int fastDigits = 15;

// Plain ASCII ranges, so the result does not depend on the locale and bytes above 127 are never
// letters.
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
char Upper(unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c); }

// Does not check for a full queue: the queue must have room for what one byte can yield. That is
// up to three tokens: in PA100EA the last A yields the number 100, the end of PA and the
// instruction EA.
void Push(Tokenizer& t, const Token& token) {
    const int slot = (t.queueHead + t.queueCount) % static_cast<int>(t.queue.size());
    t.queue[static_cast<std::size_t>(slot)] = token;
    ++t.queueCount;
}

void PushKind(Tokenizer& t, TokenKind kind, unsigned char byte = 0) {
    Token token;
    token.kind = kind;
    token.byte = byte;
    Push(t, token);
}

void BeginNumber(Tokenizer& t) {
    t.mantissa = 0.0;
    t.decimals = t.scaleDigits = t.significant = t.exponent = 0;
    t.negative = t.seenDigit = t.seenPoint = t.exponentNegative = false;
}

// Collects up to 17 significant digits as a whole number and counts the decimals apart. Leading
// zeros are not significant but still count as decimals: 0.05 gives mantissa 5 and decimals 2.
// Beyond 17, integer digits only raise the power of ten and fraction digits are dropped.
void AddDigit(Tokenizer& t, unsigned char c) {
    t.seenDigit = true;
    if (t.significant < 17) {
        t.mantissa = t.mantissa * 10.0 + (c - '0');
        if (t.mantissa != 0.0) ++t.significant;
        if (t.seenPoint) ++t.decimals;
    } else if (!t.seenPoint) {
        ++t.scaleDigits;
    }
}

// Hands out the number just read (nothing when it had no digit) and returns to the parameters.
void FinishNumber(Tokenizer& t) {
    if (t.seenDigit) {
        // 1.5E3 has mantissa 15, one decimal and exponent 3, so the power is 2 and the value 1500.
        int power = t.scaleDigits - t.decimals + (t.exponentNegative ? -t.exponent : t.exponent);
        // Keeps pow finite and above zero however large the exponent was; the value is capped
        // afterwards.
        if (power > 40) power = 40;
        if (power < -40) power = -40;
        double value = t.mantissa * std::pow(10.0, power);
        if (value > largestNumber) value = largestNumber;
        Token token;
        token.kind = TokenKind::number;
        token.value = t.negative ? -value : value;
        Push(t, token);
    }
    t.state = State::params;
}

// A DT takes effect here, once its mode is known. Mode 0 makes the terminator part of the label's
// text as well as its end.
void ApplyTerminator(Tokenizer& t) {
    t.terminator = t.pendingTerminator;
    t.terminatorPrinted = t.dtModeValue == 0;
}

// Ends the instruction in progress, completing whatever parameter it was reading.
void CloseInstruction(Tokenizer& t) {
    switch (t.state) {
        case State::number:
        case State::exponentMark:
        case State::exponentSign:
        case State::exponent: FinishNumber(t); break;
        case State::dtAfter:
        case State::dtMode: ApplyTerminator(t); break;
        default: break;
    }
    // An end token goes out only for an instruction that was announced, so closing twice, or
    // closing after half a mnemonic, adds nothing.
    if (t.inInstruction) PushKind(t, TokenKind::end);
    t.inInstruction = false;
    t.state = State::between;
}

// The previous instruction must be closed by now, since CompleteMnemonic overwrites its mnemonic
// without sending an end.
void StartMnemonic(Tokenizer& t, unsigned char c) {
    t.first = Upper(c);
    t.state = State::mnemonic;
}

struct TextInstruction {
    char first, second;
    State state;
};

// The instructions whose parameters are text of their own; every other one takes numbers.
constexpr TextInstruction textInstructions[] = {
    {'L', 'B', State::label}, {'B', 'L', State::label}, {'W', 'D', State::label},
    {'P', 'E', State::encoded}, {'D', 'T', State::dtChar}, {'S', 'M', State::symbolChar},
    {'C', 'O', State::commentStart},
};

constexpr std::array<State, 26 * 26> BuildStatesAfter() {
    std::array<State, 26 * 26> table{};
    table.fill(State::params);
    for (const TextInstruction& e : textInstructions) table[static_cast<std::size_t>((e.first - 'A') * 26 + (e.second - 'A'))] = e.state;
    return table;
}

constexpr std::array<State, 26 * 26> statesAfter = BuildStatesAfter();
static_assert(statesAfter[('L' - 'A') * 26 + ('B' - 'A')] == State::label && statesAfter[0] == State::params);

// The state the tokenizer goes on in after the mnemonic.
State StateAfter(const std::array<char, 2>& mnemonic) {
    const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (!letter(mnemonic[0]) || !letter(mnemonic[1])) return State::params;
    return statesAfter[static_cast<std::size_t>((mnemonic[0] - 'A') * 26 + (mnemonic[1] - 'A'))];
}

// The instruction of mnemonic begins, its token not yet handed out; after is StateAfter's.
void EnterMnemonic(Tokenizer& t, const std::array<char, 2>& mnemonic, State after) {
    t.mnemonic = mnemonic;
    t.inInstruction = true;
    const auto m = [&](char a, char b) { return t.mnemonic[0] == a && t.mnemonic[1] == b; };
    t.state = after;
    if (m('I', 'N') || m('D', 'F')) {
        t.terminator = etx;
        t.terminatorPrinted = false;
    }
}

// The mnemonic's second letter c read.
void BeginMnemonic(Tokenizer& t, unsigned char c) {
    const std::array<char, 2> mnemonic{t.first, Upper(c)};
    EnterMnemonic(t, mnemonic, StateAfter(mnemonic));
}

void CompleteMnemonic(Tokenizer& t, unsigned char c) {
    BeginMnemonic(t, c);
    Token token;
    token.kind = TokenKind::instruction;
    token.mnemonic = t.mnemonic;
    Push(t, token);
}

void SwitchLanguage(Tokenizer& t, Language language) {
    // Entering the language already in use changes nothing; an HP-GL instruction in progress goes
    // on after the escape.
    if (language == t.language) return;
    // Leaving HP-GL completes the current instruction, with a number or an unterminated label it
    // was reading.
    if (t.language == Language::hpgl) CloseInstruction(t);
    t.language = language;
    t.pjlAtLineStart = true;
    t.pjlLength = 0;
}

void BeginPclValue(Tokenizer& t) {
    t.pclValue = 0;
    t.pclValueNegative = t.pclInFraction = false;
}

// A PCL escape ends at an upper-case parameter character; a few of them carry data bytes.
void FinishPcl(Tokenizer& t, unsigned char c) {
    const long long value = t.pclValueNegative ? -t.pclValue : t.pclValue;
    t.escape = Escape::none;
    // ESC%0A selects PCL, ESC%1B HP-GL and ESC%-12345X PJL; the value matters only for X.
    if (t.percentEscape) {
        if (c == 'A') SwitchLanguage(t, Language::pcl);
        if (c == 'B') SwitchLanguage(t, Language::hpgl);
        if (c == 'X' && value == -12345) SwitchLanguage(t, Language::pjl);
        return;
    }
    // ESC*b10W is followed by 10 raw bytes, and ESC&p5X by 5. They have to be counted off, because
    // they may contain ESC or letters that look like HP-GL.
    const bool carriesData = c == 'W' || (t.pclDataFinal && c == 'X');
    if (carriesData && value > 0) {
        t.dataToSkip = value;
        t.escape = Escape::pclData;
    }
}

// Skips escape sequences; returns true when c is not part of one and must be read as usual.
bool StepEscape(Tokenizer& t, unsigned char c) {
    switch (t.escape) {
        case Escape::start:
            t.percentEscape = false;
            t.pclDataFinal = false;
            if (c == '.') {
                t.escape = Escape::dotCommand;
            } else if (c == '%') {
                t.percentEscape = true;
                BeginPclValue(t);
                t.escape = Escape::pclValue;
            } else if (c == '&' || c == '(' || c == ')' || c == '*') {
                t.pclGroup = static_cast<char>(c);
                t.escape = Escape::pclStart;
            } else if (c == 'E') {
                t.escape = Escape::none;
                SwitchLanguage(t, Language::pcl);
            } else if (c >= 0x30 && c <= 0x7E) {
                t.escape = Escape::none;
            } else {
                // A control character, blank or byte above 7E hex cannot follow ESC here, so it is
                // given back; a second ESC thus starts a new escape.
                t.escape = Escape::none;
                return true;
            }
            return false;
        case Escape::dotCommand:
            // Only these device-control commands take parameters, ended by ':'.
            t.escape = std::string_view("@HIMNPT").find(static_cast<char>(c)) != std::string_view::npos
                           ? Escape::dotParams
                           : Escape::none;
            return false;
        case Escape::dotParams:
            if (IsDigit(c) || c == ';' || c == '.' || c == '+' || c == '-' || c == ' ') return false;
            t.escape = Escape::none;
            // The colon belongs to the command and is swallowed; any other byte ends the
            // parameters and is read as usual.
            return c != ':';
        case Escape::pclStart:
            BeginPclValue(t);
            t.escape = Escape::pclValue;
            if (c >= 0x60 && c <= 0x7E) {
                t.pclDataFinal = t.pclGroup == '&' && c == 'p';
                return false;
            }
            // No parameter letter came first, so c is already part of the value; the state is
            // pclValue by now, so this recursion goes one level deep.
            if (IsDigit(c) || c == '+' || c == '-' || c == '.') return StepEscape(t, c);
            t.escape = Escape::none;
            return true;
        case Escape::pclValue:
            if (IsDigit(c)) {
                // No digit is added once the value reaches 10^12, which rules out overflow; digits
                // of a fraction are ignored.
                if (!t.pclInFraction && t.pclValue < 1000000000000LL) t.pclValue = t.pclValue * 10 + (c - '0');
            } else if (c == '+' || c == '-') {
                t.pclValueNegative = c == '-';
            } else if (c == '.') {
                t.pclInFraction = true;
            } else if (c >= 0x60 && c <= 0x7E) {
                BeginPclValue(t);   // a combined escape goes on with its next parameter
            } else if (c >= 0x40 && c <= 0x5E) {
                FinishPcl(t, c);
            } else {
                t.escape = Escape::none;
                return true;
            }
            return false;
        case Escape::pclData:
            // The last data byte is skipped too, and reading resumes with the byte after it.
            if (--t.dataToSkip <= 0) t.escape = Escape::none;
            return false;
        case Escape::none: break;
    }
    return true;
}

void ProcessPjlLine(Tokenizer& t) {
    const std::string_view line(t.pjlLine.data(), static_cast<std::size_t>(t.pjlLength));
    constexpr std::string_view enter = "@PJLENTERLANGUAGE=";
    // StepPjl has removed blanks and raised the letters, so "@PJL Enter Language = hpgl" arrives
    // as @PJLENTERLANGUAGE=HPGL.
    if (line.substr(0, enter.size()) == enter) {
        // Comparing four characters accepts HPGL2 as well; every other language is skipped as PCL.
        SwitchLanguage(t, line.substr(enter.size(), 4) == "HPGL" ? Language::hpgl : Language::pcl);
    }
}

// PJL lines start with '@'; any other line means the job's HP-GL has begun.
bool StepPjl(Tokenizer& t, unsigned char c) {
    if (t.pjlAtLineStart) {
        if (IsBlank(c)) return false;
        // This byte already belongs to the plot, so it is returned for the HP-GL reader instead of
        // being lost.
        if (c != '@') {
            t.language = Language::hpgl;
            return true;
        }
        t.pjlAtLineStart = false;
        t.pjlLength = 0;
    }
    // Either line end completes the line; the LF of a CR LF pair is then passed over as a blank.
    if (c == '\n' || c == '\r') {
        ProcessPjlLine(t);
        t.pjlAtLineStart = true;
        return false;
    }
    if (c != ' ' && c != '\t' && t.pjlLength < static_cast<int>(t.pjlLine.size())) {
        t.pjlLine[static_cast<std::size_t>(t.pjlLength++)] = Upper(c);
    }
    return false;
}

// Each state's step takes c and returns true when c is to be read again in the state it
// has moved to.

bool StepMnemonic(Tokenizer& t, unsigned char c) {
    if (IsLetter(c)) {
        CompleteMnemonic(t, c);
        return false;
    }
    if (c == '\r' || c == '\n') return false;   // a line cut inside a mnemonic
    t.state = State::between;
    return true;
}

bool StepParams(Tokenizer& t, unsigned char c) {
    // The number state reads c again, after BeginNumber has cleared the previous number. In 10-20
    // the minus ends 10, comes back here and starts -20; commas and blanks merely separate.
    if (IsDigit(c) || c == '.' || c == '+' || c == '-') {
        BeginNumber(t);
        t.state = State::number;
        return true;
    }
    if (c == ';') {
        CloseInstruction(t);
    } else if (IsLetter(c)) {
        CloseInstruction(t);
        StartMnemonic(t, c);
    } else if (c == '"') {
        t.state = State::quoted;
    }
    return false;
}

bool StepNumber(Tokenizer& t, unsigned char c) {
    if (IsDigit(c)) {
        AddDigit(t, c);
        return false;
    }
    // A second point ends the number and begins the next: 1.5.25 reads as 1.5 and .25.
    if (c == '.' && !t.seenPoint) {
        t.seenPoint = true;
        return false;
    }
    // Of several signs in a row the last one counts.
    if ((c == '+' || c == '-') && !t.seenDigit && !t.seenPoint) {
        t.negative = c == '-';
        return false;
    }
    if ((c == 'E' || c == 'e') && t.seenDigit) {
        t.state = State::exponentMark;
        return false;
    }
    FinishNumber(t);
    return true;
}

bool StepExponentMark(Tokenizer& t, unsigned char c) {
    if (IsDigit(c)) {
        t.state = State::exponent;
        return true;
    }
    if (c == '+' || c == '-') {
        t.exponentNegative = c == '-';
        t.state = State::exponentSign;
        return false;
    }
    // Not an exponent: the E starts the next mnemonic (PA100EA200,200).
    FinishNumber(t);
    CloseInstruction(t);
    t.first = 'E';
    t.state = State::mnemonic;
    return true;
}

bool StepExponentSign(Tokenizer& t, unsigned char c) {
    if (IsDigit(c)) {
        t.state = State::exponent;
        return true;
    }
    // An E and sign without digits are dropped: 5E-; yields the number 5 and the end of the
    // instruction, and the semicolon is then ignored between instructions.
    t.exponentNegative = false;
    FinishNumber(t);
    CloseInstruction(t);
    return true;
}

bool StepExponent(Tokenizer& t, unsigned char c) {
    if (IsDigit(c)) {
        // Stops growing at four digits, so a long run of digits cannot overflow; FinishNumber
        // limits the power further.
        if (t.exponent < 1000) t.exponent = t.exponent * 10 + (c - '0');
        return false;
    }
    FinishNumber(t);
    return true;
}

// Semicolons and line ends are ordinary text here; only the current terminator, a language switch
// or the end of input closes a label.
void StepLabel(Tokenizer& t, unsigned char c) {
    if (c == t.terminator) {
        if (t.terminatorPrinted) PushKind(t, TokenKind::labelChar, c);
        CloseInstruction(t);
    } else {
        PushKind(t, TokenKind::labelChar, c);
    }
}

void StepEncoded(Tokenizer& t, unsigned char c) {
    if (c == ';') {
        CloseInstruction(t);
    } else {
        PushKind(t, TokenKind::encodedByte, c);
    }
}

void StepTerminatorChar(Tokenizer& t, unsigned char c) {
    if (c == ';') {
        t.pendingTerminator = etx;
        t.dtModeValue = 1;
        // CloseInstruction does not apply a terminator in the dtChar state, so a bare DT; has to
        // do it here to bring back ETX.
        ApplyTerminator(t);
        CloseInstruction(t);
        return;
    }
    if (c == 0 || c == '\r' || c == '\n') return;   // not allowed as terminators
    t.pendingTerminator = c;
    // The mode used when none is given: the terminator ends the label without being part of it.
    t.dtModeValue = 1;
    t.state = State::dtAfter;
}

bool StepTerminatorAfter(Tokenizer& t, unsigned char c) {
    if (c == ',') {
        t.state = State::dtMode;
        return false;
    }
    // CloseInstruction applies the pending terminator. A semicolon is used up, while in DT*PA the
    // P is read again to start the next mnemonic.
    CloseInstruction(t);
    return c != ';';
}

bool StepTerminatorMode(Tokenizer& t, unsigned char c) {
    if (IsDigit(c)) {
        // DT*,0; arrives here with 0, so the asterisk will both end a label and belong to its
        // text.
        t.dtModeValue = c - '0';
        return false;
    }
    if (IsBlank(c)) return false;
    CloseInstruction(t);
    return c != ';';
}

void StepSymbol(Tokenizer& t, unsigned char c) {
    if (c == '\r' || c == '\n') return;
    if (c == ';') {
        // SM; without a character is passed on as byte 0.
        PushKind(t, TokenKind::labelChar, 0);
        CloseInstruction(t);
        return;
    }
    PushKind(t, TokenKind::labelChar, c);
    // Any byte but a line end or semicolon can be the symbol, even a letter; after it, a letter
    // starts the next instruction.
    t.state = State::params;
}

bool StepCommentStart(Tokenizer& t, unsigned char c) {
    if (IsBlank(c)) return false;
    // An unquoted comment gives its first byte back, so that CO; is closed by its own semicolon;
    // it runs to the next semicolon, letters included.
    t.state = c == '"' ? State::commentQuoted : State::commentSkip;
    return c != '"';
}

// One step of the HP-GL reader in its current state.
bool StepState(Tokenizer& t, unsigned char c) {
    switch (t.state) {
        case State::between:
            if (IsLetter(c)) StartMnemonic(t, c);
            return false;
        case State::mnemonic: return StepMnemonic(t, c);
        case State::params: return StepParams(t, c);
        case State::number: return StepNumber(t, c);
        case State::exponentMark: return StepExponentMark(t, c);
        case State::exponentSign: return StepExponentSign(t, c);
        case State::exponent: return StepExponent(t, c);
        case State::quoted:
        case State::commentQuoted:
            // Within quotes neither semicolons nor letters end the instruction; after the closing
            // quote they do again.
            if (c == '"') t.state = State::params;
            return false;
        case State::label: StepLabel(t, c); return false;
        case State::encoded: StepEncoded(t, c); return false;
        case State::dtChar: StepTerminatorChar(t, c); return false;
        case State::dtAfter: return StepTerminatorAfter(t, c);
        case State::dtMode: return StepTerminatorMode(t, c);
        case State::symbolChar: StepSymbol(t, c); return false;
        case State::commentStart: return StepCommentStart(t, c);
        case State::commentSkip:
            if (c == ';') CloseInstruction(t);
            return false;
    }
    return false;
}

void StepHpgl(Tokenizer& t, unsigned char c) {
    // A byte may pass through several states: the P in PA10PU ends the number, then closes PA and
    // starts the next mnemonic.
    while (StepState(t, c)) {
    }
}

void Step(Tokenizer& t, unsigned char c) {
    // Escapes come before the language, so they are taken out even from within a label or number,
    // and an escape can lead back out of PCL, where other bytes are dropped.
    if (t.escape != Escape::none && !StepEscape(t, c)) return;
    if (c == escapeByte) {
        t.escape = Escape::start;
        return;
    }
    switch (t.language) {
        case Language::pcl: return;
        case Language::pjl:
            if (!StepPjl(t, c)) return;
            break;
        case Language::hpgl: break;
    }
    StepHpgl(t, c);
}

// The steps of Step from the ';' after a pair to the mnemonic of the next instruction, taken
// without its dispatch byte by byte: the ';', the line ends and blanks between instructions, and
// the mnemonic's letters. False, with nothing taken, when input does not start so.
bool StepInstructionEnds(Tokenizer& t, std::string_view& input) {
    if (t.escape != Escape::none || t.language != Language::hpgl) return false;
    const char* p = input.data();
    const char* const end = p + input.size();
    if (t.state == State::params && *p == ';') {
        CloseInstruction(t);
        ++p;
    }
    if (t.state == State::between) {
        while (p != end && !IsLetter(static_cast<unsigned char>(*p)) && static_cast<unsigned char>(*p) != escapeByte) ++p;
        if (p != end && IsLetter(static_cast<unsigned char>(*p))) {
            StartMnemonic(t, static_cast<unsigned char>(*p++));
            if (p != end && IsLetter(static_cast<unsigned char>(*p))) CompleteMnemonic(t, static_cast<unsigned char>(*p++));
        }
    }
    if (p == input.data()) return false;
    input.remove_prefix(static_cast<std::size_t>(p - input.data()));
    return true;
}

// The powers of ten FinishNumber scales by, for the numbers ReadParams reads whole.
struct NegativePowers {
    std::array<double, fastDigits + 1> values{};
    NegativePowers() {
        for (int k = 0; k <= fastDigits; ++k) values[static_cast<std::size_t>(k)] = std::pow(10.0, -k);
    }
};

const NegativePowers negativePowers;

constexpr std::uint64_t EachByte(unsigned char b) { return 0x0101010101010101ULL * b; }

// The digits at the start of the eight bytes at p, as a whole number, and how many there are
// (0 to 8). Each byte's digit test and the digits' sum are done for all eight at once: the
// run of digits of a coordinate ends where it ends, with no branch at each digit.
[[gnu::always_inline]] inline int ReadDigitWord(const char* p, std::uint64_t& value) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap64(word);
    // A byte is a digit when its low seven bits lie from '0' to '9' and its top bit is clear;
    // the sums stay inside each byte.
    const std::uint64_t low = word & EachByte(0x7F);
    const std::uint64_t above = low + EachByte(0x7F - '9');
    const std::uint64_t below = ~(low + EachByte(0x80 - '0'));
    const std::uint64_t notDigit = (word | above | below) & EachByte(0x80);
    const int count = notDigit == 0 ? 8 : std::countr_zero(notDigit) / 8;
    if (count == 0) return 0;
    // The digits moved to the top, the first the most significant, zeros before them.
    std::uint64_t v = (word - EachByte('0')) << (8 * (8 - count));
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
    v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFULL;
    value = v;
    return count;
}

#if !defined(__SSE2__)
constexpr std::uint64_t highBits = EachByte(0x80);

// The top bit of each byte of w set when the byte is a digit, clear otherwise.
std::uint64_t DigitBytes(std::uint64_t w) {
    const std::uint64_t low = w & EachByte(0x7F);
    return ~(w | (low + EachByte(0x7F - '9')) | ~(low + EachByte(0x80 - '0'))) & highBits;
}

// The top bit of each byte of w set when the byte is 0, clear otherwise.
std::uint64_t ZeroBytes(std::uint64_t w) { return ~(((w & EachByte(0x7F)) + EachByte(0x7F)) | w) & highBits; }

// The top bits of the eight bytes gathered into one byte, byte k's in bit k.
std::uint64_t GatherTopBits(std::uint64_t w) { return ((w >> 7) * 0x0102040810204080ULL) >> 56; }
#endif

// The value of the count (1 to 8) digits at p; eight bytes at p must be readable.
std::uint64_t DigitsValue(const char* p, int count) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    std::uint64_t v = (word - EachByte('0')) << (8 * (8 - count));
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
    return (v * 10000 + (v >> 32)) & 0xFFFFFFFFULL;
}

// Bytes a block of ReadNumberBlock takes in: its 64 and the 8 the last number's digits are
// loaded with.
constexpr std::ptrdiff_t numberBlock = 64 + 8;

// ReadParams again and again over the 64 bytes at p, as long as they hold only digits, commas
// and blanks: every number of at most eight digits that a separator in the block ends, to
// values, room of them at most. Where each number starts and ends is found for the whole block
// at once, from masks of its digits and separators, so that no number waits for the one before
// it to be read. p is moved past the last number taken; returns how many there are. p must
// not stand inside a number, and numberBlock bytes at p must be readable.
int ReadNumberBlock(const char*& p, double* values, int room) {
    if constexpr (std::endian::native != std::endian::little) return 0;
    std::uint64_t digits = 0, allowed = 0;
#if defined(__SSE2__)
    // Sixteen bytes a compare, a mask bit each.
    for (int k = 0; k < 4; ++k) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i d = _mm_and_si128(_mm_cmpgt_epi8(w, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(w, _mm_set1_epi8('9' + 1)));
        const __m128i separators = _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8(',')), _mm_cmpeq_epi8(w, _mm_set1_epi8(' ')));
        digits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(d))} << (16 * k);
        allowed |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_or_si128(d, separators)))} << (16 * k);
    }
#else
    for (int k = 0; k < 8; ++k) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + 8 * k, sizeof w);
        const std::uint64_t d = DigitBytes(w);
        const std::uint64_t separators = ZeroBytes(w ^ EachByte(',')) | ZeroBytes(w ^ EachByte(' '));
        digits |= GatherTopBits(d) << (8 * k);
        allowed |= GatherTopBits(d | separators) << (8 * k);
    }
#endif
    // Only what comes before the first other byte counts; a number must end before it.
    const int limit = allowed == ~std::uint64_t{0} ? 64 : std::countr_zero(~allowed);
    std::uint64_t starts = digits & ~(digits << 1);
    const std::uint64_t ends = digits & ~(digits >> 1);
    int count = 0, taken = 0;
    while (starts != 0 && count < room) {
        // Neither is 0: a number's run of digits ends in the block.
        const int first = __builtin_ctzll(starts);
        const int last = first + __builtin_ctzll(ends >> first);
        if (last + 1 >= limit || last - first >= 8) break;
        values[count++] = static_cast<double>(DigitsValue(p + first, last - first + 1));
        taken = last + 1;
        starts &= starts - 1;
    }
    p += taken;
    return count;
}

// In the parameters of an instruction, outside any escape: skips the separators from p on and
// reads a plain number ([sign] digits [. digits], fastDigits digits at most, ended before end
// by a byte that is no exponent mark and no escape) in one go, to the value and state Step
// would give byte by byte, leaving p at the number's end. Returns false, with p past the
// separators only, at anything else.
[[gnu::always_inline]] inline bool ReadParamsAt(const char*& p, const char* const end, double& number) {
    if (end - p >= 16) {
        // The common case at once: at most one comma, then a whole number of up to seven
        // digits ended by no point. Its value is its digits' (times 10^0, exactly 1).
        const char* q = p + (*p == ',');
        const auto c = static_cast<unsigned char>(*q);
        if (c == ';') {   // the end of the instruction: no number, and the comma taken
            p = q;
            return false;
        }
        if (c != ',' && c != ' ') {
            p = q;
            const bool negative = c == '-';
            q += negative || c == '+';
            std::uint64_t digits = 0;
            const int count = ReadDigitWord(q, digits);
            const auto next = static_cast<unsigned char>(q[count]);
            if (count > 0 && count < 8 && next != '.' && next != 'E' && next != 'e' && next != escapeByte) {
                const auto value = static_cast<double>(digits);
                number = negative ? -value : value;
                p = q + count;
                return true;
            }
        }
    }
    while (p != end && (*p == ',' || *p == ' ')) ++p;
    const char* q = p;
    bool negative = false;
    if (q != end && (*q == '-' || *q == '+')) negative = *q++ == '-';
    std::uint64_t mantissa = 0;
    int digits = 0, decimals = 0;
    const bool wordReadable = end - q >= 8;
    if (wordReadable) {
        digits = ReadDigitWord(q, mantissa);
        q += digits;
    }
    if (!wordReadable || digits == 8) {
        while (q != end && IsDigit(static_cast<unsigned char>(*q))) {
            mantissa = mantissa * 10 + static_cast<unsigned>(*q++ - '0');
            ++digits;
        }
    }
    if (q != end && *q == '.') {
        ++q;
        while (q != end && IsDigit(static_cast<unsigned char>(*q))) {
            mantissa = mantissa * 10 + static_cast<unsigned>(*q++ - '0');
            ++digits;
            ++decimals;
        }
    }
    if (digits == 0 || digits > fastDigits || q == end) return false;
    const auto next = static_cast<unsigned char>(*q);
    if (next == 'E' || next == 'e' || next == escapeByte) return false;
    double value = static_cast<double>(mantissa) * negativePowers.values[static_cast<std::size_t>(decimals)];
    if (value > largestNumber) value = largestNumber;
    number = negative ? -value : value;
    p = q;
    return true;
}

// ReadParamsAt three times at p, for the common pair "digits,digits;" of up to seven digits
// each, which the first two read as their digits and the third ends at the ';' after: found
// in one go from masks of the sixteen bytes at p. False, with p as it was, for anything else
// (ReadParamsAt is then to be asked), and where there is no SSE2.
[[gnu::always_inline]] inline bool ReadPairAt(const char*& p, const char* const end, std::array<double, 2>& pair) {
#if defined(__SSE2__)
    if (end - p < 32) return false;
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i d = _mm_and_si128(_mm_cmpgt_epi8(w, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(w, _mm_set1_epi8('9' + 1)));
    const auto digits = static_cast<unsigned>(_mm_movemask_epi8(d));
    const auto commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_set1_epi8(','))));
    const auto ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_set1_epi8(';'))));
    // The top half of each complement is set: neither is 0.
    const int first = __builtin_ctz(~digits);
    if (first == 0 || first > 7 || ((commas >> first) & 1) == 0) return false;
    const int second = __builtin_ctz(~(digits >> (first + 1)));
    if (second == 0 || second > 7 || ((ends >> (first + 1 + second)) & 1) == 0) return false;
    pair[0] = static_cast<double>(DigitsValue(p, first));
    pair[1] = static_cast<double>(DigitsValue(p + first + 1, second));
    p += first + 1 + second;
    return true;
#else
    (void)p;
    (void)end;
    (void)pair;
    return false;
#endif
}

// ReadParamsAt on input, which it takes from the front.
bool ReadParams(std::string_view& input, double& number) {
    const char* p = input.data();
    const char* const end = p + input.size();
    const bool read = ReadParamsAt(p, end, number);
    input = std::string_view(p, static_cast<std::size_t>(end - p));
    return read;
}

bool ReadsPlainNumbers(const Tokenizer& t) {
    return t.state == State::params && t.queueCount == 0 && t.escape == Escape::none && t.language == Language::hpgl;
}

}  // namespace

bool NextToken(Tokenizer& tokenizer, std::string_view& input, Token& token) {
    while (tokenizer.queueCount == 0) {
        if (NextPlainNumber(tokenizer, input, token.value)) {
            token.kind = TokenKind::number;
            token.mnemonic = {};
            token.byte = 0;
            return true;
        }
        if (input.empty()) return false;
        if (StepInstructionEnds(tokenizer, input)) continue;
        const auto c = static_cast<unsigned char>(input.front());
        input.remove_prefix(1);
        Step(tokenizer, c);
    }
    token = tokenizer.queue[static_cast<std::size_t>(tokenizer.queueHead)];
    tokenizer.queueHead = (tokenizer.queueHead + 1) % static_cast<int>(tokenizer.queue.size());
    --tokenizer.queueCount;
    return true;
}

bool NextPlainNumber(Tokenizer& tokenizer, std::string_view& input, double& value) {
    return ReadsPlainNumbers(tokenizer) && ReadParams(input, value);
}

int NextPlainNumbers(Tokenizer& tokenizer, std::string_view& input, double* values, int most) {
    if (!ReadsPlainNumbers(tokenizer)) return 0;
    const char* p = input.data();
    const char* const end = p + input.size();
    int count = 0;
    // Blocks after three numbers read one by one, as most instructions of files of one pair a
    // line have two; after a block that takes none (a sign, a point or the end stands in it),
    // eight one by one.
    int blockFrom = 3;
    while (count < most) {
        if (count >= blockFrom && most - count >= 8 && end - p >= numberBlock) {
            const int read = ReadNumberBlock(p, values + count, most - count);
            count += read;
            if (read > 0) continue;
            blockFrom = count + 8;
        }
        if (!ReadParamsAt(p, end, values[count])) break;
        ++count;
    }
    input = std::string_view(p, static_cast<std::size_t>(end - p));
    return count;
}

bool NextInstruction(Tokenizer& tokenizer, std::string_view& input, bool& ended, std::array<char, 2>& mnemonic) {
    if (!ReadsPlainNumbers(tokenizer) || input.empty() || input.front() != ';') return false;
    const char* const end = input.data() + input.size();
    const char* p = input.data() + 1;
    // Between instructions Step passes over anything but letters and escapes.
    while (p != end && !IsLetter(static_cast<unsigned char>(*p)) && static_cast<unsigned char>(*p) != escapeByte) ++p;
    if (end - p < 2 || !IsLetter(static_cast<unsigned char>(p[0])) || !IsLetter(static_cast<unsigned char>(p[1]))) return false;
    // CloseInstruction with no parameter to complete, then the mnemonic's two steps.
    ended = tokenizer.inInstruction;
    StartMnemonic(tokenizer, static_cast<unsigned char>(p[0]));
    BeginMnemonic(tokenizer, static_cast<unsigned char>(p[1]));
    mnemonic = tokenizer.mnemonic;
    input.remove_prefix(static_cast<std::size_t>(p + 2 - input.data()));
    return true;
}

bool NextPairInstruction(Tokenizer& tokenizer, std::string_view& input, bool& ended, std::array<char, 2>& mnemonic, std::array<double, 2>& pair) {
    if (!ReadsPlainNumbers(tokenizer) || input.empty() || input.front() != ';') return false;
    const char* const end = input.data() + input.size();
    const char* p = input.data() + 1;
    while (p != end && !IsLetter(static_cast<unsigned char>(*p)) && static_cast<unsigned char>(*p) != escapeByte) ++p;
    if (end - p < 2 || !IsLetter(static_cast<unsigned char>(p[0])) || !IsLetter(static_cast<unsigned char>(p[1]))) return false;
    const std::array<char, 2> next{Upper(static_cast<unsigned char>(p[0])), Upper(static_cast<unsigned char>(p[1]))};
    const State after = StateAfter(next);
    if (after != State::params) return false;
    // NextPlainNumbers after the mnemonic: two numbers, and then none.
    const char* q = p + 2;
    if (!ReadPairAt(q, end, pair)) {
        double third = 0.0;
        if (!ReadParamsAt(q, end, pair[0]) || !ReadParamsAt(q, end, pair[1]) || ReadParamsAt(q, end, third)) return false;
    }
    // StartMnemonic and BeginMnemonic of the two letters.
    ended = tokenizer.inInstruction;
    tokenizer.first = next[0];
    EnterMnemonic(tokenizer, next, after);
    mnemonic = next;
    input.remove_prefix(static_cast<std::size_t>(q - input.data()));
    return true;
}

int NextRepeatedPairs(Tokenizer& tokenizer, std::string_view& input, double* values, int most) {
    // The instruction begun again leaves the tokenizer as it is: in params, in the instruction,
    // with its mnemonic. IN and DF would set the label terminator again, and are left out.
    const std::array<char, 2> m = tokenizer.mnemonic;
    if (!ReadsPlainNumbers(tokenizer) || !tokenizer.inInstruction || tokenizer.first != m[0] || StateAfter(m) != State::params ||
        (m[0] == 'I' && m[1] == 'N') || (m[0] == 'D' && m[1] == 'F')) {
        return 0;
    }
    const char* p = input.data();
    const char* const end = p + input.size();
    int count = 0;
    while (most - count >= 2 && p != end && *p == ';') {
        const char* q = p + 1;
        while (q != end && !IsLetter(static_cast<unsigned char>(*q)) && static_cast<unsigned char>(*q) != escapeByte) ++q;
        if (end - q < 2) break;
        // The mnemonic's letters as they are mostly written, or in either case.
        if ((q[0] != m[0] || q[1] != m[1]) &&
            (!IsLetter(static_cast<unsigned char>(q[0])) || !IsLetter(static_cast<unsigned char>(q[1])) ||
             Upper(static_cast<unsigned char>(q[0])) != m[0] || Upper(static_cast<unsigned char>(q[1])) != m[1])) {
            break;
        }
        q += 2;
        std::array<double, 2> pair;
        if (!ReadPairAt(q, end, pair)) {
            double third = 0.0;
            if (!ReadParamsAt(q, end, pair[0]) || !ReadParamsAt(q, end, pair[1]) || ReadParamsAt(q, end, third)) break;
        }
        values[count++] = pair[0];
        values[count++] = pair[1];
        p = q;
    }
    input = std::string_view(p, static_cast<std::size_t>(end - p));
    return count;
}

void FinishTokens(Tokenizer& tokenizer) {
    // A second call must not close anything again. The tokens produced here, such as 20 and the
    // end for a file stopping at PA10,20, are fetched by calling NextToken with empty input.
    if (tokenizer.inputEnded) return;
    tokenizer.inputEnded = true;
    // An escape cut off by the end of the input is dropped.
    tokenizer.escape = Escape::none;
    CloseInstruction(tokenizer);
}

}  // namespace quilbar::prep
