// dat-tool: read the command line, run one command, report.

#include <unistd.h>

#include <string>

#include "command_line.hpp"
#include "report.hpp"
#include "standard_output.hpp"

namespace {

void write_stderr(std::string_view text) {
    (void)app::write_all(STDERR_FILENO, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Flushes standard output; a failed write is the run's error if nothing
// else failed first. A successful run ends with `success_status`.
int finish(app::CommandResult result, int success_status = 0) {
    (void)app::standard_error().flush();  // report lines go before the error report
    auto flushed = app::standard_output().flush();
    if (result && !flushed) {
        result = std::unexpected(app::Failure(flushed.error()).with_context("could not write to standard output"));
    }
    if (!result) {
        write_stderr(app::render_report(result.error()));
        return 1;
    }
    return success_status;
}

}  // namespace

int main(int argc, char** argv) {
    auto command = app::parse_command_line(argc, argv);
    if (!command) {
        app::standard_output().write(command.error().out);
        write_stderr(command.error().err);
        const int status = finish({});
        return status != 0 ? status : command.error().status;
    }
    auto result = app::run_guarded([&] { return (*command)->run(); });
    return finish(std::move(result), (*command)->exit_status());
}
