#pragma once
// The viewer's run: open the containers and index their entries, listen,
// say where, and serve until SIGINT or SIGTERM, which end it after the
// requests in flight.

#include "report.hpp"
#include "serve/options.hpp"

namespace serve {

app::CommandResult run_viewer(const ServeOptions& options);

}  // namespace serve
