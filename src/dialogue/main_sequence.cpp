#include "dialogue/main_sequence.h"

#include <cstdio>

#include "interp/plot_space.h"
#include "printer/printer_dump.h"

namespace quilbar {
namespace {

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
        for (;;) {
            Show(Text::printerTypeTitle);
            Prompt(Text::printerTypeMenu);
            std::int16_t t = NumberInAnswer();
            if (t == 0) t = 1;
            state.ibmPrinter = false;
            if (t == 5) {
                t = 1;
                state.ibmPrinter = true;
            }
            if (t > 4 || t < 1) continue;
            state.printerAnswer = t;
            state.printerType = t == 4 ? std::int16_t{okidataPrinter} : t;
            break;
        }
        const bool okidata = state.printerType == okidataPrinter;
        state.imageWidth = okidata ? 480 : 432;
        state.imageHeight = okidata ? 322 : 357;
    }

    void AskPlotSize() {
        Prompt(Text::plotSize);
        state.plotSize = AnswerEmpty() ? std::int16_t{1} : NumberInAnswer();
        state.sizeCode = state.plotSize == 2 ? 4 : 8;
    }

    // Asks until a plot file opens. False when the program is to end, with exit status in status.
    bool AskPlotFile(int& status) {
        for (;;) {
            Prompt(Text::plotFile);
            if (answer.atEnd()) {
                status = 0;
                return false;
            }
            if (AnswerEmpty()) AppendText(FixedText(Text::defaultPlotFile), answer, 0);
            switch (OpenPlotFile(devices, answer)) {
                case PlotFileOpen::opened:
                    return true;
                case PlotFileOpen::notOpened:
                    status = 1;
                    return false;
                case PlotFileOpen::empty:
                    SetText(answer, Text::noFile);
                    WriteChars(devices, Channel::consoleOut, answer);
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

    // Lines cut at 80 characters lose their rest; say so rather than lose it silently.
    void ReportCutLines() {
        CutLines& cut = devices.plotFile.cut;
        if (cut.lines == 0) return;
        const char* name = devices.plotFile.source.name.c_str();
        std::fprintf(stderr,
                     "quilbar: %s: %lld line%s longer than 80 characters, %lld character%s not read; "
                     "prepare the file first: quilbar-prep %s NEW.PLT\n",
                     name, cut.lines, cut.lines == 1 ? "" : "s", cut.characters,
                     cut.characters == 1 ? "" : "s", name);
        cut = {};
    }

    void ProcessPlot() {
        Show(Text::processing);
        SetupImage(program.canvas.image, state.sizeCode, state.imageWidth, state.imageHeight);
        const PrinterScale& row = printerScales[static_cast<std::size_t>(state.printerAnswer - 1)];
        InterpretPlotFile(program.interpreter,
                          PlotIO{devices, program.reader, program.canvas},
                          state.imageWidth, state.imageHeight, row);
        ReportCutLines();
    }

    void PrintCopies() {
        if (state.ibmPrinter) state.printerType = ibmPrinter;
        std::int32_t copy = 1;
        do {
            Show(Text::dumping);
            DumpImage(devices, program.canvas.image, state.printerType);
            Flush(devices, Channel::printer);
            ++copy;
        } while (copy <= state.copies);
        if (state.ibmPrinter) state.printerType = epsonPrinter;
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
            ProcessPlot();
            PrintCopies();
            ClosePlotFile(devices);
            Prompt(Text::another);
            // An empty answer and the end of input both stop; only Y or y goes on.
            if (answer.last() < 2 || (answer[2] != 'Y' && answer[2] != 'y')) return 0;
        }
    }
};

}  // namespace

int RunMainSequence(Program& program) {
    Dialogue dialogue{program};
    const int status = dialogue.Run();
    // What was read before a failed read has been plotted; the run still did not succeed.
    return InputFailed(program.devices) ? 1 : status;
}

}  // namespace quilbar
