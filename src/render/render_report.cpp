/*
 * Turns the interpreter's notices into lines of text, appended to a string that the caller prints.
 * Unknown bytes at successive offsets gather in an open run inside Report, which becomes one line
 * when a gap, another kind of notice, a finished page or the end of the stream closes it. Lines
 * are listed up to a limit and counted after it, except for notices about a stream cut short. The
 * caller keeps one Report for the whole stream and calls CloseReport last, as it adds the totals.
 */
#include "render/render_report.h"

#include <cstdio>

namespace quilbar::render {

namespace {

// Two digits a byte with spaces between: 0x1B and 0x4C give "1B 4C".
std::string Hex(const std::uint8_t* bytes, int count) {
    std::string text;
    char hex[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        if (i > 0) text += ' ';
        text += hex;
    }
    return text;
}

std::string At(std::uint64_t offset) { return "offset " + std::to_string(offset) + ": "; }

// One line for the notice, without the program's name.
std::string Describe(const Notice& n) {
    switch (n.kind) {
        case NoticeKind::none:
        // Empty text for these two: AddNotice returns before listing either, and CloseRun words
        // the unknown bytes.
        case NoticeKind::unknownByte: break;
        case NoticeKind::unknownCommand:
            return At(n.offset) + "command " + Hex(n.bytes.data(), 2) + " not understood, both bytes dropped";
        case NoticeKind::badDigit:
            // The command is in the first two bytes and the offending one in the third, hence the
            // step of 2.
            return At(n.offset) + "byte " + Hex(n.bytes.data() + 2, 1) + " is not a digit of the count of command " +
                   Hex(n.bytes.data(), 2) + ", the command is dropped";
        case NoticeKind::noPin:
            return At(n.offset) + "graphics byte " + Hex(n.bytes.data(), 1) +
                   " has bit 7 set, which drives no pin; the other bits print";
        case NoticeKind::beyondLine:
            return At(n.offset) + "graphics run past the end of the 8-inch line; what lies beyond is not printed";
        case NoticeKind::pastForm:
            return At(n.offset) + "page " + std::to_string(n.page) +
                   " runs past the end of the 11-inch form without a form feed; the paper goes on into page " +
                   std::to_string(n.page + 1);
        case NoticeKind::cutCommand:
            return At(n.offset) + "the stream ends inside command " + Hex(n.bytes.data(), n.byteCount);
        case NoticeKind::cutGraphics:
            return At(n.offset) + "the stream ends inside the graphics data of this command, " +
                   std::to_string(n.count) + (n.count == 1 ? " byte" : " bytes") + " short";
        case NoticeKind::cutGraphicsMode:
            return At(n.offset) + "the stream ends in graphics mode, without the end of graphics 03 02";
    }
    return {};
}

// Callers count what lies past the limit instead of listing it.
void List(Report& report, const std::string& line, std::string& out) {
    ++report.listed;
    out += "quilbar-render: ";
    out += line;
    out += '\n';
}

void CloseRun(Report& report, std::string& out) {
    // Lets callers close without asking whether a run is open.
    if (!report.runOpen) return;
    report.runOpen = false;
    // A whole run counts as one message here, however long; AddNotice has already counted its
    // bytes.
    if (report.listed >= Report::listLimit) {
        ++report.notListed;
        return;
    }
    // runBytes holds only the first bytes of a long run: 12 unknown bytes are told as "12 bytes",
    // eight of them in hex, then " ...".
    const int shown = report.runLength < Report::runBytesShown ? static_cast<int>(report.runLength) : Report::runBytesShown;
    std::string line = At(report.runStart);
    line += report.runLength == 1 ? "byte " : std::to_string(report.runLength) + " bytes ";
    line += Hex(report.runBytes.data(), shown);
    if (shown < report.runLength) line += " ...";
    line += " not understood";
    List(report, line, out);
}

}  // namespace

void AddNotice(Report& report, const Notice& notice, std::string& out) {
    if (notice.kind == NoticeKind::none) return;
    if (notice.kind == NoticeKind::unknownByte) {
        ++report.bytesNotUnderstood;
        // A run starting at 100 with length 3 goes on only if the next offset is 103.
        if (report.runOpen && report.runStart + static_cast<std::uint64_t>(report.runLength) == notice.offset) {
            // Past the shown bytes only the length grows, which keeps the index inside the array.
            if (report.runLength < Report::runBytesShown) report.runBytes[static_cast<std::size_t>(report.runLength)] = notice.bytes[0];
            ++report.runLength;
            return;
        }
        CloseRun(report, out);
        report.runOpen = true;
        report.runStart = notice.offset;
        report.runLength = 1;
        report.runBytes[0] = notice.bytes[0];
        return;
    }
    // The held run lies earlier in the stream, so its line must come first.
    CloseRun(report, out);
    // Adds the bytes dropped: two for an unknown command, three for a command with its bad digit.
    if (notice.kind == NoticeKind::unknownCommand) report.bytesNotUnderstood += 2;
    if (notice.kind == NoticeKind::badDigit) report.bytesNotUnderstood += 3;
    const bool atEnd = notice.kind == NoticeKind::cutCommand || notice.kind == NoticeKind::cutGraphics ||
                       notice.kind == NoticeKind::cutGraphicsMode;
    // Past the limit a notice is only counted, so random input costs no text per byte. The end
    // of the stream comes once and is always told.
    if (!atEnd && report.listed >= Report::listLimit) {
        ++report.notListed;
        return;
    }
    List(report, Describe(notice), out);
}

// Unknown bytes that follow start a new run, even at the next offset.
void TellHeldRun(Report& report, std::string& out) { CloseRun(report, out); }

void CloseReport(Report& report, std::string& out) {
    CloseRun(report, out);
    // The byte total covers listed and unlisted messages alike, and is told only when some were
    // left out.
    if (report.notListed > 0) {
        out += "quilbar-render: " + std::to_string(report.notListed) + " more " +
               (report.notListed == 1 ? "message" : "messages") + " not listed; " +
               std::to_string(report.bytesNotUnderstood) + " bytes not understood in all\n";
    }
}

}  // namespace quilbar::render
