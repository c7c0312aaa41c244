// dat-tool-serve: the web viewer, started by `dat-tool serve` (which reads
// the command line and hands its options over, serve/options.hpp).

#include <unistd.h>

#include <string_view>
#include <vector>

#include "report.hpp"
#include "serve/viewer.hpp"
#include "standard_output.hpp"

namespace {

void write_stderr(std::string_view text) {
    (void)app::write_all(STDERR_FILENO, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv, argv + argc);
    const auto options = serve::parse_viewer_arguments(args);
    if (!options) {
        write_stderr("dat-tool-serve is started by dat-tool: see `dat-tool help serve`\n");
        return 2;
    }
    // As dat-tool's commands end: memory that runs out before the server
    // answers requests ends the run with the usual report.
    const auto result = app::run_guarded([&] { return serve::run_viewer(*options); });
    (void)app::standard_error().flush();
    (void)app::standard_output().flush();
    if (!result) {
        write_stderr(app::render_report(result.error()));
        return 1;
    }
    return 0;
}
