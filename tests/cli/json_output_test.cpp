// --json on meta, list, info, weenie, weenie-find and landblock, end to
// end: documents parsed back, list's lines held against the text lines,
// real jq reading the output, and every failure identical to the text
// form's.

#include <filesystem>
#include <numeric>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cli_fixture.hpp"
#include "support/archive_builder.hpp"
#include "support/text_lines.hpp"
#include "support/record_builders.hpp"
#include "support/records.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using cli_test::ToolFixture;
using dat::Bytes;
using support::ArchiveBuilder;
using support::WeenieRecord;

// DAT_TOOL_SOURCE_DIR comes from the build; samples/ holds the sample containers that several
// tests read.
const fs::path kSamples = fs::path(DAT_TOOL_SOURCE_DIR) / "samples";

using support::lines_of;

// ordered_json keeps keys in document order, so this returns them in the order the tool wrote
// them.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Key order of a DAT list line; tests compare it exactly.
const std::vector<std::string> kDatEntryKeys = {"id",    "type",  "type_label", "size",        "offset",
                                                "flags", "compressed", "stored_size", "decoded_size"};
// Key order of an archive list line, which adds namespace, pruned and a stated decoded_size.
const std::vector<std::string> kArchiveEntryKeys = {"namespace", "id",    "type",       "type_label", "size",        "stored_size",
                                                    "offset",    "flags", "compressed", "pruned",     "decoded_size"};

// The text line list prints, made from a JSON line's values: the text's
// type text is the bare label and the code, "Label (0x0000000A)".
std::string text_line_from(const Json& line) {
    // at() throws on a missing key, so a line that lacks a field fails the test with an exception.
    const auto id = line.at("id").get<std::uint32_t>();
    const auto size = line.at("size").get<std::uint32_t>();
    const auto offset = line.at("offset").get<std::uint64_t>();
    const auto flags = line.at("flags").get<std::uint32_t>();
    const auto label = line.at("type_label").get<std::string>();
    // A line without a namespace key comes from a DAT.
    if (!line.contains("namespace")) {
        EXPECT_EQ(keys_of(line), kDatEntryKeys);
        // A DAT stores what its directory says; an LRS file's decoded size
        // is not known without reading it.
        EXPECT_EQ(line.at("stored_size"), size);
        // decoded_size is null exactly when the entry is compressed.
        EXPECT_EQ(line.at("decoded_size").is_null(), line.at("compressed").get<bool>());
        if (!line.at("compressed").get<bool>()) {
            EXPECT_EQ(line.at("decoded_size"), size);
        }
        // The same layout as list's DAT text: the label padded to 25, the size to 10, and offset
        // and flags as eight hex digits.
        return fmt::format("{:08X} - {:<25} - Size: {:<10} - Offset: {:08X} - Flags: {:08X}", id, label, size, offset,
                           flags);
    }
    // On archive lines decoded_size always equals size, and the flag bits 4 and 1 give pruned and
    // compressed.
    EXPECT_EQ(keys_of(line), kArchiveEntryKeys);
    EXPECT_EQ(line.at("decoded_size"), size);
    EXPECT_EQ(line.at("pruned").get<bool>(), (flags & 4) != 0);
    EXPECT_EQ(line.at("compressed").get<bool>(), (flags & 1) != 0);
    // Label and code are joined before padding, so the 28-column pad covers both, e.g. "Texture
    // (DDS/JPG) (0x00000006)".
    const auto type = fmt::format("{} (0x{:08X})", label, line.at("type").get<std::uint32_t>());
    // Flags print as two hex digits here, against eight in the DAT form.
    return fmt::format("{}:{:08X} - {:<28} - Size: {:<10} - Offset: {:08X} - Flags: {:02X}",
                       line.at("namespace").get<std::string>(), id, type, size, offset, flags);
}

class JsonOutputTest : public ToolFixture {
protected:
    // A DAT whose directory is written by hand, entries as given (list and
    // info never read file contents).
    std::string write_entries(const std::string& name, const std::vector<dat::DatFileEntry>& entries,
                              std::uint32_t block_size = 1024, std::uint32_t dataset = 1) const {
        // Block size and dataset go into the header; the directory root is a single node holding
        // the given entries.
        support::DatImage image(block_size);
        image.header.dataset = dataset;
        support::DirectoryNode root;
        root.entries = entries;
        image.header.root_offset = image.store_node(root);
        // Returns the name so callers can pass it straight to a run.
        return write_image(name, image);
    }

    std::string write_archive(const std::string& name, const Bytes& bytes) const {
        support::write_bytes(path(name), bytes);
        return name;
    }

    // A successful run's one document: pretty, ending in a newline.
    Json document(const std::vector<std::string>& args) const {
        // Requires status 0 and empty stderr; a pretty document ends with "\n}\n", and Json::parse
        // throws on anything that is not JSON.
        const auto result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out.ends_with("\n}\n")) << result.out;
        return Json::parse(result.out);
    }

    // The text run and the --json run end alike: status, standard error,
    // and nothing of a document on standard output.
    void expect_same_failure(const std::vector<std::string>& args) const {
        // Runs the same arguments without and with --json. The text run's stdout is not compared,
        // since it may already show part of its output before failing.
        const auto text = run(args);
        auto json_args = args;
        json_args.push_back("--json");
        const auto json = run(json_args);
        std::string command;
        for (const auto& arg : args) command += arg + " ";
        EXPECT_NE(text.status, 0) << command;
        EXPECT_EQ(json.status, text.status) << command;
        EXPECT_EQ(json.err, text.err) << command;
        // The --json run must print nothing on stdout, not even part of a document.
        EXPECT_EQ(json.out, "") << command;
    }

    // Three entries in "eor/cell", two in "eor/portal", one pruned and
    // compressed (flags 5) with a stored size of its own and a type code
    // without a label, and one at an offset past 32 bits.
    std::string write_two_namespaces() const {
        // Records count from 0 in the order added; record 3 stores 3 zero bytes but states 300,
        // and record 4 has an empty body.
        auto built = ArchiveBuilder()
                         .add("eor/portal", 0x0600001A, Bytes{'p', '1'}, 6)
                         .add("eor/cell", 0xA9B4FFFF, Bytes{'c', '1'}, 0xFE)
                         .add("eor/cell", 0xA9B40100, Bytes{'c', '2'}, 0xFD)
                         .add_entry({"eor/portal", 0x07000001, 7, Bytes(3, 0), 300, 0x05})
                         .add("eor/cell", 0x0E00000E, Bytes{}, 0xFFFFFF00)
                         .build();
        // Writes 0x123456789 into record 2 (0xA9B40100) at byte 40 as its offset, a value that
        // needs more than 32 bits.
        support::put_u64(built.bytes, built.record_offset(2) + 40, 0x123456789);  // list reads no data
        return write_archive("two.zra", built.bytes);
    }
};

TEST_F(JsonOutputTest, ListLinesHoldTheValuesOfTheTextLines) {
    // A dataset of neither kind: the portal id rules.
    write_entries("other.dat",
                  {{0xFFFFFFFF, 0xFFFF0001, 0xFFFFFFFF, 4294967295u, 0, 0}, {1, 0x0B000001, 0x10, 0, 0, 0}}, 512, 7);
    write_two_namespaces();

    // Real samples of each container kind, plus the two hand-made edge files.
    for (const std::string& container : {(kSamples / "portal.dat").string(), (kSamples / "cell.dat").string(),
                                        (kSamples / "portal.zra").string(), std::string("other.dat"),
                                        std::string("two.zra")}) {
        SCOPED_TRACE(container);
        const auto text = run({"list", container});
        const auto json = run({"list", container, "--json"});
        ASSERT_EQ(text.status, 0);
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(json.err, "");
        const auto text_lines = lines_of(text.out);
        const auto json_lines = lines_of(json.out);
        // One JSON line for each text line, in the same order, and at least one line.
        ASSERT_EQ(json_lines.size(), text_lines.size());
        ASSERT_FALSE(json_lines.empty());
        EXPECT_TRUE(json.out.ends_with("}\n"));
        for (std::size_t i = 0; i < json_lines.size(); ++i) {
            // Each JSON line, formatted by text_line_from, must give its text line exactly, so
            // both forms carry the same values.
            EXPECT_EQ(text_line_from(Json::parse(json_lines[i])), text_lines[i]);
        }
    }
    // An archive with no entries prints nothing with --json and succeeds.
    write_archive("empty.zra", ArchiveBuilder().build().bytes);
    expect_run({"list", "empty.zra", "--json"}, {0, "", ""});
}

TEST_F(JsonOutputTest, JqReadsTheLinesAndTheDocuments) {
    for (const auto* sample : {"portal.dat", "portal.zra"}) {
        const std::string container = (kSamples / sample).string();
        const auto ours = run({"list", "--json", container});
        ASSERT_EQ(ours.status, 0);
        // jq -c writes each object back the way list wrote it.
        const auto piped = support::run_program(
            "/bin/sh", {"-c", "\"$0\" list --json \"$1\" | jq -c .", support::tool_binary().string(), container});
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(piped.out, ours.out);
    }
    const std::vector<std::vector<std::string>> documents = {
        {"meta", "portal.zra"},          {"info", "portal.dat", "0x06000001"}, {"weenie", "portal.dat", "0x0E000101"},
        {"weenie-find", "portal.zra", "500"}, {"landblock", "cell.dat", "0xA9B40000"},
    };
    for (auto args : documents) {
        // The container name is replaced with its sample path.
        args[1] = (kSamples / args[1]).string();
        args.push_back("--json");
        support::RunOptions options;
        options.stdin_text = run(args).out;
        // jq -e exits 0 only when its last output is neither false nor null, so an empty or
        // unparsable document fails here.
        const auto read = support::run_program("/usr/bin/jq", {"-e", "length > 0"}, options);
        EXPECT_EQ(read.status, 0) << args[0] << "\n" << read.err;
        EXPECT_EQ(read.out, "true\n") << args[0];
    }
}

TEST_F(JsonOutputTest, FailuresAreThoseOfTheTextForm) {
    support::DatBuilder portal;
    portal.add_file(0x0E000101, support::weenie_bytes(WeenieRecord::named(7, 1, "Felt Hat")));
    write_dat("portal.dat", portal);
    write_two_namespaces();
    // Two empty records; corrupting the second while the first stays readable makes list fail
    // partway through.
    auto bad = ArchiveBuilder().add("eor/portal", 1, Bytes{}, 6).add("eor/portal", 2, Bytes{}, 6).build();
    bad.bytes[bad.record_offset(1)] = 0xFF;  // the second record's label
    write_archive("bad.zra", bad.bytes);
    support::CellLandblockRecord cell;
    cell.id = 0x1234FFFF;
    // Dataset 2 with block size 256, as in the landblock test.
    support::DatBuilder cells(256, 2);
    cells.add_file(0x1234FFFF, support::cell_landblock_bytes(cell));
    cells.add_file(0x1234FFFE, Bytes(5, 0));  // an info record cut short
    cells.add_file(0x5678FFFF, Bytes(7, 0));  // a cell record cut short
    write_dat("cells.dat", cells);

    // Missing files, bad ids, a usage error, ambiguous or empty namespaces, a corrupt record, and
    // landblocks whose records are missing or short must all fail alike in both forms.
    const std::vector<std::vector<std::string>> cases = {
        {"meta", "missing.dat"},
        {"meta", "nowhere"},
        {"meta", "bad.zra"},  // the text has shown the header lines
        {"list", "missing.zra"},
        {"info", "portal.dat", "0x"},
        {"info", "portal.dat"},  // a usage error
        {"info", "missing.dat", "0x"},
        {"info", "two.zra", "0x0600001A"},
        {"info", "two.zra", "0x0600001A", "--namespace", ""},
        {"info", "two.zra", "0x12", "--namespace", "eor/cell"},
        {"info", "bad.zra", "2"},
        {"weenie", "portal.dat", "12G"},
        {"weenie", "nowhere", "1"},
        {"weenie-find", "portal.dat", "4294967296"},
        {"weenie-find", "missing.zra", "1"},
        {"landblock", "cells.dat", "0x11110000"},
        {"landblock", "cells.dat", "0x12340000"},  // the text has shown the cell part
        {"landblock", "cells.dat", "0x5678FFFF"},
        {"landblock", "two.zra", "0xA9B40000"},
    };
    for (const auto& args : cases) expect_same_failure(args);

    // Lines before a failing archive record stay written, as in the text.
    const auto text = run({"list", "bad.zra"});
    expect_run({"list", "bad.zra", "--json"},
               {1,
                "{\"namespace\":\"eor/portal\",\"id\":1,\"type\":6,\"type_label\":\"Texture (DDS/JPG)\",\"size\":0,"
                "\"stored_size\":0,\"offset\":24,\"flags\":0,\"compressed\":false,\"pruned\":false,"
                "\"decoded_size\":0}\n",
                text.err});
    // The text form also exits 1, matching the JSON expectation above.
    EXPECT_EQ(text.status, 1);
}

TEST_F(JsonOutputTest, MetaDocuments) {
    write_dat("portal.dat", support::DatBuilder(1024, 1).add_file(0x01000001, Bytes{1}));
    // A one-file DAT gives a fixed document, pretty-printed with a two-space indent and its keys
    // in this order.
    expect_run({"meta", "portal.dat", "--json"},
               {0,
                "{\n  \"provider\": \"DAT\",\n  \"file_count\": 1,\n  \"magic\": 21570,\n  \"block_size\": 1024,\n"
                "  \"dataset\": 1,\n  \"namespace\": \"eor/portal\"\n}\n",
                ""});
    support::DatBuilder unknown(1024, 2);
    // With a magic of 0 the namespace is unknown, which prints as null.
    unknown.header().magic = 0;
    write_dat("unknown.dat", unknown);
    EXPECT_TRUE(document({"meta", "unknown.dat", "--json"}).at("namespace").is_null());
    EXPECT_EQ(document({"meta", (kSamples / "cell.dat").string(), "--json"}).at("namespace"), "eor/cell");

    write_two_namespaces();
    const auto two = document({"meta", "two.zra", "--json"});
    // An archive's meta document has its own keys, in this order.
    EXPECT_EQ(keys_of(two), (std::vector<std::string>{"provider", "file_count", "version", "index_offset",
                                                      "metadata_size", "namespaces", "reclaimable_bytes"}));
    EXPECT_EQ(two.at("provider"), "ZRA");
    // Five records: three in eor/cell and two in eor/portal.
    EXPECT_EQ(two.at("file_count"), 5);
    EXPECT_EQ(two.at("version"), 2);
    EXPECT_EQ(two.at("metadata_size"), 84);
    EXPECT_EQ(two.at("namespaces").dump(), R"({"eor/cell":3,"eor/portal":2})");
    EXPECT_EQ(two.at("reclaimable_bytes"), 2) << "record 2 points outside the file, away from its two bytes";
    write_archive("empty.zra", ArchiveBuilder().build().bytes);
    const auto empty = document({"meta", "empty.zra", "--json"});
    // An empty archive still reports an index offset, 28, and an empty namespaces object rather
    // than null.
    EXPECT_EQ(empty.at("index_offset"), 28);
    EXPECT_EQ(empty.at("namespaces"), Json::object());
}

TEST_F(JsonOutputTest, InfoDocuments) {
    // Entry fields run flags, id, offset, size, then two more; flags 3 makes the entry compressed.
    write_entries("entries.dat", {{0x00000003, 0x0A000001, 0x01A2B000, 4030, 9, 9}});
    // Numbers print in decimal: 0x0A000001 = 167772161 and 0x01A2B000 = 27439104. Unless asked, a
    // compressed DAT entry has a null decoded_size.
    const std::string found =
        "{\n  \"found\": true,\n  \"id\": 167772161,\n  \"type\": 10,\n  \"type_label\": \"Audio (WAV)\",\n"
        "  \"size\": 4030,\n  \"offset\": 27439104,\n  \"flags\": 3,\n  \"compressed\": true,\n"
        "  \"stored_size\": 4030,\n  \"decoded_size\": null\n}\n";
    expect_run({"info", "entries.dat", "0x0A000001", "--json"}, {0, found, ""});
    // --namespace is accepted and changes nothing for a DAT.
    expect_run({"info", "entries.dat", "0x0A000001", "--namespace", "anything", "--json"}, {0, found, ""});
    // A missing id still exits 0, with found false and the id in decimal (0x12 = 18).
    expect_run({"info", "entries.dat", "0x12", "--json"}, {0, "{\n  \"found\": false,\n  \"id\": 18\n}\n", ""});

    write_two_namespaces();
    // Type 7 shows as Unknown in the archive form; flags 5 sets both compressed and pruned, and
    // the stated 300 differs from the 3 stored bytes.
    const auto entry = document({"info", "two.zra", "0x07000001", "--namespace", "eor/portal", "--json"});
    EXPECT_EQ(entry.dump(),
              R"({"found":true,"namespace":"eor/portal","id":117440513,"type":7,"type_label":"Unknown","size":300,)"
              R"("stored_size":3,"offset":30,"flags":5,"compressed":true,"pruned":true,"decoded_size":300})");
}

// Asked for, an LRS file's decoded size is read from its data: the length
// export writes. Unasked, and for every other entry, it is what the entry
// states.
TEST_F(JsonOutputTest, DecodedSizesOnRequestAreTheLengthsExportWrites) {
    Bytes text(5000);
    // Bytes cycle through "abcab", each raised by one more for every 700 bytes, so the content
    // changes along its length.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("abcab"[i % 5] + i / 700);
    support::DatBuilder builder(256);
    builder.add_file(0x06000001, text, {.lrs = true})  // a chain of many blocks
        .add_file(0x06000002, Bytes{}, {.lrs = true})
        .add_file(0x06000003, Bytes(700, 7));
    write_dat("sized.dat", builder);

    const auto asked = lines_of(run({"list", "sized.dat", "--json", "--decoded-sizes"}).out);
    const auto stated = lines_of(run({"list", "sized.dat", "--json"}).out);
    ASSERT_EQ(asked.size(), 3u);
    ASSERT_EQ(stated.size(), 3u);
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const auto line = Json::parse(asked[i]);
        const auto id = fmt::format("0x{:08X}", line.at("id").get<std::uint32_t>());
        SCOPED_TRACE(id);
        // export's output length is the reference for decoded_size; out.bin is overwritten each
        // round.
        const auto exported = run({"export", "sized.dat", id, "-o", "out.bin"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(line.at("decoded_size"), fs::file_size(path("out.bin")));
        auto unasked = Json::parse(stated[i]);
        // Without the option, decoded_size is null exactly for compressed entries; once that field
        // is filled in, the two lines are identical.
        EXPECT_EQ(unasked.at("decoded_size").is_null(), line.at("compressed").get<bool>());
        unasked["decoded_size"] = line.at("decoded_size");
        EXPECT_EQ(unasked, line);
        // info with the option gives the same object plus found.
        auto info = document({"info", "sized.dat", id, "--decoded-sizes", "--json"});
        info.erase("found");
        EXPECT_EQ(info, line);
    }
    // An archive states every size; the option changes nothing.
    const auto archive = (kSamples / "portal.zra").string();
    // Both archive runs must print the same bytes.
    EXPECT_EQ(run({"list", archive, "--json", "--decoded-sizes"}).out, run({"list", archive, "--json"}).out);

    // An LRS entry whose data cannot be read fails where the walk meets it,
    // the lines before it written; without the option nothing is read.
    write_entries("damaged.dat", {{0, 0x06000001, 0x400, 10, 0, 0}, {1, 0x06000002, 0x7FFFFF00, 4030, 0, 0}});
    const auto failed = run({"list", "damaged.dat", "--json", "--decoded-sizes"});
    EXPECT_EQ(failed.status, 1);
    // Only the first entry's line is written before the failure.
    EXPECT_EQ(lines_of(failed.out).size(), 1u);
    // The error is the one export gives for the same id.
    EXPECT_EQ(failed.err, run({"export", "damaged.dat", "0x06000002"}).err);
    EXPECT_EQ(run({"info", "damaged.dat", "0x06000002", "--decoded-sizes", "--json"}).err, failed.err);
    // Without the option the damaged entry is never read, so listing succeeds.
    EXPECT_EQ(run({"list", "damaged.dat", "--json"}).status, 0);
}

TEST_F(JsonOutputTest, WeenieDocumentHoldsTheWholeRecord) {
    // 0xE9 is é in windows-1252; the document must carry it as UTF-8 "Café".
    auto weenie = WeenieRecord::named(0x0C8F, 10, "Caf\xE9 Keeper", 0x06000002);  // windows-1252 text
    weenie.ints = {{25, 12}, {1, 16}, {391, 1}};
    weenie.int64s = {{1, -7}};
    weenie.bools = {{1, 2}, {0, 0}};
    weenie.floats = {{0, 0.1}, {172, 1.0}};
    weenie.strings.emplace_back(16, "Keeps it lit.");
    weenie.strings.emplace_back(17, "");
    weenie.dids.emplace_back(1, 0x02000001);
    weenie.dids.emplace_back(2, 0);
    weenie.iids = {{8000, 5}, {46, 5}};
    support::DatBuilder builder;
    // Stored LRS-compressed, so the document also shows the record was decoded.
    builder.add_file(0x0E000101, support::weenie_bytes(weenie), {.lrs = true});
    builder.add_file(0x0E000102, Bytes(5, 0));
    write_dat("portal.dat", builder);

    // Of the properties set, int 391, float 172, the empty string 17, data id 2 with value 0 and
    // instance id 46 do not appear. The name shows as string 1, the icon as data id 8, and a bool
    // value of 2 reads as true.
    EXPECT_EQ(document({"weenie", "portal.dat", "0x0E000101", "--json"}).dump(),
              R"({"file_id":234881281,"decoded":true,"wcid":3215,"weenie_type":10,"name":"Café Keeper",)"
              R"("icon":100663298,"properties":{"int":{"1":16,"25":12},"int64":{"1":-7},"bool":{"0":false,"1":true},)"
              R"("float":{"0":0.1},"string":{"1":"Café Keeper","16":"Keeps it lit."},)"
              R"("data_id":{"1":33554433,"8":100663298},"instance_id":{"8000":5}}})");
    // Nothing to decode is a document too, and no failure.
    for (const char* id : {"0x0E000102", "0x0E00001A"}) {
        const auto failed = document({"weenie", "portal.dat", id, "--json"});
        EXPECT_EQ(keys_of(failed), (std::vector<std::string>{"file_id", "decoded"}));
        EXPECT_EQ(failed.at("decoded"), false);
    }
}

TEST_F(JsonOutputTest, WeenieFindHitsShowTheWeenieAsWeenieDoes) {
    const auto bow = WeenieRecord::named(500, 3, "Yew Bow", 0x06000001);
    WeenieRecord unnamed;
    unnamed.wcid = 0x1F6;  // the record's own wcid, not the key
    unnamed.weenie_type = 4;
    // Two tables share key 500: one holds the named bow, the other an unnamed record.
    const auto first = support::weenie_table_bytes(0x0E000003, {{500, bow}});
    const auto second = support::weenie_table_bytes(0x0E000004, {{500, unnamed}});
    support::DatBuilder builder;
    // 0x0E000005 holds a single byte.
    builder.add_file(0x0E000003, first).add_file(0x0E000004, second).add_file(0x0E000005, Bytes{1});
    builder.add_file(0x0E000101, support::weenie_bytes(bow));
    write_dat("portal.dat", builder);
    // An archive names the namespace; its table has a file id outside 0x0E.
    write_archive("tables.zra", ArchiveBuilder()
                                    .add("eor/cell", 0x0E000003, first, 0x0E)
                                    .add("eor/portal", 0x01000004, second, 0x0E)
                                    .build()
                                    .bytes);

    // The standalone weenie document without its file_id and decoded keys is what a hit embeds.
    auto standalone = document({"weenie", "portal.dat", "0x0E000101", "--json"});
    standalone.erase("file_id");
    standalone.erase("decoded");

    const auto in_dat = document({"weenie-find", "portal.dat", "500", "--json"});
    EXPECT_EQ(keys_of(in_dat), (std::vector<std::string>{"wcid", "tables_scanned", "hits"}));
    EXPECT_EQ(in_dat.at("wcid"), 500);
    // Four, the number of 0x0E ids in this DAT, counting the one-byte file and the standalone
    // weenie.
    EXPECT_EQ(in_dat.at("tables_scanned"), 4);
    ASSERT_EQ(in_dat.at("hits").size(), 2u);
    EXPECT_EQ(in_dat.at("hits")[0].dump(), Json({{"table", 0x0E000003}, {"weenie", standalone}}).dump());
    // The hit shows the record's own wcid 0x1F6 (502) rather than the key 500, and a null name.
    EXPECT_EQ(in_dat.at("hits")[1].at("weenie").at("wcid"), 0x1F6);
    EXPECT_TRUE(in_dat.at("hits")[1].at("weenie").at("name").is_null());

    const auto in_archive = document({"weenie-find", "tables.zra", "500", "--json"});
    // Both archive records are scanned, including eor/portal's 0x01000004, which is stored with
    // type 0x0E.
    EXPECT_EQ(in_archive.at("tables_scanned"), 2);
    ASSERT_EQ(in_archive.at("hits").size(), 2u);
    // Archive hits gain a leading namespace key.
    EXPECT_EQ(in_archive.at("hits")[0].dump(),
              Json({{"namespace", "eor/cell"}, {"table", 0x0E000003}, {"weenie", standalone}}).dump());
    EXPECT_EQ(in_archive.at("hits")[1].at("namespace"), "eor/portal");
    EXPECT_EQ(in_archive.at("hits")[1].at("table"), 0x01000004);

    // No hits gives an empty array and status 0.
    expect_run({"weenie-find", "portal.dat", "9", "--json"},
               {0, "{\n  \"wcid\": 9,\n  \"tables_scanned\": 4,\n  \"hits\": []\n}\n", ""});
}

TEST_F(JsonOutputTest, LandblockDocumentHoldsBothRecords) {
    support::CellLandblockRecord block;
    block.id = 0x1234FFFF;
    // A has_objects value of 4 must read as true.
    block.has_objects = 4;
    // Heights 0..80 and terrain 1000..1080 make each of the 81 positions checkable.
    std::iota(block.height.begin(), block.height.end(), std::uint8_t{0});
    for (std::size_t i = 0; i < block.terrain.size(); ++i) block.terrain[i] = static_cast<std::uint16_t>(1000 + i);
    support::LandblockInfoRecord info;
    info.id = 0xDEADBEEF;  // shown as stored, beside the id it was read from
    info.num_cells = 2;
    // The frame is an origin, then a quaternion given as w, x, y, z, the order the JSON shows.
    info.objects = {{0x01000001, {{1.0F, 2.0F, 3.0F}, {0.5F, 0.25F, 0.125F, 0.0625F}}}};
    info.pack_mask = 1;
    // Buildings with {} orientation show all-zero quaternions; the second building has no portals.
    info.buildings = {{0x01000100, {{12.5F, 0.1F, -3.0F}, {}}, 1, {{1, 2, 3, {4}}, {5, 6, 7, {}}}},
                      {0x0100ABCD, {{1e-5F, 96.0F, 2.5e20F}, {}}, 0, {}}};
    info.restriction_pairs = {{0x12340100, 7}};
    support::DatBuilder builder(256, 2);
    builder.add_file(0x1234FFFF, support::cell_landblock_bytes(block));
    builder.add_file(0x1234FFFE, support::landblock_info_bytes(info));
    // A block with has_objects 0 and no info record.
    auto lone = block;
    lone.id = 0x0101FFFF;
    lone.has_objects = 0;
    builder.add_file(0x0101FFFF, support::cell_landblock_bytes(lone));
    write_dat("cell.dat", builder);

    // 0x12340000 resolves to the cell record 0x1234FFFF and the info record 0x1234FFFE
    // (305463294).
    const auto both = document({"landblock", "cell.dat", "0x12340000", "--json"});
    EXPECT_EQ(keys_of(both), (std::vector<std::string>{"file_id", "id", "has_objects", "terrain", "height", "info"}));
    EXPECT_EQ(both.at("file_id"), 0x1234FFFF);
    EXPECT_EQ(both.at("has_objects"), true);
    ASSERT_EQ(both.at("height").size(), 81u);
    ASSERT_EQ(both.at("terrain").size(), 81u);
    for (std::size_t i = 0; i < 81; ++i) {
        EXPECT_EQ(both.at("height")[i], i);
        EXPECT_EQ(both.at("terrain")[i], 1000 + i);
    }
    // The restriction key 0x12340100 prints as 305398016; floats print in short form, e.g. 1e-05
    // and 2.5e+20.
    EXPECT_EQ(both.at("info").dump(),
              R"({"file_id":305463294,"id":3735928559,"num_cells":2,"pack_mask":1,)"
              R"("objects":[{"id":16777217,"frame":{"origin":{"x":1.0,"y":2.0,"z":3.0},)"
              R"("orientation":{"w":0.5,"x":0.25,"y":0.125,"z":0.0625}}}],)"
              R"("buildings":[{"model_id":16777472,"frame":{"origin":{"x":12.5,"y":0.1,"z":-3.0},)"
              R"("orientation":{"w":0.0,"x":0.0,"y":0.0,"z":0.0}},"num_leaves":1,)"
              R"("portals":[{"flags":1,"other_cell_id":2,"other_portal_id":3,"stab_list":[4]},)"
              R"({"flags":5,"other_cell_id":6,"other_portal_id":7,"stab_list":[]}]},)"
              R"({"model_id":16821197,"frame":{"origin":{"x":1e-05,"y":96.0,"z":2.5e+20},)"
              R"("orientation":{"w":0.0,"x":0.0,"y":0.0,"z":0.0}},"num_leaves":0,"portals":[]}],)"
              R"("restrictions":{"305398016":7}})");
    // Every float reads back to the float that was stored.
    const auto origin = both.at("info").at("buildings")[1].at("frame").at("origin");
    // Read back from the document's text, each float equals the one stored.
    EXPECT_EQ(origin.at("x").get<float>(), 1e-5F);
    EXPECT_EQ(origin.at("z").get<float>(), 2.5e20F);

    // The same block by its cell id, and a block without an info record.
    EXPECT_EQ(document({"landblock", "cell.dat", "0x1234FFFF", "--json"}), both);
    const auto alone = document({"landblock", "cell.dat", "0x01010000", "--json"});
    EXPECT_EQ(alone.at("has_objects"), false);
    // A missing info record prints as null rather than leaving the key out.
    EXPECT_TRUE(alone.at("info").is_null());
}

}  // namespace

namespace {

TEST(JsonOption, TheSixReportsOfferItAfterTheirArguments) {
    // Each report's help lists --json, with no long-option line after it.
    for (const char* command : {"meta", "list", "info", "weenie", "weenie-find", "landblock"}) {
        const auto help = support::run_tool({command, "--help"}).out;
        const auto option = help.find("\n  --json ");
        EXPECT_NE(option, std::string::npos) << command;
        EXPECT_EQ(help.find("\n  --", option + 1), std::string::npos) << command << ": --json comes last";
    }
    // export offers no --json.
    EXPECT_EQ(support::run_tool({"export", "--help"}).out.find("--json"), std::string::npos);
}

}  // namespace
