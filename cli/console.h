// What quendal-batch needs from the terminal it runs in: its two output streams, one
// answer read from the user, and whether Ctrl+C was pressed. Tests use their own console.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quendal::cli {

class Console {
  public:
    virtual ~Console() = default;

    // Standard output: the change lines of --verbose and --dry-run.
    virtual void WriteOut(std::string_view text) = 0;

    // Standard error: progress, the summary, questions and errors.
    virtual void WriteErr(std::string_view text) = 0;

    // True when standard error is a terminal (the progress line is shown only there).
    [[nodiscard]] virtual bool ErrIsTerminal() = 0;

    // True when standard output is a terminal (a diff then shows the bytes a terminal would
    // act on visibly instead of writing them).
    [[nodiscard]] virtual bool OutIsTerminal() { return false; }

    // True when standard input is a terminal that a question can be asked on.
    [[nodiscard]] virtual bool InIsTerminal() = 0;

    // One line typed by the user, without its end of line; nullopt at the end of the
    // input or when Ctrl+C interrupts the wait.
    [[nodiscard]] virtual std::optional<std::string> ReadAnswer() = 0;

    // True once Ctrl+C was pressed (any number of times), or the process was asked to
    // stop by SIGTERM or SIGHUP.
    [[nodiscard]] virtual bool StopSignalled() = 0;

    // The signal behind StopSignalled (SIGINT 2 unless told otherwise), or 0.
    [[nodiscard]] virtual int StopSignal() { return StopSignalled() ? 2 : 0; }

    // True once writing standard output failed (a closed pipe, a full disk).
    [[nodiscard]] virtual bool OutputFailed() = 0;
};

// The console of the process: stdin, stdout and stderr. Creating it makes Ctrl+C (SIGINT),
// SIGTERM and SIGHUP set a flag instead of ending the process, and a closed output pipe
// (SIGPIPE) a failed write instead of a sudden end: either way the run can finish the file
// it is working on. One per process.
class ProcessConsole final : public Console {
  public:
    ProcessConsole();
    ~ProcessConsole() override;
    ProcessConsole(const ProcessConsole&) = delete;
    ProcessConsole& operator=(const ProcessConsole&) = delete;

    void WriteOut(std::string_view text) override;
    void WriteErr(std::string_view text) override;
    bool ErrIsTerminal() override;
    bool OutIsTerminal() override;
    bool InIsTerminal() override;
    std::optional<std::string> ReadAnswer() override;
    bool StopSignalled() override;
    int StopSignal() override;
    bool OutputFailed() override;

    // Writes out what standard output still buffers; false when that failed.
    bool FlushOut();

  private:
    bool m_outputFailed = false;
};

}  // namespace quendal::cli
