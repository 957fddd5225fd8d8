#include "plotfile/plot_file_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/plot_file.h"

namespace quilbar {
namespace {

constexpr int lineChars = 80;
constexpr std::uint8_t carriageReturn = 13;
constexpr std::uint8_t lineFeed = 10;
constexpr std::uint8_t endOfFileMark = 26;

#if defined(__SSE2__)
// Of sixteen bytes, those that are not digits, as bits 0 to 15.
std::uint32_t NonDigits(__m128i bytes) {
    // Digits '0'..'9' become 0..9, and nothing else does.
    const __m128i digits = _mm_xor_si128(bytes, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits);
    return ~static_cast<std::uint32_t>(_mm_movemask_epi8(isDigit)) & 0xFFFFu;
}
#endif

bool IsDigitByte(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// lineNonDigits from lineBytes, for a line the channel has read.
void MarkNonDigits(PlotFileReader& reader) {
    reader.lineNonDigits = {0, 0};
    for (int k = 0; k < lineChars; ++k) {
        if (!IsDigitByte(reader.lineBytes[static_cast<std::size_t>(k)])) {
            reader.lineNonDigits[static_cast<std::size_t>(k >> 6)] |= std::uint64_t{1} << (k & 63);
        }
    }
    reader.lineNonDigits[1] |= ~std::uint64_t{0} << (lineChars - 64);
}

// The fast branch of reading a line: a line of at most 79 characters that lies whole in the
// channel's block ahead of its CR or LF, as nearly every line does, is looked for and widened
// into the line buffer sixteen bytes a step. The step that holds the line break puts blanks
// behind the line, and blanks go over what the line before left beyond that. False when the
// line is not such a line (or the block is not at hand): nothing has been read then, and
// only characters of the line have been written. The plain branch, ReadLine, reads it.
[[gnu::always_inline]] inline bool ReadLineFromBlock(PlotFileReader& reader, Devices& devices) {
#if defined(__SSE2__)
    const std::span<const std::uint8_t> block = PlotFileBlock(devices.plotFile);
    const std::uint8_t* const from = block.data();
    const auto available = static_cast<std::ptrdiff_t>(block.size());
    std::int16_t* const chars = &reader.lineBuffer.element[2];
    std::uint8_t* const bytes = reader.lineBytes.data();
    const __m128i zero = _mm_setzero_si128();
    const __m128i blanks8 = _mm_set1_epi8(' ');
    std::uint64_t outside[2] = {0, 0};
    for (int k = 0; k < lineChars && available - k >= 16; k += 16) {
        const __m128i step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
        const __m128i breaks = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(step, _mm_set1_epi8(static_cast<char>(carriageReturn))),
                         _mm_cmpeq_epi8(step, _mm_set1_epi8(static_cast<char>(lineFeed)))),
            _mm_cmpeq_epi8(step, _mm_set1_epi8(static_cast<char>(endOfFileMark))));
        const int mask = _mm_movemask_epi8(breaks);
        if (mask == 0) {
            outside[k >> 6] |= std::uint64_t{NonDigits(step)} << (k & 63);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + k), step);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + k), _mm_unpacklo_epi8(step, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + k + 8), _mm_unpackhi_epi8(step, zero));
            continue;
        }
        const int inStep = __builtin_ctz(static_cast<unsigned>(mask));
        if (from[k + inStep] == endOfFileMark) return false;
        // In the step, the line's bytes and blanks behind them.
        const __m128i inLine = _mm_cmplt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                              _mm_set1_epi8(static_cast<char>(inStep)));
        const __m128i kept = _mm_or_si128(_mm_and_si128(inLine, step), _mm_andnot_si128(inLine, blanks8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + k), kept);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + k), _mm_unpacklo_epi8(kept, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + k + 8), _mm_unpackhi_epi8(kept, zero));
        const int length = k + inStep;
        if (reader.lineHeld > k + 16) {
            const __m128i blanks16 = _mm_set1_epi16(' ');
            for (int i = k + 16; i < reader.lineHeld; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + i), blanks16);
            std::fill(bytes + k + 16, bytes + lineChars, static_cast<std::uint8_t>(' '));
        }
        reader.lineHeld = length;
        // Behind this step there are blanks only.
        const std::uint64_t stepOutside = NonDigits(kept);
        if (k < 64) {
            reader.lineNonDigits[0] = outside[0] | (stepOutside << k) | (k < 48 ? ~std::uint64_t{0} << (k + 16) : 0);
            reader.lineNonDigits[1] = ~std::uint64_t{0};
        } else {
            reader.lineNonDigits[0] = outside[0];
            reader.lineNonDigits[1] = outside[1] | stepOutside | (~std::uint64_t{0} << 16);
        }
        TakePlotFileLine(devices.plotFile, static_cast<std::size_t>(length));
        int last = length;
        while (last > 0 && (chars[last - 1] == ' ' || chars[last - 1] == 0)) --last;
        reader.lineEnd = static_cast<std::int16_t>(last + 1);
        reader.lineBuffer[1] = reader.lineEnd;
        return true;
    }
#else
    (void)reader, (void)devices;
#endif
    return false;
}

// The plain branch of reading a line, for one ReadLineFromBlock has left.
void ReadLineFromChannel(PlotFileReader& reader, Devices& devices) {
    CharBuffer& line = reader.lineBuffer;
    ReadLine(devices, Channel::plotFile, line, lineChars);
    reader.lineEnd = line.last();
    reader.lineHeld = lineChars;
    // Behind the characters ReadLine leaves blanks.
    for (int i = 0; i < lineChars; ++i) {
        reader.lineBytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp<int>(line[i + 2], 0, 255));
    }
    MarkNonDigits(reader);
}

// The rest of reading a line, once it is in the buffer; false at the end of the file.
bool BeginLine(PlotFileReader& reader, Devices& devices) {
    reader.linePos = 1;
    if (reader.lineEnd < 0) return false;
    ++reader.lineNumber;
    // Lines are cut one at a time, so the first cut is this line's.
    if (reader.endAtLongLine && devices.plotFile.cut.lines != 0) {
        reader.endedAtLongLine = true;
        reader.lineEnd = -1;
        return false;
    }
    return true;
}

// Replaces the current line with the file's next one; false at the end of the file.
bool ReadNextLine(PlotFileReader& reader, Devices& devices) {
    if (!ReadLineFromBlock(reader, devices)) ReadLineFromChannel(reader, devices);
    return BeginLine(reader, devices);
}

// Copies characters from `from` to `to` until count are copied or one is a stop; returns
// how many were copied.
template <typename IsStop>
int CopyRun(const std::int16_t* from, std::int16_t* to, int count, IsStop isStop) {
    int i = 0;
    while (i < count && !isStop(from[i])) {
        to[i] = from[i];
        ++i;
    }
    return i;
}

// The short field and pair readers are always inlined: they sit in the innermost loops of the
// pair reading, where as calls they cost a tenth more instructions on a plain plot.
[[gnu::always_inline]] inline int ShortField(const std::int16_t* chars, int left, float& value) {
    if (left <= 0) return 0;
    const int start = chars[0] == '-' ? 1 : 0;
    std::uint32_t digits = 0;
    int i = start;
    for (;; ++i) {
        const auto digit = static_cast<std::uint32_t>(chars[i] - '0');
        if (digit > 9) break;
        digits = digits * 10 + digit;
    }
    int count = i - start;
    float fraction = 1.0f;
    if (chars[i] == '.') {
        for (++i;; ++i) {
            const auto digit = static_cast<std::uint32_t>(chars[i] - '0');
            if (digit > 9) break;
            digits = digits * 10 + digit;
            fraction = fraction * 0.1f;
        }
        count = i - start - 1;
    }
    if (i >= left || (chars[i] != ';' && chars[i] != ',') || i == start || count > 7) return 0;
    value = (static_cast<float>(digits) * (start != 0 ? -1.0f : 1.0f)) * fraction;
    return i;
}

#if !defined(__SSE2__)
// The value of n digits (1 <= n <= 7), given as the numbers 0..9 in the low bytes of
// digits, the first digit lowest: they are moved to the top so that zeros lead, then summed
// in pairs, fours and eights at once.
std::uint32_t DigitsValue(std::uint64_t digits, int n) {
    std::uint64_t v = digits << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >> 32;
    return static_cast<std::uint32_t>(v);
}

// v (below 2^24) as a float, exactly.
float ExactFloat(std::uint32_t v) { return static_cast<float>(v); }
#endif

// 1.0 times 0.1 once per digit after the decimal point, as the field reading makes it.
constexpr std::array<float, 8> fractionOf = [] {
    std::array<float, 8> fractions{};
    float fraction = 1.0f;
    for (float& f : fractions) {
        f = fraction;
        fraction = fraction * 0.1f;
    }
    return fractions;
}();

#if defined(__SSE2__)
// fractionOf for two fields at once: element 8 * a + b holds the fractions of a and of b digits
// after the point.
alignas(8) constexpr std::array<std::array<float, 2>, 64> fractionPairs = [] {
    std::array<std::array<float, 2>, 64> pairs{};
    for (std::size_t k = 0; k < pairs.size(); ++k) pairs[k] = {fractionOf[k / 8], fractionOf[k % 8]};
    return pairs;
}();
#endif

bool IsSeparator(std::uint8_t byte) { return byte == ',' || byte == ';'; }

// The field from byte start on as ShortField reads it, when it is one to seven digits with
// perhaps a decimal point among them: its digits, the point taken out, as 0..9 in the low
// count bytes of digits, the first digit lowest, and how many of them follow the point.
// nonDigits: the line's non-digits from byte base on, of which the field's end and its point
// are taken. Returns the end (the byte behind the field), or -1, the others then untouched; the
// separator behind it is not looked at. Bytes start to start + 8 must lie in the line's bytes,
// and so must the one at every set bit of nonDigits.
[[gnu::always_inline]] inline int NumberField(const std::uint8_t* bytes, int start, int base, std::uint64_t& nonDigits,
                                              std::uint64_t& digits, int& count, int& fractional) {
    const int end = base + __builtin_ctzll(nonDigits);
    nonDigits &= nonDigits - 1;
    const int whole = end - start;
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + start, sizeof word);
    // Digits become 0..9 each in its own byte; the value is taken of the field's bytes only.
    word ^= 0x3030303030303030u;
    if (bytes[end] != '.') {
        if (static_cast<unsigned>(whole - 1) >= 7u) return -1;
        digits = word;
        count = whole;
        fractional = 0;
        return end;
    }
    // A field that starts this far before its point is no short one; the bits taken so far
    // are then the field's own, and the top bit is still there to be found.
    if (static_cast<unsigned>(whole) > 7u) return -1;
    const int fractionEnd = base + __builtin_ctzll(nonDigits);
    nonDigits &= nonDigits - 1;
    const int after = fractionEnd - end - 1;
    if (static_cast<unsigned>(whole + after - 1) >= 7u) return -1;
    const std::uint64_t below = (std::uint64_t{1} << (8 * whole)) - 1;
    digits = (word & below) | ((word >> 8) & ~below);
    count = whole + after;
    fractional = after;
    return fractionEnd;
}

// Two fields' values from NumberField's digits, count and fractional for each: their digits'
// value as a float, exact below 2^24, times the fraction (a whole number as it is).
[[gnu::always_inline]] inline void PairValues(std::uint64_t digits1, int count1, int fractional1, std::uint64_t digits2,
                                              int count2, int fractional2, float& x, float& y) {
#if defined(__SSE2__)
    // Both fields at once, each moved to the top of its eight bytes so that zeros lead, then
    // summed in pairs, fours and eights.
    const __m128i bytes = _mm_set_epi64x(static_cast<long long>(digits2 << (8 * (8 - count2))),
                                         static_cast<long long>(digits1 << (8 * (8 - count1))));
    const __m128i zero = _mm_setzero_si128();
    const __m128i tens = _mm_set1_epi32(0x0001000A);
    const __m128i twos = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), tens),
                                         _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), tens));
    const __m128i fours = _mm_madd_epi16(twos, _mm_set1_epi32(0x00010064));
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));
    // Whole numbers and fractions come in no order that could be predicted: both values are
    // multiplied, a whole number by 1.0, which leaves it as it is.
    const __m128i fractions = _mm_loadl_epi64(
        reinterpret_cast<const __m128i*>(fractionPairs[static_cast<std::size_t>(8 * fractional1 + fractional2)].data()));
    const __m128 values = _mm_mul_ps(_mm_cvtepi32_ps(eights), _mm_castsi128_ps(fractions));
    x = _mm_cvtss_f32(values);
    y = _mm_cvtss_f32(_mm_shuffle_ps(values, values, 1));
#else
    x = ExactFloat(DigitsValue(digits1, count1)) * fractionOf[static_cast<std::size_t>(fractional1)];
    y = ExactFloat(DigitsValue(digits2, count2)) * fractionOf[static_cast<std::size_t>(fractional2)];
#endif
}

// NumberPair with the line's non-digits from byte base on in nonDigits, its top bit set, none
// of them before start: the pair's own are taken out of it, so that the next pair, behind its
// separator, can be read from it as well.
[[gnu::always_inline]] inline int NumberPairFrom(const std::uint8_t* bytes, int start, int base, int last,
                                                 std::uint64_t& nonDigits, float& x, float& y) {
    std::uint64_t digits1 = 0, digits2 = 0;
    int count1 = 0, count2 = 0, fractional1 = 0, fractional2 = 0;
    const int end1 = NumberField(bytes, start, base, nonDigits, digits1, count1, fractional1);
    if (end1 < 0 || end1 > last || !IsSeparator(bytes[end1])) return -1;
    const int end2 = NumberField(bytes, end1 + 1, base, nonDigits, digits2, count2, fractional2);
    if (end2 < 0 || end2 > last || !IsSeparator(bytes[end2])) return -1;
    PairValues(digits1, count1, fractional1, digits2, count2, fractional2, x, y);
    return end2;
}

// NumberPair with the line's non-digits from byte start on in nonDigits, its top bit set.
[[gnu::always_inline]] inline int NumberPairAt(const std::uint8_t* bytes, int start, int last, std::uint64_t nonDigits,
                                               float& x, float& y) {
    return NumberPairFrom(bytes, start, start, last, nonDigits, x, y);
}

// Two NumberField fields from byte start on, each followed by a separator at or before byte
// last: the end of the second (the byte of its separator), or -1, x and y then untouched.
// lineNonDigits: bit k for byte k, every bit set behind the bytes.
[[gnu::always_inline]] inline int NumberPair(const std::uint8_t* bytes, int start, int last,
                                             unsigned __int128 lineNonDigits, float& x, float& y) {
    // The 64 bytes from start on: a pair takes fewer. When they are all digits the top bit
    // stands in for an end; a field that long is no short one.
    std::uint64_t nonDigits = static_cast<std::uint64_t>(lineNonDigits >> start) | (std::uint64_t{1} << 63);
    return NumberPairAt(bytes, start, last, nonDigits, x, y);
}

// NumberPair for a line of at most 64 bytes, whose non-digits are in one word.
[[gnu::always_inline]] inline int NumberPair(const std::uint8_t* bytes, int start, int last,
                                             std::uint64_t lineNonDigits, float& x, float& y) {
    return NumberPairAt(bytes, start, last, (lineNonDigits >> start) | (std::uint64_t{1} << 63), x, y);
}

// Two ShortField calls, the second behind the first's separator: the pair's length, or 0.
int ShortFieldPair(const std::int16_t* chars, int left, float& x, float& y) {
    float first = 0.0f, second = 0.0f;
    const int firstLength = ShortField(chars, left, first);
    if (firstLength == 0) return 0;
    const int secondLength = ShortField(chars + firstLength + 1, left - firstLength - 1, second);
    if (secondLength == 0) return 0;
    x = first;
    y = second;
    return firstLength + 1 + secondLength;
}

// Nearly every pair is two fields of digits, perhaps with a decimal point, each ended by a
// separator: the fields' ends and points are the line's non-digits, taken from lineNonDigits,
// so that a pair's reading does not wait for the loads and compares of its bytes. Any other
// pair is read by ShortField.
[[gnu::always_inline]] inline int ShortPairRun(PlotFileReader& reader, ShortPair* pairs, std::int16_t& ended) {
    ended = 0;
    const int lineEnd = reader.lineEnd;
    if (reader.linePos >= lineEnd) return 0;
    const std::uint8_t* const bytes = reader.lineBytes.data();
    const std::int16_t* const line = reader.lineBuffer.element.data();
    const unsigned __int128 lineNonDigits =
        (static_cast<unsigned __int128>(reader.lineNonDigits[1]) << 64) | reader.lineNonDigits[0];
    // Element k of the line is its byte k - 2: the next character is byte linePos - 1.
    const int lastByte = lineEnd - 2;
    int start = reader.linePos - 1;
    int count = 0;
    for (;;) {
        float x = 0.0f, y = 0.0f;
        int next = 0;
        if (const int end = NumberPair(bytes, start, lastByte, lineNonDigits, x, y); end >= 0) {
            next = end + 1;
        } else {
            const int length = ShortFieldPair(line + start + 2, lineEnd - start - 1, x, y);
            if (length == 0) break;
            next = start + length + 1;
        }
        const std::uint8_t separator = bytes[next - 1];
        pairs[count++] = {x, y};
        start = next;
        if (separator != ',') {
            ended = separator;
            break;
        }
    }
    reader.linePos = static_cast<std::int16_t>(start + 1);
    return count;
}

// The commands' letters at from: the index of the command they are, or -1.
int CommandAt(const std::uint8_t* from, const PairCommandLetters& commands) {
    const int letters = from[0] + 256 * from[1];
    for (std::size_t k = 0; k < commands.size(); ++k) {
        if (commands[k] == letters) return static_cast<int>(k);
    }
    return -1;
}

struct WholePairLine {
    int length = -1;   // the line's characters, without its CR or LF; -1 when it is no such line
    int command = -1;
    int count = 0;
};

// The line that starts the block's bytes at from, when it lies whole there and is nothing but
// one of the commands with short pairs that NumberPair reads, the last one ended by the line's
// only ';', its last character: as a plot file's lines nearly all are. Its pairs go to pairs,
// which has room for maxShortPairsInLine. A line of 64 bytes or more is left to the other
// branches, and so is one of another command than wanted, when wanted is one (>= 0): it is
// given up before its pairs are read. Inlined, as its one caller runs it line after line.
[[gnu::always_inline]] inline WholePairLine PairLineInBlock(const std::uint8_t* from, std::ptrdiff_t available,
                                                            const PairCommandLetters& commands, int wanted,
                                                            ShortPair* pairs) {
    WholePairLine line;
#if defined(__SSE2__)
    // Bit k for byte k: its non-digits, every bit from the line break on set, and its ';'s.
    std::uint64_t nonDigits = 0;
    std::uint64_t semicolons = 0;
    int length = -1;
    for (int k = 0; k < 64 && available - k >= 16; k += 16) {
        const __m128i step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
        const int breaks = _mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(step, _mm_set1_epi8(static_cast<char>(carriageReturn))),
                         _mm_cmpeq_epi8(step, _mm_set1_epi8(static_cast<char>(lineFeed)))),
            _mm_cmpeq_epi8(step, _mm_set1_epi8(static_cast<char>(endOfFileMark)))));
        const std::uint64_t stepEnds = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(step, _mm_set1_epi8(';'))));
        const std::uint64_t stepNonDigits = NonDigits(step);
        if (breaks == 0) {
            // A ';' before the step's last byte is not the line's last character.
            if ((stepEnds & 0x7FFF) != 0) return line;
            nonDigits |= stepNonDigits << k;
            semicolons |= stepEnds << k;
            continue;
        }
        length = k + __builtin_ctz(static_cast<unsigned>(breaks));
        const std::uint64_t behind = ~std::uint64_t{0} << length;
        nonDigits = (nonDigits | (stepNonDigits << k)) | behind;
        semicolons = (semicolons | (stepEnds << k)) & ~behind;
        break;
    }
    // The fields' reading takes eight bytes from a field's start: they must lie in the block.
    if (length < 2 + 4 || available < length + 16 || from[length] == endOfFileMark ||
        semicolons != std::uint64_t{1} << (length - 1)) {
        return line;
    }
    const int command = CommandAt(from, commands);
    if (command < 0 || (wanted >= 0 && command != wanted)) return line;
    int count = 0;
    for (int start = 2;;) {
        float x = 0.0f, y = 0.0f;
        const int end = NumberPair(from, start, length - 1, nonDigits, x, y);
        if (end < 0) return line;
        pairs[count++] = {x, y};
        // The only ';' is the line's last character.
        if (end == length - 1) break;
        start = end + 1;
    }
    line.length = length;
    line.command = command;
    line.count = count;
#else
    (void)from, (void)available, (void)commands, (void)wanted, (void)pairs;
#endif
    return line;
}

// ReadPairCommand on a used-up line, for the lines that follow, as long as each lies whole in
// the channel's block as PairLineInBlock finds it, is the same command as the first one, and
// its pairs fit in room: they are read and used up at once, their pairs one list, and they do
// not go into the line buffer, where no request would look at them. Any other line is left
// unread, and when the first one is, the result's command is 0.
PairCommandRead PairCommandLines(PlotFileReader& reader, Devices& devices, const PairCommandLetters& commands,
                                 ShortPair* pairs, int room) {
    // A cut line is read by the plain branch, which ends the file at it.
    if (reader.endAtLongLine && devices.plotFile.cut.lines != 0) return {};
    PairCommandRead read;
    const std::span<const std::uint8_t> block = PlotFileBlock(devices.plotFile);
    const auto available = static_cast<std::ptrdiff_t>(block.size());
    std::ptrdiff_t taken = 0;
    int lines = 0;
    int length = 0;
    while (room - read.count >= maxShortPairsInLine) {
        const std::uint8_t* const from = block.data() + taken;
        const WholePairLine line = PairLineInBlock(from, available - taken, commands, read.command - 1, pairs + read.count);
        if (line.length < 0) break;
        // The line's CR or LF, and the LF of a CR LF, which lies in the block as well.
        taken += line.length + 1 + (from[line.length] == carriageReturn && from[line.length + 1] == lineFeed ? 1 : 0);
        read.command = line.command + 1;
        read.count += line.count;
        length = line.length;
        ++lines;
    }
    if (lines == 0) return {};
    TakePlotFileLines(devices.plotFile, static_cast<std::size_t>(taken));
    reader.lineEnd = static_cast<std::int16_t>(length + 1);
    reader.linePos = reader.lineEnd;
    reader.lineNumber += lines;
    read.ended = ';';
    return read;
}

struct WholePairsLine {
    int length = -1;   // the line's characters, without its CR or LF; -1 when it is no such line
    int count = 0;
    std::int16_t ended = 0;   // ';' when the last pair ended with one, else 0
};

// The line that starts the block's bytes at from, when it lies whole there and is nothing but
// short pairs that NumberPair reads, each but the last ended by a ',' and the last one by the
// line's last character: a line in the middle of a long list, read as ShortPairRun reads it
// from its start. Its pairs go to pairs, which has room for maxShortPairsInLine.
WholePairsLine PairsLineInBlock(const std::uint8_t* from, std::ptrdiff_t available, ShortPair* pairs) {
    WholePairsLine line;
#if defined(__SSE2__)
    // Bit k for byte k: its non-digits, and every bit from the line break on.
    unsigned __int128 nonDigits = 0;
    int length = -1;
    for (int k = 0; k < lineChars && available - k >= 16; k += 16) {
        const __m128i step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
        const int breaks = _mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(step, _mm_set1_epi8(static_cast<char>(carriageReturn))),
                         _mm_cmpeq_epi8(step, _mm_set1_epi8(static_cast<char>(lineFeed)))),
            _mm_cmpeq_epi8(step, _mm_set1_epi8(static_cast<char>(endOfFileMark)))));
        const unsigned __int128 stepNonDigits = static_cast<unsigned __int128>(NonDigits(step)) << k;
        if (breaks == 0) {
            nonDigits |= stepNonDigits;
            continue;
        }
        length = k + __builtin_ctz(static_cast<unsigned>(breaks));
        nonDigits |= stepNonDigits | (~static_cast<unsigned __int128>(0) << length);
        break;
    }
    // The fields' reading takes eight bytes from a field's start: they must lie in the block.
    if (length < 4 || available < length + 16 || from[length] == endOfFileMark) return line;
    int count = 0;
    // The pairs are read from 64 of the line's bits at a time, which the pairs before have left
    // as they are behind their own; a short pair takes at most 18 bytes, so one that starts in
    // the first 40 of them lies whole in them.
    int base = 0;
    std::uint64_t window = static_cast<std::uint64_t>(nonDigits) | (std::uint64_t{1} << 63);
    for (int start = 0;;) {
        if (start - base > 40) {
            base = start;
            window = static_cast<std::uint64_t>(nonDigits >> start) | (std::uint64_t{1} << 63);
        }
        float x = 0.0f, y = 0.0f;
        const int end = NumberPairFrom(from, start, base, length - 1, window, x, y);
        if (end < 0) return line;
        pairs[count++] = {x, y};
        const std::uint8_t separator = from[end];
        if (end == length - 1) {
            line.ended = separator == ',' ? 0 : separator;
            break;
        }
        if (separator != ',') return line;
        start = end + 1;
    }
    line.length = length;
    line.count = count;
#else
    (void)from, (void)available, (void)pairs;
#endif
    return line;
}

}  // namespace

void ReadPlotChars(PlotFileReader& reader, Devices& devices, CharBuffer& out,
                   const CharBuffer& stopSet, std::int16_t mode) {
    if (!ReadyLine(reader, devices)) {
        out[1] = -1;
        return;
    }
    ReadPlotCharsFromLine(reader, devices, out, stopSet, mode);
}

bool ReadyLine(PlotFileReader& reader, Devices& devices) {
    if (reader.lineEnd < 0) return false;
    return reader.linePos < reader.lineEnd || ReadNextLine(reader, devices);
}

bool ReadyFollowingLine(PlotFileReader& reader, Devices& devices) {
    if (reader.lineEnd < 0 || reader.linePos < reader.lineEnd) return false;
    const std::span<const std::uint8_t> block = PlotFileBlock(devices.plotFile);
    if (block.empty()) return false;
    const std::uint8_t first = block[0];
    if (first == ' ' || first == 0 || first == carriageReturn || first == lineFeed || first == endOfFileMark) return false;
    return ReadNextLine(reader, devices);
}

// The request walks the line in runs: every character up to the end of the line, the
// caller's limit or a stop is copied in one loop. When the line is used up and the request
// goes on, the next line is read before anything else, so that the end of the file drops the
// request.
void ReadPlotCharsFromLine(PlotFileReader& reader, Devices& devices, CharBuffer& out,
                           const CharBuffer& stopSet, std::int16_t mode) {
    // Stop characters are stopSet's elements 2 .. element 1 (none unless mode is -1). The
    // interpreter's sets hold one or two.
    const int lastStop = mode == -1 ? std::min<int>(stopSet.last(), static_cast<int>(stopSet.element.size()) - 1) : 1;
    const int stopCount = lastStop - 1;
    const std::int16_t stop1 = stopCount >= 1 ? stopSet[2] : 0;
    const std::int16_t stop2 = stopCount >= 2 ? stopSet[3] : 0;
    const auto inStopSet = [&stopSet, lastStop](std::int16_t code) {
        for (int k = 2; k <= lastStop; ++k) {
            if (stopSet[k] == code) return true;
        }
        return false;
    };
    const int limit = out.capacity + 1 < lineChars ? out.capacity + 1 : lineChars;
    // n at which a counted request ends; out of reach for the others, which end at a stop
    // or, after the next line check, at the limit.
    const int wanted = mode > 0 ? mode + 1 : lineChars + 1;
    int n = 1;
    while (n < limit) {
        // A freshly read empty line still hands out its element 2.
        const int inLine = std::max(reader.lineEnd - reader.linePos, 1);
        const int count = std::min({inLine, limit - n, wanted - n});
        const std::int16_t* from = NextCharInLine(reader);
        std::int16_t* to = &out.element[static_cast<std::size_t>(n) + 1];
        int copied = 0;
        if (stopCount <= 0) {
            copied = CopyRun(from, to, count, [](std::int16_t) { return false; });
        } else if (stopCount == 1) {
            copied = CopyRun(from, to, count, [stop1](std::int16_t c) { return c == stop1; });
        } else if (stopCount == 2) {
            copied = CopyRun(from, to, count, [stop1, stop2](std::int16_t c) { return c == stop1 || c == stop2; });
        } else {
            copied = CopyRun(from, to, count, inStopSet);
        }
        n += copied;
        reader.linePos = static_cast<std::int16_t>(reader.linePos + copied);
        if (copied < count || n >= wanted) break;   // a stop is next (it stays unread), or enough
        if (reader.linePos >= reader.lineEnd && !ReadNextLine(reader, devices)) {
            out[1] = -1;
            return;
        }
    }
    out[1] = static_cast<std::int16_t>(n);
}

void ResetPlotReader(PlotFileReader& reader) {
    reader.linePos = 81;
    reader.lineEnd = 81;
    reader.lineNumber = 0;
    reader.endedAtLongLine = false;
}

int ReadShortFieldInLine(PlotFileReader& reader, float& value) {
    const int length = ShortField(NextCharInLine(reader), CharsLeftInLine(reader), value);
    reader.linePos = static_cast<std::int16_t>(reader.linePos + length);
    return length;
}

int ReadShortPairRun(PlotFileReader& reader, ShortPair* pairs, std::int16_t& ended) {
    return ShortPairRun(reader, pairs, ended);
}

ShortPairsRead ReadFollowingShortPairs(PlotFileReader& reader, Devices& devices, ShortPair* pairs, int room) {
    if (reader.lineEnd < 0 || reader.linePos < reader.lineEnd) return {};
    ShortPairsRead read;
    // Lines taken whole from the block, up to the one that ends the list; a cut line is read by
    // the plain branch, which ends the file at it.
    if (!(reader.endAtLongLine && devices.plotFile.cut.lines != 0)) {
        const std::span<const std::uint8_t> block = PlotFileBlock(devices.plotFile);
        const auto available = static_cast<std::ptrdiff_t>(block.size());
        std::ptrdiff_t taken = 0;
        int lines = 0;
        int length = 0;
        while (read.ended == 0 && room - read.count >= maxShortPairsInLine) {
            const std::uint8_t* const from = block.data() + taken;
            const WholePairsLine line = PairsLineInBlock(from, available - taken, pairs + read.count);
            if (line.length < 0) break;
            taken += line.length + 1 + (from[line.length] == carriageReturn && from[line.length + 1] == lineFeed ? 1 : 0);
            read.count += line.count;
            read.ended = line.ended;
            length = line.length;
            ++lines;
        }
        if (lines > 0) {
            TakePlotFileLines(devices.plotFile, static_cast<std::size_t>(taken));
            reader.lineEnd = static_cast<std::int16_t>(length + 1);
            reader.linePos = reader.lineEnd;
            reader.lineNumber += lines;
            return read;
        }
    }
    if (!ReadyFollowingLine(reader, devices)) return {};
    read.count = ShortPairRun(reader, pairs, read.ended);
    return read;
}

PairCommandRead ReadPairCommand(PlotFileReader& reader, Devices& devices, const PairCommandLetters& commands,
                                ShortPair* pairs, int room) {
    if (reader.lineEnd < 0) return {};
    if (reader.linePos >= reader.lineEnd) {
        if (const PairCommandRead whole = PairCommandLines(reader, devices, commands, pairs, room); whole.command != 0) {
            return whole;
        }
        // The next line is read here only when it begins with a character of its own: an empty
        // line's one blank goes to the request that reads the line.
        if (!ReadyFollowingLine(reader, devices)) return {};
    }
    if (reader.lineEnd - reader.linePos < 2) return {};
    // Element k of the line is its byte k - 2; codes that are no bytes are none of the letters.
    const int command = CommandAt(&reader.lineBytes[static_cast<std::size_t>(reader.linePos) - 1], commands);
    if (command < 0) return {};
    reader.linePos = static_cast<std::int16_t>(reader.linePos + 2);
    PairCommandRead read;
    read.command = command + 1;
    read.count = ShortPairRun(reader, pairs, read.ended);
    return read;
}

int ReadShortField(const std::int16_t* chars, int left, float& value) { return ShortField(chars, left, value); }

int ReadShortPairChars(const std::int16_t* chars, int left, float& x, float& y) {
    if (left <= 0) return 0;
    // The sixteen characters as bytes, zeros behind them: room for a field's eight bytes from
    // any of them. Codes above 255 become 255 and negative ones 0: neither is a digit, a point
    // or a separator.
    std::array<std::uint8_t, 24> bytes{};
    unsigned __int128 nonDigits = ~static_cast<unsigned __int128>(0xFFFF);
    for (int i = 0; i < 16; ++i) {
        const auto byte = static_cast<std::uint8_t>(std::clamp<int>(chars[i], 0, 255));
        bytes[static_cast<std::size_t>(i)] = byte;
        if (!IsDigitByte(byte)) nonDigits |= static_cast<unsigned __int128>(1) << i;
    }
    if (const int end = NumberPair(bytes.data(), 0, std::min(left - 1, 15), nonDigits, x, y); end >= 0) return end;
    return ShortFieldPair(chars, left, x, y);
}

}  // namespace quilbar
