// quendal-batch: the batch run of Quendal from a command line.
#include <exception>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/console.h"
#include "cli/options.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
    quendal::platform::AllowMostOpenFiles();  // a run holds folders open ahead of its turn
    quendal::cli::ProcessConsole console;
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        const int code = quendal::cli::BatchMain(args, console);
        if (!console.FlushOut() && code == quendal::cli::kExitDone) {
            console.WriteErr(std::string(quendal::cli::kProgramName) +
                             ": cannot write to standard output\n");
            return quendal::cli::kExitError;
        }
        return code;
    } catch (const std::exception& error) {
        console.WriteErr(std::string(quendal::cli::kProgramName) + ": " + error.what() + "\n");
        return quendal::cli::kExitError;
    }
}
