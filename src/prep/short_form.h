#pragma once
// The short form of a plot file, the one QUILBAR's 1983 reader reads whole and as it is meant:
// lines of at most 80 characters, only the commands PA PU PD EN LB SI DI CP SL SR SC, each
// instruction whole on its line and ended by ';', numbers plain and as many as each command
// takes, labels as LB text ETX ';' with no control character in the text (DEL aside, which has
// a glyph), and nothing after EN. quilbar-prep writes this form; a file already in it needs no
// converting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilbar::prep {

enum class LineEnds : std::uint8_t {
    crLf,   // every line ends with CR LF, the last one too, as quilbar-prep writes them
    any,    // CR, LF or CR LF as QUILBAR reads them; the last line may go without, and one
            // Ctrl-Z may end the file, as DOS editors wrote it
};

// The first fault of text against the short form, as a short text naming the line ("line 3:
// ..."), or nothing when the text is in the form.
std::optional<std::string> ShortFormFault(std::string_view text, LineEnds lineEnds);

// The same check of a text read in pieces: each piece fed as it comes, then the end.
struct ShortFormCheck {
    LineEnds lineEnds = LineEnds::any;
    std::string line;              // the line so far, its first 81 characters
    std::size_t lineLength = 0;    // all of its characters
    std::size_t number = 0;        // lines checked
    bool ended = false;            // EN has come
    bool afterCr = false;          // a CR ended the last line: a LF may belong to it
    bool afterCtrlZ = false;       // a Ctrl-Z came, which only the end may follow
    std::optional<std::string> fault;
};

void FeedShortForm(ShortFormCheck& check, std::string_view bytes);

// The first fault of all the pieces, or nothing.
std::optional<std::string> FinishShortForm(ShortFormCheck& check);

// Whether every point of the PA, PU and PD instructions of text, which must be in the short
// form, lies on the plot area 10300 x 7650, as quilbar-prep's points all do.
bool PointsInsidePlotArea(std::string_view text);

}  // namespace quilbar::prep
