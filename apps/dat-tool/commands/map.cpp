// map: the heights of every cell landblock of a container as one PNG of
// the whole world (dattool/dat/workflows/world_map.hpp).

#include <filesystem>
#include <optional>
#include <string>

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "commands/fetch.hpp"
#include "commands/job_options.hpp"
#include "dattool/dat/png.hpp"
#include "dattool/dat/workflows/world_map.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

// Renders a world map from one container and writes it as a PNG. Landblocks that fail are reported
// and left out, and they set a failing exit status, but the file is still written.
class Map final : public Command {
public:
    void declare(Arguments& arguments) override {
        arguments.path(path_, "CONTAINER", kPathHelp)
            .required_output(output_, "PNG file to write")
            .namespace_label(namespace_, "The namespace to draw, in an archive of several")
            .choice(style_, "--style", "STYLE",
                    "gray: a pixel's value is its height byte; relief: colours by height with hill shading, "
                    "for looking",
                    {"gray", "relief"}, "gray")
            .flag(crop_, "--crop", "Only the rectangle of the landblocks drawn, not the whole world");
        // --jobs and -q come after the map's own options; the default of 0 jobs means one per
        // core.
        job_.declare(arguments);
    }

    CommandResult run() override {
        auto container = open_named_container(path_);
        if (!container) return std::unexpected(container.error());
        dat::InputFiles inputs;
        // The container's identity is the one input given both to refuse_input and to
        // write_output.
        inputs.add(container->identity());
        // Refused before anything is read.
        if (auto refused = dat::refuse_input(output_, inputs); !refused) return std::unexpected(Failure(refused.error()));

        // The choice allows only gray or relief, with gray as the default, so any value other than
        // "relief" draws Gray.
        const dat::WorldMapOptions options{
            namespace_, style_ == "relief" ? dat::MapStyle::Relief : dat::MapStyle::Gray, crop_, job_.jobs()};
        ProgressLine progress = ProgressLine::on_terminal(job_.quiet());
        auto map = dat::render_world_map(*container, options, progress.callback());
        // The progress line is cleared whether or not rendering failed, so the error or the
        // left-out lines that follow are not written over it.
        progress.clear();
        if (!map) return std::unexpected(job_failure(map.error()));
        // A failed landblock is only reported here; the run goes on with the landblocks that were
        // drawn.
        for (const auto& failed : map->failed) {
            standard_error().print("left out landblock {}: {}\n", failed.entry, failed.what);
        }
        // Set before the PNG is encoded and written, so exit_status reports 1 even when a later
        // step fails.
        failures_ = !map->failed.empty();

        auto png = dat::encode_png(map->image);
        if (!png) return std::unexpected(Failure(png.error()));
        auto& report = report_output(output_);
        if (auto written = write_output(output_, *png, inputs); !written) return written;
        // The count is of the landblocks drawn, not of those tried; -q suppresses this line only,
        // not the left-out lines.
        if (!job_.quiet()) report.print("wrote map of {} landblocks to {}\n", map->drawn.size(), output_.string());
        return {};
    }

    // A map without the landblocks that failed is still written; the
    // status says it is incomplete.
    int exit_status() const override { return failures_ ? 1 : 0; }

private:
    std::filesystem::path path_;
    std::filesystem::path output_;
    std::optional<std::string> namespace_;
    std::string style_;
    bool crop_ = false;
    JobOptions job_;
    // Read by exit_status once run has returned.
    bool failures_ = false;
};

}  // namespace

extern const CommandInfo map_command =
    command<Map>("map", "Draw the heights of every landblock as one PNG map of the world");

}  // namespace app
