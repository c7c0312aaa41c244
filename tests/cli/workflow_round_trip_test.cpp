// Whole-container workflows end to end: a DAT unpacked and packed again is
// the archive convert makes of it; several DATs become one archive that
// every reader reads back; unpacked files are what export and extract
// write; the number of jobs changes nothing.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "dattool/dat/archive/reader.hpp"
#include "support/temp_dir.hpp"
#include "workflow_support.hpp"

namespace {

using workflow_test::folder_tree;
using workflow_test::outcome;
using workflow_test::run_in;

// DAT_TOOL_SOURCE_DIR is a macro supplied at build time. The samples folder holds portal.dat and
// portal.zra, which are compared byte for byte below.
const std::filesystem::path kSamples = std::filesystem::path(DAT_TOOL_SOURCE_DIR) / "samples";

// The commands take ids as 0x-prefixed, eight-digit upper-case hex; for example, 0x6000001 becomes
// 0x06000001.
std::string hex_id(std::uint32_t id) { return fmt::format("0x{:08X}", id); }

// files is the count that the "Unpacked" and "Converted" lines must report.
struct Subject {
    std::string name;  // the DAT's file name; its stem names the repacked archive's namespace
    support::DatBuilder builder;
    std::size_t files;
};

// Each shipped sample is rebuilt with its own block size and dataset, and two generated 300-file
// DATs are added. The builders are kept, so each run writes a fresh copy into its own folder.
std::vector<Subject> subjects() {
    std::vector<Subject> all;
    for (const auto& sample : support::all_samples()) {
        support::DatBuilder builder(sample.block_size, sample.dataset);
        for (const auto& file : sample.files) builder.add_file(file.id, file.data, {.lrs = file.lrs});
        all.push_back({sample.file_name, std::move(builder), sample.files.size()});
    }
    all.push_back({"varied_portal.dat", workflow_test::varied_dat(300, 1), 300});
    all.push_back({"varied_cell.dat", workflow_test::varied_dat(300, 2), 300});
    return all;
}

TEST(WorkflowRoundTrip, ConvertOfOneDatIsWhatUnpackThenZraPackMake) {
    for (const auto& subject : subjects()) {
        for (const bool compress : {false, true}) {
            SCOPED_TRACE(fmt::format("{} compress={}", subject.name, compress));
            support::TempDir work;
            subject.builder.write(work / subject.name);
            // The stem becomes the packed archive's name and, through the folder unpack writes,
            // its namespace.
            const std::string stem = std::filesystem::path(subject.name).stem().string();
            const std::string packed = stem + "_packed.zra";
            // zra-pack reads the folder "files" that unpack writes below, so unpack must run
            // first.
            std::vector<std::string> pack = {"zra-pack", "files", packed};
            std::vector<std::string> convert = {"convert", subject.name, "-o", "converted.zra"};
            if (compress) {
                pack.push_back("-c");
                convert.push_back("--compress");
            }

            const auto unpacked = run_in(work.path(), {"unpack", subject.name, "files"});
            ASSERT_EQ(unpacked.status, 0) << outcome(unpacked);
            EXPECT_TRUE(unpacked.out.starts_with(fmt::format("Unpacked {} files (", subject.files))) << unpacked.out;
            ASSERT_EQ(run_in(work.path(), pack).status, 0);
            const auto converted = run_in(work.path(), convert);
            ASSERT_EQ(converted.status, 0) << outcome(converted);
            EXPECT_EQ(converted.err, "");
            EXPECT_TRUE(converted.out.starts_with(fmt::format("Converted {} files (", subject.files))) << converted.out;
            // The two paths must agree on every byte, including entry order and compression.
            EXPECT_EQ(support::read_bytes(work / packed), support::read_bytes(work / "converted.zra"));

            // The converted archive must pass verify with every file counted.
            const auto verified = run_in(work.path(), {"verify", "converted.zra"});
            EXPECT_EQ(verified.out, fmt::format("checked {} files: 0 problems\n", subject.files)) << outcome(verified);
            EXPECT_EQ(verified.status, 0);
        }
    }
}

// The sample archive was made by exporting the portal sample's files and
// packing them with zra-pack -c: convert makes it in one step.
TEST(WorkflowRoundTrip, ConvertOfThePortalSampleIsTheSampleArchive) {
    support::TempDir work;
    // The result is compared to the checked-in archive, so any change to layout or compression
    // shows up here.
    const auto run = run_in(work.path(), {"convert", (kSamples / "portal.dat").string(), "-c", "-o", "portal.zra"});
    ASSERT_EQ(run.status, 0) << outcome(run);
    EXPECT_EQ(support::read_bytes(work / "portal.zra"), support::read_bytes(kSamples / "portal.zra"));
}

TEST(WorkflowRoundTrip, PortalAndCellDatsBecomeOneArchiveThatEveryReaderReadsBack) {
    support::TempDir work;
    const auto portal = support::portal_sample();
    const auto cell = support::cell_sample();
    workflow_test::write_sample(work.path(), portal);
    workflow_test::write_sample(work.path(), cell);
    // Two DATs go into one compressed archive, giving one namespace per DAT.
    const auto run = run_in(work.path(), {"convert", "portal.dat", "cell.dat", "-o", "both.zra", "-c"});
    ASSERT_EQ(run.status, 0) << outcome(run);

    const auto meta = run_in(work.path(), {"meta", "both.zra"});
    const std::size_t total = portal.files.size() + cell.files.size();
    EXPECT_TRUE(meta.out.starts_with(fmt::format("Loaded ZRA provider with {} files.\n", total))) << meta.out;
    // The expected text lists eor/cell before eor/portal, with each entry count taken from its
    // sample.
    EXPECT_TRUE(meta.out.ends_with(fmt::format("Namespaces:  2\n  eor/cell -> {} entries\n  eor/portal -> {} entries\n",
                                               cell.files.size(), portal.files.size())))
        << meta.out;

    // list: the cell entries first, each line naming its namespace.
    const auto list = run_in(work.path(), {"list", "both.zra"});
    ASSERT_EQ(list.status, 0);
    std::vector<std::string> lines;
    // The output is split on '\n'. Text after the last newline is dropped, so each line counted is
    // one entry.
    for (std::size_t at = 0, nl; (nl = list.out.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(list.out.substr(at, nl - at));
    }
    ASSERT_EQ(lines.size(), total);
    EXPECT_TRUE(lines.front().starts_with("eor/cell:")) << lines.front();
    EXPECT_TRUE(lines.back().starts_with("eor/portal:")) << lines.back();

    // Each file is looked up in its own namespace, and its exported bytes must equal what the
    // sample put in.
    for (const auto& [sample, label] : {std::pair{&portal, "eor/portal"}, std::pair{&cell, "eor/cell"}}) {
        for (const auto& file : sample->files) {
            SCOPED_TRACE(fmt::format("{}:{:08X}", label, file.id));
            const auto info = run_in(work.path(), {"info", "both.zra", hex_id(file.id), "--namespace", label});
            EXPECT_TRUE(info.out.starts_with(fmt::format("Namespace: {}\nFile ID:   {:08X}\n", label, file.id)))
                << outcome(info);
            const auto exported =
                run_in(work.path(), {"export", "both.zra", hex_id(file.id), "--namespace", label, "-o", "file.bin"});
            ASSERT_EQ(exported.status, 0) << outcome(exported);
            EXPECT_EQ(support::read_bytes(work / "file.bin"), file.data);
        }
    }
}

// What unpack writes is what export writes, file by file; what it writes
// with --native is what extract writes.
TEST(WorkflowRoundTrip, UnpackedFilesAreWhatExportAndExtractWrite) {
    support::TempDir work;
    const auto portal = support::portal_sample();
    workflow_test::write_sample(work.path(), portal);
    // The same DAT is unpacked twice: once as loose files and once, with --native, as native
    // files.
    ASSERT_EQ(run_in(work.path(), {"unpack", "portal.dat", "loose", "-q"}).status, 0);
    ASSERT_EQ(run_in(work.path(), {"unpack", "portal.dat", "native", "--native", "-q"}).status, 0);
    const auto loose = folder_tree(work / "loose");
    const auto native = folder_tree(work / "native");
    std::set<std::string> native_names;
    for (const auto& file : portal.files) {
        SCOPED_TRACE(hex_id(file.id));
        ASSERT_EQ(run_in(work.path(), {"export", "portal.dat", hex_id(file.id), "-o", "exported"}).status, 0);
        // The matching name is the loose file that starts with the id and a dot. If none matches,
        // "(missing)" makes at() throw, which fails the test.
        const auto type_suffix = [&] {
            for (const auto& [name, bytes] : loose) {
                if (name.starts_with(fmt::format("{:08X}.", file.id))) return name;
            }
            return std::string("(missing)");
        }();
        EXPECT_EQ(loose.at(type_suffix), support::read_text(work / "exported"));

        support::TempDir extracted;
        // Extract writes into its working folder, so a fresh folder must end up holding exactly
        // one file.
        ASSERT_EQ(run_in(extracted.path(), {"extract", (work / "portal.dat").string(), hex_id(file.id)}).status, 0);
        const auto written = folder_tree(extracted.path());
        ASSERT_EQ(written.size(), 1u);
        const auto& [extract_name, extract_bytes] = *written.begin();
        // A .bin name means extract kept the raw bytes. The native file under the loose name must
        // then hold the same raw bytes; otherwise the names match directly.
        if (extract_name.ends_with(".bin")) {
            EXPECT_EQ(native.at(type_suffix), extract_bytes) << "raw in both";
            native_names.insert(type_suffix);
        } else {
            EXPECT_EQ(native.at(extract_name), extract_bytes);
            native_names.insert(extract_name);
        }
    }
    std::set<std::string> all_native;
    for (const auto& [name, bytes] : native) all_native.insert(name);
    // Every native file must be matched by some portal file, so unpack wrote nothing extra.
    EXPECT_EQ(all_native, native_names);
    EXPECT_TRUE(native.contains("06000001.jpg"));
    EXPECT_TRUE(native.contains("0A000001.wav"));
}

TEST(WorkflowRoundTrip, NativeFilesOpenInStandardDecoders) {
    support::TempDir work;
    workflow_test::write_sample(work.path(), support::portal_sample());
    // --type 6,A limits the unpack; the two files checked below are 06000001.jpg and 0A000001.wav.
    ASSERT_EQ(run_in(work.path(), {"unpack", "portal.dat", "native", "--native", "--type", "6,A"}).status, 0);
    const auto djpeg = support::find_program("djpeg");
    // The decoders are external programs, so the test is skipped where they are absent.
    if (djpeg.empty()) GTEST_SKIP() << "djpeg is not installed";
    const auto image = support::run_program(djpeg, {(work / "native/06000001.jpg").string()});
    EXPECT_EQ(image.status, 0) << image.err;
    // By default, djpeg writes a binary PPM, which starts with "P6".
    EXPECT_TRUE(image.out.starts_with("P6")) << "a PPM image";
    const auto python = support::find_program("python3");
    if (python.empty()) GTEST_SKIP() << "python3 is not installed";
    // The Python wave module must open the file and read its channel count and frame rate.
    const auto wave = support::run_program(
        python, {"-c", "import sys, wave; w = wave.open(sys.argv[1]); print(w.getnchannels(), w.getframerate())",
                 (work / "native/0A000001.wav").string()});
    EXPECT_EQ(wave.status, 0) << wave.err;
    EXPECT_NE(wave.out, "");
}

// Every parallel path gives the same bytes and messages with one job as
// with four.
TEST(WorkflowRoundTrip, JobsChangeNothing) {
    support::TempDir work;
    workflow_test::varied_dat(400, 1).write(work / "portal.dat");
    workflow_test::varied_dat(200, 2).write(work / "cell.dat");
    // Runs are keyed by command index: the run with one job is stored, and the run with four is
    // compared against it.
    std::map<std::size_t, support::RunResult> runs;
    for (const std::string jobs : {"1", "4"}) {
        const std::string suffix = "_" + jobs;
        const std::vector<std::vector<std::string>> commands = {
            {"convert", "portal.dat", "cell.dat", "-c", "-o", "both" + suffix + ".zra", "--jobs", jobs},
            {"unpack", "both" + suffix + ".zra", "tree" + suffix, "--jobs", jobs},
            {"zra-pack", "tree" + suffix + "/eor_portal", "packed" + suffix + ".zra", "-c", "--jobs", jobs},
            {"verify", "both" + suffix + ".zra", "--jobs", jobs},
            {"verify", "portal.dat", "--jobs", jobs},
        };
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const auto& command = commands[i];
            auto run = run_in(work.path(), command);
            EXPECT_EQ(run.status, 0) << outcome(run);
            // The job suffix is removed from file names in messages, so that the outputs of the
            // two runs can be compared.
            for (std::string* text : {&run.out, &run.err}) {
                for (std::size_t at; (at = text->find(suffix)) != std::string::npos;) text->erase(at, suffix.size());
            }
            const auto [known, added] = runs.try_emplace(i, run);
            if (!added) {
                EXPECT_EQ(known->second.out, run.out) << command[0];
                EXPECT_EQ(known->second.err, run.err) << command[0];
            }
        }
    }
    EXPECT_EQ(support::read_bytes(work / "both_1.zra"), support::read_bytes(work / "both_4.zra"));
    EXPECT_EQ(support::read_bytes(work / "packed_1.zra"), support::read_bytes(work / "packed_4.zra"));
    EXPECT_EQ(folder_tree(work / "tree_1"), folder_tree(work / "tree_4"));
    // 400 + 200 gives 600 unpacked files, and the tree holds two entries more.
    EXPECT_EQ(folder_tree(work / "tree_1").size(), 2u + 600u);
}

}  // namespace
