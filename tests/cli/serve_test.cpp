// serve end to end: the real program listening on a free port, talked to
// over HTTP. Its documents and bytes are held against what the other
// commands print and write for the same request; its refusals against the
// statuses and reports the command line gives.

#include <signal.h>

#include <atomic>
#include <barrier>
#include <cctype>
#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "cli_fixture.hpp"
#include "support/archive_builder.hpp"
#include "support/world_builder.hpp"
#include "support/text_lines.hpp"
#include "support/temp_dir.hpp"
#include "viewer_process.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using cli_test::ViewerProcess;
using support::HttpHeaders;
using support::HttpResponse;

// Runs the viewer (the serve command) as a child process over the fixture's directory and checks
// each HTTP route against what the matching command prints or writes for the same arguments. SetUp
// copies the sample containers and builds a four-namespace-record ZRA archive. cli and cli_error
// run a command that must exit 0 or 1 and hand back its stdout or stderr. error_document reshapes
// a stderr report into the JSON error body the server is expected to send. Each test starts its
// own ViewerProcess, so no server state carries from one test to the next.
const fs::path kSamples = fs::path(DAT_TOOL_SOURCE_DIR) / "samples";

// Copies the bytes into a std::string, zero bytes included, so a binary response body can be
// compared with a file read from disk.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

using support::lines_of;

// The report the command line prints, as the API's error document.
Json error_document(const std::string& report) {
    // Starts with an empty causes array, so a report with no "Caused by:" section still gives the
    // shape the server sends, for example {"error":"--bind: ...","causes":[]}.
    Json document = {{"error", ""}, {"causes", Json::array()}};
    // For a one-line report such as "Error: --bind: 'localhost' is no IPv4 or IPv6 address\n", at
    // is the index of that closing newline.
    std::size_t at = report.find('\n');
    document["error"] = report.substr(7, at - 7);  // after "Error: "
    // The heading is searched with the newline before it, so "Caused by:" inside the message text
    // itself is not mistaken for the section.
    const std::size_t caused = report.find("\nCaused by:\n");
    if (caused == std::string::npos) return document;
    // Starts 12 characters past the match, the length of "\nCaused by:\n". Each pass takes one
    // line from at to its newline, then moves at past it. A report ending in '\n' stops once at
    // reaches its size.
    for (at = caused + 12; at < report.size();) {
        const std::size_t end = report.find('\n', at);
        std::string line = report.substr(at, end - at);
        // Drops the four-space indent the report puts before every cause.
        line.erase(0, line.find_first_not_of(' '));
        // Only a line that starts with a digit loses its prefix, and only up to the first ": ".
        // "0: Failed to open file at missing.dat: No such file..." becomes "Failed to open file at
        // missing.dat: No such file...". A single unnumbered cause such as "Address already in use
        // (os error 98)" is kept whole.
        if (line.find(": ") != std::string::npos && std::isdigit(static_cast<unsigned char>(line[0]))) {
            line = line.substr(line.find(": ") + 2);  // numbered causes
        }
        document["causes"].push_back(line);
        at = end + 1;
    }
    return document;
}

// The samples, and an archive of three namespaces with one damaged entry
// (a compressed entry whose stored bytes are no zstd frame).
class ServeTest : public cli_test::ToolFixture {
protected:
    // Runs before every test, so each test gets fresh copies in its own directory and the archive
    // below under the name several.zra.
    void SetUp() override {
        for (const char* name : {"portal.dat", "cell.dat", "portal.zra"}) fs::copy_file(kSamples / name, dir / name);
        support::ArchiveBuilder archive;
        // The last entry goes in through add_entry rather than add_compressed. Its 64 stored
        // patterned bytes are flagged compressed while size claims 100, so its index record is
        // whole but its content cannot be read. Later tests expect 422 for its raw, native and
        // weenie routes but 200 for its description. The six entries give several.zra the
        // file_count of 6 checked in the listing test.
        archive.add("eor/portal", 0x06000001, support::patterned_bytes(300, 1), 0x06)
            .add_compressed("eor/portal", 0x0A000001, support::patterned_bytes(900, 2), 0x0A)
            .add("eor/cell", 0xA9B4FFFF, support::patterned_bytes(252, 3), 0xFE)
            .add("x/extra", 0x0600ABCD, support::patterned_bytes(40, 4), 0x06)
            .add("x/extra", 0x12345678, support::patterned_bytes(20, 5), 0x0E)
            .add_entry({.ns = "eor/portal", .file_id = 0x01000002, .type_id = 0x01,
                        .stored = support::patterned_bytes(64, 6), .size = 100, .flags = dat::kZraFlagCompressed});
        // Container index 3 in the order below.
        support::write_bytes(dir / "several.zra", archive.build().bytes);
    }

    // The containers in the order the viewer numbers them.
    const std::vector<std::string> containers = {"portal.dat", "cell.dat", "portal.zra", "several.zra"};

    // Runs a command that must exit 0. A failure is reported with the command joined by spaces and
    // its stderr, but stdout is still returned, so the calling test goes on and reports every
    // later mismatch too.
    std::string cli(const std::vector<std::string>& args) const {
        const auto result = run(args);
        EXPECT_EQ(result.status, 0) << fmt::format("{}", fmt::join(args, " ")) << "\n" << result.err;
        return result.out;
    }
    // Runs a command that must exit 1 and returns its stderr, the report that error_document turns
    // into the expected error body.
    std::string cli_error(const std::vector<std::string>& args) const {
        const auto result = run(args);
        EXPECT_EQ(result.status, 1) << fmt::format("{}", fmt::join(args, " "));
        return result.err;
    }
};

// A fresh viewer for each signal. The first request shows it is serving before the signal is sent.
TEST_F(ServeTest, SaysWhereItListensAndEndsOnASignalWithStatusZero) {
    for (const int signal : {SIGTERM, SIGINT}) {
        ViewerProcess viewer(containers, dir.path());
        EXPECT_EQ(viewer.get("/api/containers").status, 200);
        // stop sends the given signal and returns the child's exit status, which must be 0 for
        // both SIGTERM and SIGINT.
        EXPECT_EQ(viewer.stop(signal), 0) << signal;
        // The whole stdout is the one line naming the port that was chosen; nothing else may be
        // printed, even at shutdown.
        EXPECT_EQ(viewer.out(), fmt::format("listening on http://127.0.0.1:{}/\n", viewer.port()));
        EXPECT_EQ(viewer.err(), "");
    }
}

// The first viewer keeps its port open for the whole test, so asking for that port again must fail
// to listen.
TEST_F(ServeTest, FailuresBeforeListeningAreReportedWithStatusOne) {
    ViewerProcess first({"portal.dat"}, dir.path());
    const std::string taken = std::to_string(first.port());
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Three failures that happen before listening: a container that cannot be opened, a --bind
    // value that is a host name rather than an address, and a port already in use. Each report
    // must match the stderr text exactly, causes included.
    const std::vector<Case> cases = {
        {{"portal.dat", "missing.dat"},
         "Error: could not open \"missing.dat\"\n\nCaused by:\n"
         "    0: Failed to open file at missing.dat: No such file or directory (os error 2)\n"
         "    1: No such file or directory (os error 2)\n"},
        {{"--bind", "localhost", "portal.dat"}, "Error: --bind: 'localhost' is no IPv4 or IPv6 address\n"},
        {{"--port", taken, "portal.dat"},
         "Error: could not listen on 127.0.0.1 port " + taken + "\n\nCaused by:\n    Address already in use (os error 98)\n"},
    };
    // The args of each case follow "serve". The first of them names the case in a failure message.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"serve"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = run(args);
        EXPECT_EQ(result.status, 1) << c.args.front();
        // Empty stdout shows that the "listening on" line is printed only after the port is bound.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(ServeTest, ContainersAreListedInTheOrderGiven) {
    ViewerProcess viewer(containers, dir.path());
    const auto response = viewer.get("/api/containers");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    Json expected = Json::array();
    // Kind and file count for each container in command-line order. several.zra reports 6, one for
    // each entry SetUp added.
    const std::vector<std::pair<std::string, int>> kinds = {{"DAT", 17}, {"DAT", 7}, {"ZRA", 17}, {"ZRA", 6}};
    for (std::size_t i = 0; i < containers.size(); ++i) {
        // index is the position on the command line, and path is the argument as given, not a
        // resolved path.
        expected.push_back({{"index", i}, {"path", containers[i]}, {"kind", kinds[i].first}, {"file_count", kinds[i].second}});
    }
    EXPECT_EQ(Json::parse(response.body), expected);
}

// Each route answers with the very bytes its command prints with --json.
TEST_F(ServeTest, DocumentsAreWhatTheCommandsPrint) {
    // Query parameters map onto options: decoded_sizes=true becomes --decoded-sizes, a repeated
    // schools becomes a repeated --schools, %2F decodes to "/" and %2B to "+". Ids may be written
    // as 0x-prefixed hex, bare hex ("0E00000E"), lowercase hex or decimal. 100663297 is
    // 0x06000001, since 6 × 16^6 + 1 = 100663297, so both forms must give the same document.
    ViewerProcess viewer(containers, dir.path());
    struct Case {
        std::string target;
        std::vector<std::string> command;
    };
    const std::vector<Case> cases = {
        {"/api/containers/0/meta", {"meta", "--json", "portal.dat"}},
        {"/api/containers/2/meta", {"meta", "--json", "portal.zra"}},
        {"/api/containers/3/meta", {"meta", "--json", "several.zra"}},
        {"/api/containers/0/entries/0x06000001", {"info", "--json", "portal.dat", "0x06000001"}},
        {"/api/containers/0/entries/100663297", {"info", "--json", "portal.dat", "100663297"}},
        {"/api/containers/0/entries/0E00000E?decoded_sizes=true",
         {"info", "--json", "--decoded-sizes", "portal.dat", "0E00000E"}},
        {"/api/containers/0/entries/0E00000E", {"info", "--json", "portal.dat", "0E00000E"}},
        {"/api/containers/3/entries/0x0600abcd?namespace=x%2Fextra",
         {"info", "--json", "several.zra", "0x0600abcd", "--namespace", "x/extra"}},
        {"/api/containers/2/entries/0x0A000001", {"info", "--json", "portal.zra", "0x0A000001"}},
        {"/api/containers/0/weenies/0x0E000101", {"weenie", "--json", "portal.dat", "0x0E000101"}},
        {"/api/containers/0/weenies/0x0E000003", {"weenie", "--json", "portal.dat", "0x0E000003"}},
        {"/api/containers/2/weenie-find/500", {"weenie-find", "--json", "portal.zra", "500"}},
        {"/api/containers/0/weenie-find/0x3E8", {"weenie-find", "--json", "portal.dat", "0x3E8"}},
        {"/api/containers/1/landblocks/0xA9B4FFFF", {"landblock", "--json", "cell.dat", "0xA9B4FFFF"}},
        {"/api/containers/1/landblocks/0xA9B40000", {"landblock", "--json", "cell.dat", "0xA9B40000"}},
        {"/api/containers/1/landblocks/0x0101FFFF", {"landblock", "--json", "cell.dat", "0x0101FFFF"}},
        {"/api/containers/0/spells", {"spell-export", "portal.dat"}},
        {"/api/containers/2/spells?schools=war,life&fields=name,power",
         {"spell-export", "portal.zra", "--schools", "war,life", "--fields", "name,power"}},
        {"/api/containers/0/spells?preset=minimal&categories=2,%2B3",
         {"spell-export", "portal.dat", "--preset", "minimal", "--categories", "2,+3"}},
        {"/api/containers/0/spells?schools=war&schools=item&namespace=eor%2Fportal",
         {"spell-export", "portal.dat", "--schools", "war", "--schools", "item", "--namespace", "eor/portal"}},
    };
    for (const auto& c : cases) {
        const auto response = viewer.get(c.target);
        EXPECT_EQ(response.status, 200) << c.target << "\n" << response.body;
        EXPECT_EQ(response.header("Content-Type"), "application/json") << c.target;
        // The body is compared byte for byte with stdout, so key order, spacing and the trailing
        // newline must match as well. The spells routes compare with spell-export, which is run
        // without --json.
        EXPECT_EQ(response.body, cli(c.command)) << c.target;
    }
}

// A page is list's JSON lines of the entries that match, from the offset
// on; the test filters those lines itself.
TEST_F(ServeTest, EntryPagesAreListLinesAfterTheFilters) {
    ViewerProcess viewer(containers, dir.path());
    // Upper-cases ASCII letters; the cast keeps toupper away from negative char values.
    const auto upper = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    // Without offset or limit in the query, the expected page uses offset 0 and limit 100.
    struct Case {
        int container;
        std::string query;
        std::function<bool(const Json&)> matches;
        std::size_t offset = 0;
        std::size_t limit = 100;
    };
    const auto all = [](const Json&) { return true; };
    // A line with no "namespace" key counts as namespace "", so it never matches a named
    // namespace.
    const auto in = [](const std::string& ns) { return [ns](const Json& e) { return e.value("namespace", "") == ns; }; };
    // Compares the numeric "type" field, so type=6, type=0x0E and type=254 are all checked against
    // numbers, not against text.
    const auto type = [](unsigned code) { return [code](const Json& e) { return e.at("type") == code; }; };
    // q matches without regard to case, against either the id written as eight upper-case hex
    // digits or the type_label. For example id 0x0E00000E is written "0E00000E", which contains
    // "E00" for q=e00.
    const auto text = [&](const std::string& q) {
        return [&upper, q](const Json& e) {
            const std::string id = fmt::format("{:08X}", e.at("id").get<std::uint32_t>());
            return id.find(upper(q)) != std::string::npos ||
                   upper(e.at("type_label").get<std::string>()).find(upper(q)) != std::string::npos;
        };
    };
    // limit=0 expects an empty page while total still counts every match. offset=40 lies past
    // portal.dat's 17 entries, so its page is empty. namespace=not/held matches nothing, giving
    // total 0. type=254 is 0xFE given in decimal.
    const std::vector<Case> cases = {
        {0, "", all},
        {0, "offset=3&limit=4", all, 3, 4},
        {0, "limit=0", all, 0, 0},
        {0, "offset=40", all, 40},
        {0, "type=6", type(6)},
        {2, "type=0x0E&offset=1&limit=2", type(0x0E), 1, 2},
        {0, "q=texture", text("texture")},
        {0, "q=e00", text("e00")},
        {3, "q=abcd", text("abcd")},
        {3, "namespace=x%2Fextra", in("x/extra")},
        {3, "namespace=eor%2Fportal&q=0a", [&](const Json& e) { return in("eor/portal")(e) && text("0a")(e); }},
        {3, "namespace=not%2Fheld", [](const Json&) { return false; }},
        {1, "type=254&q=ffff", [&](const Json& e) { return type(0xFE)(e) && text("ffff")(e); }},
    };
    for (const auto& c : cases) {
        std::vector<std::string> matching;
        // The expected page is built from list --json's own lines, skipping blank ones, so the
        // server must produce exactly the text list prints for each entry.
        for (const auto& line : lines_of(cli({"list", "--json", containers[c.container]}))) {
            if (!line.empty() && c.matches(Json::parse(line))) matching.push_back(line);
        }
        std::vector<std::string> page;
        // total is the number of matches before paging. The page takes at most limit of them,
        // starting at offset.
        for (std::size_t i = c.offset; i < matching.size() && page.size() < c.limit; ++i) page.push_back(matching[i]);
        // The "?" is added only when there is a query, so the first case asks for the bare route.
        const std::string target = fmt::format("/api/containers/{}/entries{}{}", c.container, c.query.empty() ? "" : "?", c.query);
        const auto response = viewer.get(target);
        EXPECT_EQ(response.status, 200) << target;
        // The whole body is fixed: total, offset and then the entry lines joined with commas
        // exactly as list printed them, followed by a newline. limit is not echoed.
        EXPECT_EQ(response.body, fmt::format(R"({{"total":{},"offset":{},"entries":[{}]}})"
                                             "\n",
                                             matching.size(), c.offset, fmt::join(page, ",")))
            << target;
    }
}

// A walk that stops at a damaged index record: the page lists what list
// prints before it fails, and says where and why the listing stops.
TEST_F(ServeTest, ADamagedIndexListsTheEntriesBeforeTheDamage) {
    // The first namespace record spans three entries, but the third was added under a different
    // namespace name. The b/two record covers the fourth. list stops at that third entry after
    // printing two lines.
    support::ArchiveBuilder archive;
    archive.add("a/one", 0x06000001, {1}, 0x06)
        .add("a/one", 0x0A000001, {2}, 0x0A)
        .add("a/one\xff", 0x01000000, {3}, 0x01)
        .add("b/two", 0x01000001, {4}, 0x01)
        .namespace_records({support::span("a/one", 0, 3), support::span("b/two", 3, 1)});
    support::write_bytes(dir / "damaged.zra", archive.build().bytes);
    // list exits 1, yet its stdout still holds the lines printed before the failure, which become
    // the expected page.
    const auto list = run({"list", "--json", "damaged.zra"});
    ASSERT_EQ(list.status, 1);
    const auto lines = lines_of(list.out);
    ViewerProcess viewer({"damaged.zra"}, dir.path());
    const auto response = viewer.get("/api/containers/0/entries");
    EXPECT_EQ(response.status, 200);
    // total counts only the two entries listed before the stop, not the four the archive holds.
    Json expected = {{"total", 2}, {"offset", 0}, {"entries", {Json::parse(lines[0]), Json::parse(lines[1])}}};
    const Json report = error_document(list.err);
    // "incomplete" gives the count listed before the stop and list's own report, split into error
    // and causes.
    expected["incomplete"] = {{"after", 2}, {"error", report["error"]}, {"causes", report["causes"]}};
    EXPECT_EQ(Json::parse(response.body), expected);
    // The entries after the damage are still found by their id.
    EXPECT_EQ(viewer.get("/api/containers/0/entries/0x01000001?namespace=b%2Ftwo").status, 200);
}

// Raw bytes are export's file, native bytes extract's, named alike.
TEST_F(ServeTest, RawAndNativeBytesAreWhatExportAndExtractWrite) {
    ViewerProcess viewer(containers, dir.path());
    struct Case {
        int container;
        std::string id;
        std::string ns;
        std::string export_name;
        std::string native_type;  // empty: extract writes no JPEG or WAVE
    };
    const std::vector<Case> cases = {
        {0, "0x06000001", "", "06000001.bin", "image/jpeg"},
        {0, "0x0A000001", "", "0A000001.bin", "audio/wav"},
        {0, "0x0E00000E", "", "0E00000E.bin", ""},  // stored LRS-compressed
        {0, "0x06000002", "", "06000002.bin", ""},  // a texture of another format
        {2, "0x06000001", "", "eor_portal_06000001.bin", "image/jpeg"},
        {2, "0x0A000001", "", "eor_portal_0A000001.bin", "audio/wav"},
        {3, "0x0600ABCD", "x/extra", "x_extra_0600ABCD.bin", ""},  // too short for a texture
    };
    for (const auto& c : cases) {
        // The command-line arguments shared by export and extract. --namespace is added only when
        // the case names one.
        std::vector<std::string> where = {containers[c.container], c.id};
        if (!c.ns.empty()) where.insert(where.end(), {"--namespace", c.ns});
        // The namespace goes into the query unencoded, so "x/extra" is sent with a literal slash.
        const std::string query = c.ns.empty() ? "" : "?namespace=" + c.ns;
        const std::string entry = fmt::format("/api/containers/{}/entries/{}", c.container, c.id);

        // export writes into the fixture's directory under export_name, which the raw response
        // must also give as its download name.
        auto args = where;
        args.insert(args.begin(), "export");
        cli(args);
        const auto raw = viewer.get(entry + "/raw" + query);
        EXPECT_EQ(raw.status, 200) << entry;
        EXPECT_EQ(raw.header("Content-Type"), "application/octet-stream");
        // For a ZRA entry the name is the namespace with "/" made "_", then the id in upper-case
        // hex: "x/extra" and 0x0600ABCD give "x_extra_0600ABCD.bin".
        EXPECT_EQ(raw.header("Content-Disposition"), "attachment; filename=\"" + c.export_name + "\"") << entry;
        // EXPECT_TRUE on == so a mismatch does not print the binary bodies.
        EXPECT_TRUE(raw.body == as_text(support::read_bytes(dir / c.export_name))) << entry;

        args = where;
        // extract must succeed in every case, even where the native route answers 404. Its output
        // is read from the path given to -o.
        args.insert(args.begin(), {"extract", "-o", "extracted"});
        cli(args);
        const auto native = viewer.get(entry + "/native" + query);
        if (c.native_type.empty()) {
            EXPECT_EQ(native.status, 404) << entry;
            continue;
        }
        EXPECT_EQ(native.status, 200) << entry;
        EXPECT_EQ(native.header("Content-Type"), c.native_type);
        EXPECT_TRUE(native.body == as_text(support::read_bytes(dir / "extracted"))) << entry;
    }
}

TEST_F(ServeTest, OneRangeIsAnsweredInPartAndHeadSendsNoBody) {
    ViewerProcess viewer(containers, dir.path());
    const std::string raw = "/api/containers/0/entries/0x0A000001/raw";  // 4,030 bytes
    const std::string whole = viewer.get(raw).body;
    ASSERT_EQ(whole.size(), 4030u);
    struct Case {
        std::string range;
        int status;
        std::string content_range;  // empty: none
        std::size_t first = 0;
        std::size_t length = 0;
    };
    const std::vector<Case> cases = {
        {"bytes=10-19", 206, "bytes 10-19/4030", 10, 10},
        {"bytes=-10", 206, "bytes 4020-4029/4030", 4020, 10},
        {"bytes=4000-", 206, "bytes 4000-4029/4030", 4000, 30},
        {"bytes=0-99999", 206, "bytes 0-4029/4030", 0, 4030},
        {"bytes=4029-4029", 206, "bytes 4029-4029/4030", 4029, 1},
        {"bytes=0-1,5-6", 200, "", 0, 4030},  // several ranges: the whole
        {"bytes=9-3", 416, ""},               // malformed
        {"bytes=4030-", 416, "bytes */4030"},
        {"bytes=-0", 416, "bytes */4030"},
    };
    for (const auto& c : cases) {
        const auto response = viewer.get(raw, {{"Range", c.range}});
        EXPECT_EQ(response.status, c.status) << c.range;
        // A missing header reads as "", which is what the cases with no Content-Range expect.
        EXPECT_EQ(response.header("Content-Range").value_or(""), c.content_range) << c.range;
        // 416 bodies are not checked.
        if (c.status != 416) {
            EXPECT_TRUE(response.body == whole.substr(c.first, c.length)) << c.range;
        }
    }
    // The WAVE file seeks too.
    const auto wave = viewer.get("/api/containers/0/entries/0x0A000001/native", {{"Range", "bytes=0-3"}});
    // Ranges apply to the generated WAVE as well: its first four bytes are the RIFF tag.
    EXPECT_EQ(wave.status, 206);
    EXPECT_EQ(wave.body, "RIFF");

    // HEAD: the headers of GET, no body (the next response on the same
    // connection starts right after them).
    support::HttpConnection connection(viewer.port());
    // Both a byte route and a JSON route are checked on one kept-alive connection. HEAD's
    // Content-Length must equal the length of the body GET then sends.
    for (const std::string& target : {raw, std::string("/api/containers/0/meta")}) {
        const auto head = connection.request(target, {}, "HEAD");
        const auto get = connection.request(target);
        EXPECT_EQ(head.status, 200) << target;
        EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size())) << target;
        EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type")) << target;
    }
}

// Errors are the command line's report as a document, with the status of
// what went wrong; the server answers on after every one.
TEST_F(ServeTest, ErrorsCarryTheCommandLinesReportAndStatus) {
    ViewerProcess viewer(containers, dir.path());
    // Builds an error body with no causes, for refusals the server makes without a command-line
    // report to compare against.
    const auto report = [](const std::string& message) {
        return Json{{"error", message}, {"causes", Json::array()}};
    };
    struct Case {
        std::string target;
        int status;
        Json document;  // null: only the status is checked
    };
    // Where a command gives the same refusal, the expected body is that command's report.
    // Statuses: 404 for something not found, 400 for input the server or the command refuses, 422
    // for the damaged entry's content. limit accepts 0 to 10000, so 10001 is refused, as is a
    // parameter given twice or one the route does not know.
    const std::vector<Case> cases = {
        {"/api/containers/4/meta", 404, report("no container 4: the viewer shows 4")},
        {"/api/containers/one/meta", 400, report("'one' is no container index")},
        {"/api/containers/0/entries/0x12345678", 404, error_document(cli_error({"export", "portal.dat", "0x12345678"}))},
        {"/api/containers/3/entries/0x12345679?namespace=x%2Fextra", 404,
         error_document(cli_error({"info", "several.zra", "0x12345679", "--namespace", "x/extra"}))},
        {"/api/containers/3/entries/0x06000001", 400, error_document(cli_error({"info", "several.zra", "0x06000001"}))},
        {"/api/containers/3/entries/0x06000001?namespace=Bad%00", 400, nullptr},
        {"/api/containers/0/entries/0xZZ", 400, error_document(cli_error({"info", "portal.dat", "0xZZ"}))},
        {"/api/containers/0/weenies/", 404, nullptr},
        {"/api/containers/3/entries/0x01000002/raw?namespace=eor%2Fportal", 422,
         error_document(cli_error({"export", "several.zra", "0x01000002", "--namespace", "eor/portal"}))},
        {"/api/containers/3/entries/0x01000002/native?namespace=eor%2Fportal", 422, nullptr},
        {"/api/containers/3/weenies/0x01000002?namespace=eor%2Fportal", 422, nullptr},
        {"/api/containers/1/spells", 404, error_document(cli_error({"spell-export", "cell.dat"}))},
        {"/api/containers/1/landblocks/0x7D640000", 200, nullptr},
        {"/api/containers/1/landblocks/0x12340000", 404, error_document(cli_error({"landblock", "cell.dat", "0x12340000"}))},
        {"/api/containers/0/entries?limit=10001", 400,
         report("parameter 'limit': '10001' is not a whole number from 0 to 10000")},
        {"/api/containers/0/entries?offset=-1", 400, nullptr},
        {"/api/containers/0/entries?type=0xZZ", 400, nullptr},
        {"/api/containers/0/entries?q=a&q=b", 400, report("parameter 'q' is given more than once")},
        {"/api/containers/0/entries?colour=red", 400, report("unknown parameter 'colour'")},
        {"/api/containers/0/entries/0x06000001?decoded_sizes=yes", 400, nullptr},
        {"/api/containers/0/spells?schools=fire", 400,
         report("parameter 'schools': 'fire' is not one of: war, life, item, creature, void")},
        {"/api/containers/0/spells?categories=-1", 400, nullptr},
        {"/api/containers/0/spells?preset=all", 400, nullptr},
        {"/api/containers/0/bogus", 404, report("no such page or route: /api/containers/0/bogus")},
        {"/nothing.html", 404, nullptr},
    };
    for (const auto& c : cases) {
        const auto response = viewer.get(c.target);
        EXPECT_EQ(response.status, c.status) << c.target << "\n" << response.body;
        // A null document checks only the status, not even the Content-Type.
        if (c.document.is_null()) continue;
        EXPECT_EQ(response.header("Content-Type"), "application/json") << c.target;
        EXPECT_EQ(Json::parse(response.body), c.document) << c.target;
    }
    // The damaged entry is still described: its record is whole.
    EXPECT_EQ(viewer.get("/api/containers/3/entries/0x01000002?namespace=eor%2Fportal").status, 200);
    // After every refusal above, the server still answers on a new request.
    EXPECT_EQ(viewer.get("/api/containers").status, 200);
}

// The world map is map's file for the same options, a landblock that does
// not decode left out as map leaves it out; a map asked for again (kept by
// the viewer) is still the same file. What map refuses is its report.
TEST_F(ServeTest, MapsAreWhatMapWrites) {
    // Container index 0 in this viewer; portal.dat is 1, several.zra 2 and world.zra 3.
    fs::copy_file(kSamples / "cell_world.dat", dir / "cell_world.dat");
    // Four blocks of terrain, one of them cut short.
    support::ArchiveBuilder world;
    // A 2 by 2 group of blocks from x 0x40, y 0x40. The block with id 0x4041FFFF is cut to 200
    // bytes so that it does not decode.
    for (const auto& block : support::world_blocks({.x = 0x40, .y = 0x40, .width = 2, .height = 2})) {
        auto bytes = support::cell_landblock_bytes(block);
        if (block.id == 0x4041FFFF) bytes.resize(200);
        world.add("eor/cell", block.id, bytes, 0xFE);
    }
    support::write_bytes(dir / "world.zra", world.build().bytes);
    ViewerProcess viewer({"cell_world.dat", "portal.dat", "several.zra", "world.zra"}, dir.path());
    struct Case {
        std::string target;
        std::vector<std::string> command;
        int map_status = 0;
    };
    // world.zra drawn with relief has map_status 1: map still writes its PNG yet exits 1, and the
    // viewer answers 200 with those same bytes.
    const std::vector<Case> drawn = {
        {"/api/containers/0/map.png", {"cell_world.dat"}},
        {"/api/containers/0/map.png?style=gray", {"cell_world.dat", "--style", "gray"}},
        {"/api/containers/0/map.png?style=relief", {"cell_world.dat", "--style", "relief"}},
        {"/api/containers/0/map.png?namespace=eor%2Fcell", {"cell_world.dat", "--namespace", "eor/cell"}},
        {"/api/containers/3/map.png?style=relief", {"world.zra", "--style", "relief"}, 1},
        {"/api/containers/2/map.png?namespace=eor%2Fcell", {"several.zra", "--namespace", "eor/cell"}},
    };
    for (const auto& c : drawn) {
        // Every case overwrites map.png, and it is read right after map runs.
        std::vector<std::string> args = {"map", "-o", "map.png"};
        args.insert(args.end(), c.command.begin(), c.command.end());
        EXPECT_EQ(run(args).status, c.map_status) << c.target;
        const std::string written = as_text(support::read_bytes(dir / "map.png"));
        // The same target is asked for twice, and both answers must equal map's file byte for
        // byte.
        for (int again = 0; again < 2; ++again) {
            const auto response = viewer.get(c.target);
            EXPECT_EQ(response.status, 200) << c.target << "\n" << response.body;
            EXPECT_EQ(response.header("Content-Type"), "image/png") << c.target;
            EXPECT_TRUE(response.body == written) << c.target;
        }
    }

    struct Refusal {
        std::string target;
        int status;
        std::vector<std::string> command;  // empty: only the status is checked
    };
    // portal.dat and the x/extra namespace of several.zra are refused with 404. several.zra with
    // no namespace, or with one it does not hold, is refused with 400. A style that is unknown or
    // given twice, and the unknown parameter crop, are checked by status only.
    const std::vector<Refusal> refused = {
        {"/api/containers/1/map.png", 404, {"portal.dat"}},
        {"/api/containers/2/map.png?namespace=x%2Fextra", 404, {"several.zra", "--namespace", "x/extra"}},
        {"/api/containers/2/map.png", 400, {"several.zra"}},
        {"/api/containers/2/map.png?namespace=no%2Fsuch", 400, {"several.zra", "--namespace", "no/such"}},
        {"/api/containers/0/map.png?style=blue", 400, {}},
        {"/api/containers/0/map.png?style=gray&style=relief", 400, {}},
        {"/api/containers/0/map.png?crop=true", 400, {}},
    };
    for (const auto& c : refused) {
        const auto response = viewer.get(c.target);
        EXPECT_EQ(response.status, c.status) << c.target << "\n" << response.body;
        EXPECT_EQ(response.header("Content-Type"), "application/json") << c.target;
        if (c.command.empty()) continue;
        // The refused map is run under another output name, so the check below shows map leaves no
        // file behind when it refuses.
        std::vector<std::string> args = {"map", "-o", "refused.png"};
        args.insert(args.end(), c.command.begin(), c.command.end());
        EXPECT_EQ(Json::parse(response.body), error_document(cli_error(args))) << c.target;
        EXPECT_FALSE(fs::exists(dir / "refused.png"));
    }
}

// Requests for other host names (a page elsewhere reaching this server
// under a name of its own) are refused; only GET and HEAD are answered.
TEST_F(ServeTest, OtherHostsAndMethodsAreRefused) {
    ViewerProcess viewer(containers, dir.path());
    // Host names are compared without regard to case, and any 127.x.x.x or [::1] is accepted, with
    // or without a numeric port. A name that merely begins with "localhost", another address, a
    // port that is not a number and an unclosed bracket are all refused.
    const std::vector<std::pair<std::string, int>> hosts = {
        {"localhost", 200},     {"LocalHost:8080", 200},  {"127.0.0.1", 200},          {"127.3.2.1:80", 200},
        {"[::1]:8080", 200},    {"evil.example", 403},    {"evil.example:8080", 403}, {"localhost.evil.example", 403},
        {"192.168.1.10", 403},  {"127.0.0.1:http", 403},  {"[::1", 403},
    };
    for (const auto& [host, status] : hosts) {
        const auto response = viewer.get("/api/containers", {{"Host", host}});
        EXPECT_EQ(response.status, status) << host;
        if (status == 403) {
            // The message quotes the Host header exactly as it was sent, port included.
            EXPECT_EQ(Json::parse(response.body).at("error"),
                      "the viewer answers requests for localhost and loopback addresses, not for the host '" + host + "'");
        }
    }
    for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
        support::HttpConnection connection(viewer.port());
        // A raw request with a five-byte body, sent without the client helper so any method can be
        // used.
        connection.send(method + " /api/containers HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello");
        const auto response = connection.read_response();
        EXPECT_EQ(response.status, 405) << method;
        // Allow lists the only two methods the server answers.
        EXPECT_EQ(response.header("Allow"), "GET, HEAD") << method;
        // Its body was never read: the connection is not used again.
        EXPECT_TRUE(connection.closed_by_server()) << method;
    }
    // The page itself comes with a policy that runs only its own files.
    const auto page = viewer.get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    // A missing header reads as "", so find fails and so does the check.
    EXPECT_NE(page.header("Content-Security-Policy").value_or("").find("default-src 'self'"), std::string::npos);
    EXPECT_EQ(viewer.get("/viewer.js").header("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(ServeTest, TwoHundredConcurrentRequestsAreAnsweredCorrectly) {
    // Four workers serve 200 requests. Container indices here are 0 portal.dat, 1 cell.dat and 2
    // portal.zra.
    ViewerProcess viewer({"--jobs", "4", "portal.dat", "cell.dat", "portal.zra"}, dir.path());
    std::vector<std::pair<std::string, std::string>> expected;  // target, body
    // Every entry id of portal.zra gives two expectations: its info document from portal.zra and
    // its raw bytes from portal.dat. cli requires each id to be exportable from portal.dat.
    for (const auto& line : lines_of(cli({"list", "--json", "portal.zra"}))) {
        if (line.empty()) continue;
        const std::string id = fmt::format("0x{:08X}", Json::parse(line).at("id").get<std::uint32_t>());
        expected.emplace_back("/api/containers/2/entries/" + id, cli({"info", "--json", "portal.zra", id}));
        // expected.bin is overwritten for each id and read right away.
        cli({"export", "portal.dat", id, "-o", "expected.bin"});
        expected.emplace_back("/api/containers/0/entries/" + id + "/raw", as_text(support::read_bytes(dir / "expected.bin")));
    }
    expected.emplace_back("/api/containers/1/landblocks/0xA9B4FFFF", cli({"landblock", "--json", "cell.dat", "0xA9B4FFFF"}));
    constexpr int kRequests = 200;
    // Every thread waits here until all 200 are ready, so the requests reach the server together.
    std::barrier start(kRequests);
    std::atomic<int> right = 0;
    std::vector<std::string> wrong(kRequests);
    std::vector<std::thread> clients;
    for (int i = 0; i < kRequests; ++i) {
        clients.emplace_back([&, i] {
            // Requests go round the expectations in turn: request i uses entry i modulo their
            // count.
            const auto& [target, body] = expected[static_cast<std::size_t>(i) % expected.size()];
            start.arrive_and_wait();
            try {
                const auto response = viewer.get(target);
                if (response.status == 200 && response.body == body) {
                    // Only the counter is shared; each thread writes just its own slot of wrong,
                    // so the slots need no lock.
                    ++right;
                } else {
                    wrong[static_cast<std::size_t>(i)] = target + ": " + std::to_string(response.status);
                }
            } catch (const std::exception& error) {
                wrong[static_cast<std::size_t>(i)] = target + ": " + error.what();
            }
        });
    }
    for (auto& client : clients) client.join();
    // The listing joins every slot, so slots of right answers show as empty lines.
    EXPECT_EQ(right, kRequests) << fmt::format("{}", fmt::join(wrong, "\n"));
}

// A client holds at most its own worker, and only for a bounded request.
TEST_F(ServeTest, ClientsAreBounded) {
    // Two workers: the stalled connection below takes one, and every other request must be served
    // by the other.
    ViewerProcess viewer({"--jobs", "2", "portal.dat"}, dir.path());
    // A request that never ends its headers holds one worker ...
    support::HttpConnection stalled(viewer.port());
    // The request lacks the blank line that ends its headers, so the server keeps waiting for more
    // of it.
    stalled.send("GET /api/containers HTTP/1.1\r\nHost: localhost\r\n");
    // ... while the other answers (a kept-alive connection, many requests).
    {
        // The scope closes this connection before the oversized requests below are sent.
        support::HttpConnection other(viewer.port());
        for (int i = 0; i < 20; ++i) EXPECT_EQ(other.request("/api/containers/0/meta").status, 200);
    }

    // Headers beyond what a request may carry end the request: a 400, or
    // the connection closed while they are still being sent.
    std::string head = "GET /api/containers HTTP/1.1\r\nHost: localhost\r\n";
    while (head.size() < 80 * 1024) head += "X-Padding: " + std::string(1000, 'a') + "\r\n";
    // Two oversized requests: 80 KiB of headers, and a 70 KiB request target with no headers at
    // all.
    for (const std::string& request : {head + "\r\n", "GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\n\r\n"}) {
        support::HttpConnection flood(viewer.port());
        // send or read_response may throw once the server closes mid-request. That outcome is
        // accepted, as long as the connection ends closed.
        try {
            flood.send(request);
            const auto refused = flood.read_response();
            // Either 400 or 414 is accepted as the refusal.
            EXPECT_TRUE(refused.status == 400 || refused.status == 414) << refused.status;
        } catch (const std::runtime_error&) {
        }
        EXPECT_TRUE(flood.closed_by_server());
    }
    // The server still answers while the stalled connection is held open.
    EXPECT_EQ(viewer.get("/api/containers").status, 200);
}

}  // namespace
