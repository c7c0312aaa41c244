// DAT -> export every file -> directory -> zra-pack -> archive -> export
// gives back the same bytes; and the bundled sample archive is such an
// archive of the portal sample.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dattool/dat/archive/reader.hpp"
#include "support/process.hpp"
#include "support/sample_archive.hpp"
#include "support/samples.hpp"
#include "support/temp_dir.hpp"

namespace {

const std::filesystem::path kSamples = std::filesystem::path(DAT_TOOL_SOURCE_DIR) / "samples";

// Runs the tool's export command and returns the bytes it wrote to `to`; any `extra` options go
// after the output path. The status is checked with EXPECT rather than ASSERT, so a failed run is
// reported but the file is still read and the caller's comparison also fails.
dat::Bytes export_file(const std::filesystem::path& container, std::uint32_t id, const std::filesystem::path& to,
                       const std::vector<std::string>& extra = {}) {
    // The id is passed as fixed-width uppercase hex, so 0x0E000101 becomes the argument
    // "0x0E000101".
    std::vector<std::string> args = {"export", container.string(), fmt::format("0x{:08X}", id), "-o", to.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto result = support::run_tool(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return support::read_bytes(to);
}

TEST(RoundTrip, DatFilesSurvivePackingIntoAnArchive) {
    for (const auto& sample : support::all_samples()) {
        // Each sample is packed twice, once stored as is and once with --compress, and both
        // archives must export the same bytes.
        for (bool compress : {false, true}) {
            SCOPED_TRACE(fmt::format("{} {}", sample.file_name, compress));
            // A fresh temporary directory for each pass keeps files from the first pass out of the
            // second.
            support::TempDir work;
            const auto dat_path = work / sample.file_name;
            support::write_bytes(dat_path, support::build_sample(sample));
            support::export_for_packing(sample, dat_path, work / "files");
            std::vector<std::string> pack = {"zra-pack", (work / "files").string(), (work / "packed.zra").string()};
            if (compress) pack.push_back("--compress");
            ASSERT_EQ(support::run_tool(pack).status, 0);

            // Set if any entry of the packed archive is stored compressed; at the end it must
            // equal `compress`.
            bool any_compressed = false;
            const auto reader = dat::ZraReader::open(work / "packed.zra").value();
            for (const auto& file : sample.files) {
                // a.bin and b.bin are overwritten for every file, because each export is read back
                // before the next one runs.
                const auto from_dat = export_file(dat_path, file.id, work / "a.bin");
                EXPECT_EQ(from_dat, file.data);
                EXPECT_EQ(export_file(work / "packed.zra", file.id, work / "b.bin"), from_dat) << file.id;
                any_compressed |= reader.find_entry(file.id).value().compressed();
            }
            EXPECT_EQ(any_compressed, compress);
        }
    }
}

TEST(SampleArchive, HoldsThePortalSampleFilesWithTheirTypes) {
    const auto archive = kSamples / support::kSampleArchiveName;
    const auto sample = support::portal_sample();
    const auto reader = dat::ZraReader::open(archive).value();
    // Matching counts means the archive holds no entries beyond the sample's files.
    ASSERT_EQ(reader.header().entry_count, sample.files.size());
    // The dataset kind, built from the sample's block size and dataset, gives the expected type id
    // for each file id.
    const auto kind = dat::dataset_kind_from_fields(0x5442, sample.block_size, sample.dataset);
    support::TempDir out;
    for (const auto& file : sample.files) {
        SCOPED_TRACE(file.id);
        const auto entry = reader.find_entry(file.id).value();
        EXPECT_EQ(entry.namespace_id().value().as_str(), "eor/portal");
        EXPECT_EQ(entry.type_id, static_cast<std::uint32_t>(dat::file_type_in_dat(file.id, kind)));
        EXPECT_EQ(export_file(archive, file.id, out / "x.bin", {"--namespace", "eor/portal"}), file.data);
    }
}

TEST(SampleArchive, WeenieCommandsReadTheArchiveLikeTheDat) {
    const auto archive = (kSamples / support::kSampleArchiveName).string();
    const auto dat = (kSamples / "portal.dat").string();
    auto from_dat = support::run_tool({"weenie-find", dat, "500"}).out;
    // At least one hit in table 0E000003 is required, so the comparison below cannot pass on empty
    // output.
    ASSERT_NE(from_dat.find("Hit in table 0E000003\n"), std::string::npos);
    // Only the 13 characters "Hit in table " are replaced, so "Hit in table 0E000003" becomes "Hit
    // in table eor/portal:0E000003". The result no longer contains "Hit in table 0E", so the loop
    // ends once every hit is rewritten.
    for (std::size_t at; (at = from_dat.find("Hit in table 0E")) != std::string::npos;) {
        from_dat.replace(at, 13, "Hit in table eor/portal:");
    }
    EXPECT_EQ(support::run_tool({"weenie-find", archive, "500"}).out, from_dat);
    // For a single id, the archive and the DAT must give identical output.
    EXPECT_EQ(support::run_tool({"weenie", archive, "0x0E000101"}).out,
              support::run_tool({"weenie", dat, "0x0E000101"}).out);
}

}  // namespace
