/*
 * Runs the console dialogue and holds the plot steps that the command line shares with it:
 * choosing printer and size, drawing the open plot file into the canvas image, and dumping that
 * image to the printer. The choices are kept in the MainSequence record inside Program, where
 * drawing and printing read them, so they must be made first. A plot file must be open and its
 * reader reset before it is interpreted, and the image drawn before copies are printed. The
 * printer type is asked for once per run, the size, file and copies for each plot.
 */
#include "dialogue/main_sequence.h"

#include <cstdio>
#include <string>

#include "interp/plot_space.h"
#include "printer/printer_dump.h"

namespace quilbar {

bool ChoosePrinter(MainSequence& state, std::int16_t answer) {
    std::int16_t t = answer == 0 ? std::int16_t{1} : answer;
    state.ibmPrinter = false;
    // IBM is handled as Epson with a flag: answer 5 takes scale row 1 and the 432 by 357 image,
    // and PrintCopies puts the IBM type in for the dumping alone.
    if (t == 5) {
        t = 1;
        state.ibmPrinter = true;
    }
    if (t > 4 || t < 1) return false;
    state.printerAnswer = t;
    // Answer 4 prints as okidataPrinter but keeps 4 in printerAnswer, so it shares the 480 by 322
    // image while the scale table still gives it a row of its own.
    state.printerType = t == 4 ? std::int16_t{okidataPrinter} : t;
    const bool okidata = state.printerType == okidataPrinter;
    state.imageWidth = okidata ? 480 : 432;
    state.imageHeight = okidata ? 322 : 357;
    return true;
}

void ChoosePlotSize(MainSequence& state, std::int16_t plotSize) {
    state.plotSize = plotSize;
    state.sizeCode = plotSize == 2 ? 4 : 8;
}

void ReportCutLines(Devices& devices) {
    CutLines& cut = devices.plotFile.cut;
    if (cut.lines == 0) return;
    const char* name = devices.plotFile.source.name.c_str();
    std::fprintf(stderr,
                 "quilbar: %s: %lld line%s longer than 80 characters, %lld character%s not read; "
                 "prepare the file first: quilbar-prep %s NEW.PLT\n",
                 name, cut.lines, cut.lines == 1 ? "" : "s", cut.characters, cut.characters == 1 ? "" : "s", name);
}

void InterpretOpenPlot(Program& program, bool notices) {
    const MainSequence& state = program.dialogue;
    SetupImage(program.canvas.image, state.sizeCode, state.imageWidth, state.imageHeight);
    // printerAnswer is 1..4 and the table counts from 0, so answer 4 reads row 3. printerType
    // would not do here, as it no longer tells answer 4 from the other Okidata.
    const PrinterScale& row = printerScales[static_cast<std::size_t>(state.printerAnswer - 1)];
    InterpretPlotFile(program.interpreter, PlotIO{program.devices, program.reader, program.canvas}, state.imageWidth,
                      state.imageHeight, row);
    if (notices) ReportCutLines(program.devices);
    // Cleared even when notices are off, so that one plot's cut lines are not counted again in the
    // next plot's report.
    program.devices.plotFile.cut = {};
}

void PrintCopies(Program& program, bool dialogue) {
    MainSequence& state = program.dialogue;
    Devices& devices = program.devices;
    const PrintingMark printing(devices);
    // A stop asked for between copies, or after the last: the printer is reading text already.
    const auto stopHere = [&devices] {
        if (PrintStopAsked(devices)) throw PrintStopped{devices.printer.stop->signal};
    };
    if (state.ibmPrinter) state.printerType = ibmPrinter;
    // Wider than the 16-bit copies on purpose: with 32767 copies the counter must reach 32768 to
    // end the loop. As the test comes after the dump, a count of zero or less still prints once.
    std::int32_t copy = 1;
    do {
        stopHere();
        if (dialogue) {
            SetText(state.answer, Text::dumping);
            WriteLine(devices, Channel::consoleOut, state.answer);
        }
        DumpImage(devices, program.canvas.image, state.printerType);
        // In the dialogue, each copy printed is the printer file's at once.
        if (dialogue) {
            CommitPrinter(devices);
        } else {
            Flush(devices, Channel::printer);
        }
        ++copy;
    } while (copy <= state.copies);
    stopHere();
    if (state.ibmPrinter) state.printerType = epsonPrinter;
}

namespace {

// name quoted for a shell: in single quotes, a quote as '\'', control characters shown as '?'.
std::string ShellWord(const std::string& name) {
    std::string word = "'";
    for (const char c : name) {
        // Unsigned, because where char is signed a byte such as 0xE9 would be negative, fall below
        // 0x20 and be shown as '?'.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\'') {
            // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes
            // 'it'\''s'.
            word += "'\\''";
        } else {
            word += byte < 0x20 || byte == 0x7F ? '?' : c;
        }
    }
    return word + "'";
}

// After the I/O error report for a refused name: the rule it broke, and the command line that
// plots a file of any name, with this run's answers.
void SuggestCommandLine(const Program& program) {
    const PlotFileInput& plot = program.devices.plotFile;
    // An open that failed without breaking a name rule leaves no refusal text, and then there is
    // nothing to suggest.
    if (plot.refusal.empty()) return;
    const MainSequence& state = program.dialogue;
    std::string command = "quilbar";
    const std::string& printer = program.devices.printer.name;
    if (printer != "quilbar.prn") command += " --printer " + ShellWord(printer);
    // No copies option is added: AskCopies comes after AskPlotFile, so the count for this plot is
    // not known yet.
    command += " --type " + std::string(printerTypeNames[static_cast<std::size_t>(PrinterTypeAnswer(state) - 1)]);
    command += state.plotSize == 2 ? " --size full" : " --size quarter";
    command += " " + ShellWord(plot.refusedName);
    std::fprintf(stderr, "quilbar: %s: %s; the command line plots a file of any name: %s\n",
                 ShellWord(plot.refusedName).c_str(), plot.refusal.c_str(), command.c_str());
}

// One buffer, answer, carries both the texts shown and the replies read, so a reply must be used
// before the next Show or Prompt overwrites it. program has to stay the first member, since the
// initializers of the other references read it.
struct Dialogue {
    Program& program;
    MainSequence& state = program.dialogue;
    Devices& devices = program.devices;
    CharBuffer& answer = program.dialogue.answer;

    void Show(Text t) {
        SetText(answer, t);
        WriteLine(devices, Channel::consoleOut, answer);
    }

    void Prompt(Text t) {
        SetText(answer, t);
        WriteChars(devices, Channel::consoleOut, answer);
        ReadLine(devices, Channel::consoleIn, answer, 40);
    }

    bool AnswerEmpty() const { return answer.last() == 1; }

    std::int16_t NumberInAnswer() const {
        std::int16_t pos = 0;
        return ParseInteger(answer, pos);
    }

    void AskPrinterType() {
        do {
            Show(Text::printerTypeTitle);
            Prompt(Text::printerTypeMenu);
        } while (!ChoosePrinter(state, NumberInAnswer()));
    }

    void AskPlotSize() {
        Prompt(Text::plotSize);
        ChoosePlotSize(state, AnswerEmpty() ? std::int16_t{1} : NumberInAnswer());
    }

    // Asks until a plot file opens. False when the program is to end, with exit status in status.
    bool AskPlotFile(int& status) {
        for (;;) {
            Prompt(Text::plotFile);
            // The end of input here is a normal end of the run, with status 0, not a failed open.
            if (answer.atEnd()) {
                status = 0;
                return false;
            }
            if (AnswerEmpty()) AppendText(FixedText(Text::defaultPlotFile), answer, 0);
            switch (OpenPlotFile(devices, answer)) {
                case PlotFileOpen::opened:
                    return true;
                case PlotFileOpen::notOpened:
                    SuggestCommandLine(program);
                    status = 1;
                    return false;
                // A file with nothing to plot does not end the run: the loop asks for another
                // name.
                case PlotFileOpen::empty:
                    SetText(answer, Text::noFile);
                    WriteChars(devices, Channel::consoleOut, answer);
                    // Emptied so that the WriteLine below does not write the message a second
                    // time.
                    answer.clear();
                    WriteLine(devices, Channel::consoleOut, answer);
                    break;
            }
        }
    }

    void AskCopies() {
        Prompt(Text::copies);
        state.copies = AnswerEmpty() ? std::int16_t{1} : NumberInAnswer();
    }

    int Run() {
        Show(Text::banner);
        AskPrinterType();
        for (;;) {
            AskPlotSize();
            int status = 0;
            if (!AskPlotFile(status)) return status;
            ResetPlotReader(program.reader);
            AskCopies();
            Show(Text::processing);
            InterpretOpenPlot(program, true);
            PrintCopies(program, true);
            ClosePlotFile(devices);
            // The first character typed is at position 2, as last() is 1 for an empty reply; the
            // length is therefore tested before answer[2] is read.
            Prompt(Text::another);
            // An empty answer and the end of input both stop; only Y or y goes on.
            if (answer.last() < 2 || (answer[2] != 'Y' && answer[2] != 'y')) return 0;
        }
    }
};

}  // namespace

int RunMainSequence(Program& program) {
    // Dialogue holds references only, so the choices and counts stay in program after it is gone.
    Dialogue dialogue{program};
    const int status = dialogue.Run();
    // What was read before a failed read has been plotted; the run still did not succeed.
    return InputFailed(program.devices) ? 1 : status;
}

}  // namespace quilbar
