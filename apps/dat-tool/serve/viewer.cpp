/*
 * Runs the viewer. It parses the bind address, opens and indexes each container, and builds the
 * read-only `Site`. It then blocks SIGINT and SIGTERM, binds, prints the URL and serves on a
 * listener thread. The main thread waits for a stop signal or for the listener to end, then stops
 * the server and joins the thread. A listener that ends without a signal and reports failure makes
 * the run fail.
 */
#include "serve/viewer.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "commands/input_container.hpp"
#include "serve/http_server.hpp"
#include "standard_output.hpp"

namespace serve {
namespace {

using app::Failure;

// Stops at the first container that fails to open and returns its failure, so no `Site` is built
// from a partial list.
std::expected<std::vector<ServedContainer>, Failure> open_containers(const ServeOptions& options) {
    std::vector<ServedContainer> served;
    for (const auto& path : options.containers) {
        auto container = app::open_input(path);
        if (!container) return std::unexpected(container.error());
        auto index = EntryIndex::build(*container);
        served.push_back({path, std::move(*container), std::move(index)});
    }
    return served;
}

// The address as a URL writes it: an IPv6 address in brackets.
std::string url_host(const std::string& address, const IpAddress& parsed) {
    return parsed.v6 ? "[" + address + "]" : address;
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Until SIGINT or SIGTERM (true), or until `ended` is set (false). The
// signals are blocked in every thread and taken here, so no handler runs
// inside the server's code.
bool wait_for_stop_signal(const sigset_t& signals, const std::atomic<bool>& ended) {
    // 100,000,000 ns, so the loop notices `ended` within about 0.1 s of the listener returning.
    const timespec interval{0, 100'000'000};
    while (!ended) {
        // A timeout or an interruption returns -1 and the loop tries again; a taken signal returns
        // its number.
        if (::sigtimedwait(&signals, nullptr, &interval) >= 0) return true;
    }
    return false;
}

}  // namespace

app::CommandResult run_viewer(const ServeOptions& options) {
    const auto bound = IpAddress::parse(options.bind);
    if (!bound) return std::unexpected(Failure::message("--bind: '" + options.bind + "' is no IPv4 or IPv6 address"));
    auto containers = open_containers(options);
    if (!containers) return std::unexpected(containers.error());
    const Site site(std::move(*containers));

    // Before the first thread starts, so that every thread inherits it.
    const sigset_t signals = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    HttpServer server(site, HostCheck(*bound), options.jobs);
    // A failure here returns before any thread starts, leaving the signals blocked in this thread.
    const auto port = server.bind(options.bind, options.port);
    if (!port) return std::unexpected(port.error());
    if (!bound->is_loopback()) {
        app::standard_error().print(
            "warning: the viewer is reachable from the network: {} is not a loopback address\n", options.bind);
        (void)app::standard_error().flush();
    }
    app::standard_output().print("listening on http://{}:{}/\n", url_host(options.bind, *bound), *port);
    // A listening line that cannot be written ends the run before serving starts.
    if (auto flushed = app::standard_output().flush(); !flushed) {
        return std::unexpected(Failure(flushed.error()).with_context("could not write to standard output"));
    }

    std::atomic<bool> ended = false;
    bool listened = false;
    std::thread listener([&] {
        listened = server.listen();
        // Set only after `listen` returns, which frees the waiting loop when serving ends by
        // itself.
        ended = true;
    });
    const bool signalled = wait_for_stop_signal(signals, ended);
    // Called on both ways out, so `join` waits only for the listener to finish.
    server.stop();
    listener.join();
    // A signal always counts as a clean stop, whatever `listen` returned.
    if (!signalled && !listened) {
        return std::unexpected(Failure::message("the viewer stopped: it could no longer accept connections"));
    }
    return {};
}

}  // namespace serve
