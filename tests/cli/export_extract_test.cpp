/*
 * Runs the tool's export and extract commands against a DAT built in SetUp, then checks exit
 * status, stdout, stderr and the bytes each run leaves in the fixture directory. SetUp gives each
 * extract branch its own record: JPEG textures, other formats, records cut short, a sound, a
 * model, an LRS-compressed file and a JPEG under a 0x07 id. It then opens the same file through
 * dat::DatDatabase, so file() returns the library's own bytes to compare with what the tool wrote.
 * The failure tests also check that a failed run leaves no output file behind.
 */
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>

#include "cli_fixture.hpp"
#include "support/lrs_compressor.hpp"
#include "support/records.hpp"
#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/dat_database.hpp"

namespace {

using cli_test::Expected;
using cli_test::ToolFixture;
using dat::Bytes;

using support::find_program;

class ExportExtractTest : public ToolFixture {
protected:
    void SetUp() override {
        // Each record here reaches one branch of extract; the expected messages in the tests below
        // name which branch each id takes.
        support::DatBuilder builder(1024, 1);
        builder.add_file(0x0600001A, support::jpeg_texture_record(0x0600001A));
        builder.add_file(0x06000123, support::texture_record(0x06000123, 21, 4, 4, support::pattern_bytes(64, 1)));
        // Format 500 with no image data: extract still takes it as JPEG and writes an empty .jpg,
        // as ExtractWritesAJpegThatDecodes checks.
        builder.add_file(0x06000024, support::texture_record(0x06000024, 500, 0, 0, {}));  // exactly 24 bytes
        builder.add_file(0x06000013, support::pattern_bytes(19, 2));                      // no format code
        Bytes short_jpeg = support::texture_record(0x06000017, 500, 0, 0, {});
        // One byte below an empty record's 24 bytes, so the format code is present but the image
        // part is not; extract calls it too short (23 bytes).
        short_jpeg.resize(23);
        builder.add_file(0x06000017, short_jpeg);                                           // no image part
        Bytes format_only = support::texture_record(0x06000020, 7, 0, 0, {});
        // Cut to 20 bytes: enough for extract to read format 7 and call it not a JPEG, while the
        // 19-byte 0x06000013 is too short for any format.
        format_only.resize(20);
        builder.add_file(0x06000020, format_only);                                          // a format, no more
        // Two channels at 11025 Hz; the 30-byte header and 970 PCM bytes are the layout the WAV
        // test traces.
        builder.add_file(0x0A000001, support::sound_record(0x0A000001, {.channels = 2, .sample_rate = 11025},
                                                           support::pcm_tone(485)));  // 30 + 970 = 1000 bytes
        // 29 bytes, one short of a sound header, so extract falls back to raw.
        builder.add_file(0x0A00001D, support::pattern_bytes(29, 3));
        builder.add_file(0x0A00001E, support::sound_record(0x0A00001E, {}, {}));       // exactly 30 bytes
        builder.add_file(0x01000001, support::pattern_bytes(1500, 4));
        // Stored LRS-compressed, so export must write the 2000 decoded bytes rather than the
        // stored ones.
        builder.add_file(0x0D000002, support::repetitive_bytes(2000, 5), {.lrs = true});
        // A real JPEG under a 0x07 id; extract chooses by the id's top byte, so it still goes out
        // raw.
        builder.add_file(0x07000001, support::texture_record(0x07000001, 500, 16, 8, support::tiny_jpeg()));
        builder.write(dir / "portal.dat");
        db_ = std::make_unique<dat::DatDatabase>(std::move(*dat::DatDatabase::new_(dir / "portal.dat")));
    }

    // The library's decoded bytes for an id; comparing them with written() shows the tool wrote
    // the same content.
    Bytes file(std::uint32_t id) const { return db_->get_file(id).value(); }
    // Reads a file the tool wrote, relative to the fixture directory where its relative output
    // names land.
    Bytes written(const std::string& name) const { return support::read_bytes(path(name)); }

    std::unique_ptr<dat::DatDatabase> db_;
};

TEST_F(ExportExtractTest, ExportWritesTheUncompressedBytes) {
    // With no -o the name is the id as eight uppercase hex digits plus .bin, and the message
    // quotes that name.
    expect_run({"export", "portal.dat", "0x0600001A"}, {0, "Exported 0600001A to \"0600001A.bin\"\n", ""});
    EXPECT_EQ(written("0600001A.bin"), file(0x0600001A));
    // --namespace is accepted for a DAT; the stored LRS data is decoded, so the output equals the
    // source bytes.
    expect_run({"export", "portal.dat", "0x0D000002", "--namespace", "eor/cell"},
               {0, "Exported 0D000002 to \"0D000002.bin\"\n", ""});
    EXPECT_EQ(written("0D000002.bin"), support::repetitive_bytes(2000, 5));
    // An existing file is replaced whole; -o is used as given.
    support::write_bytes(path("out \"q\".dat"), Bytes(5000, 1));
    // 16777217 is decimal for 0x01000001. The message escapes the quotes inside the name, and the
    // 5000-byte file already there is cut to the record's 1500 bytes.
    expect_run({"export", "portal.dat", "16777217", "-o", "out \"q\".dat"},
               {0, "Exported 01000001 to \"out \\\"q\\\".dat\"\n", ""});
    EXPECT_EQ(written("out \"q\".dat"), file(0x01000001));
    // The other spellings of the output option; after "--" all is a value.
    for (const auto& [args, name] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-o=eq.bin", "portal.dat", "0x0600001A"}, "eq.bin"},
             {{"--output=long.bin", "portal.dat", "0x0600001A"}, "long.bin"},
             {{"-ojoined.bin", "portal.dat", "0x0600001A"}, "joined.bin"},
             {{"-o", "dash.bin", "--", "portal.dat", "-1"}, ""},
         }) {
        std::vector<std::string> command{"export"};
        command.insert(command.end(), args.begin(), args.end());
        // An empty name marks the one case that must fail: after "--", "-1" is taken as the id,
        // and its minus sign does not parse.
        if (name.empty()) {
            expect_run(command, {1, "", "Error: invalid digit found in string\n"});
            continue;
        }
        expect_run(command, {0, "Exported 0600001A to \"" + name + "\"\n", ""});
        EXPECT_EQ(written(name), file(0x0600001A));
    }
}

TEST_F(ExportExtractTest, FailuresAreReportedAndWriteNothing) {
    const std::string missing_dir = "Error: No such file or directory (os error 2)\n";
    // A directory given as -o must fail to open as a file.
    std::filesystem::create_directories(path("a_directory"));
    const std::vector<std::pair<std::vector<std::string>, Expected>> cases = {
        {{"export", "portal.dat", "0x0600001B"}, {1, "", "Error: File ID 0600001B not found in provider\n"}},
        {{"extract", "portal.dat", "0x0600001B"}, {1, "", "Error: File ID 0600001B not found in provider\n"}},
        {{"export", "portal.dat", "0x0600001A", "-o", "out/x.bin"}, {1, "", missing_dir}},
        {{"export", "portal.dat", "0x0600001A", "-o", "a_directory"}, {1, "", "Error: Is a directory (os error 21)\n"}},
        // JPEG and WAVE are announced only once written.
        {{"extract", "portal.dat", "0x0600001A", "-o", "out/x.jpg"}, {1, "", missing_dir}},
        {{"extract", "portal.dat", "0x0A000001", "-o", "out/x.wav"}, {1, "", missing_dir}},
        // Raw writes are announced first.
        {{"extract", "portal.dat", "0x06000123", "-o", "out/x.bin"},
         {1, "Texture 06000123 is not a JPEG (Format 21), exporting as .bin\n", missing_dir}},
        {{"extract", "portal.dat", "0x01000001", "-o", "out/x.bin"},
         {1, "Model 01000001 (GraphicsObject) exported as .bin (client custom format)\n", missing_dir}},
        {{"extract", "portal.dat", "0x0D000002", "-o", "out/x.bin"},
         {1, "No extraction specialist for type 0D, exporting raw .bin\n", missing_dir}},
        {{"export", "missing.dat", "0x0"},
         {1, "",
          "Error: Failed to open file at missing.dat: No such file or directory (os error 2)\n\n"
          "Caused by:\n    No such file or directory (os error 2)\n"}},
        {{"extract", "missing.bin", "0x0"}, {1, "", "Error: Could not open provider for \"missing.bin\". Expected .zra or .dat\n"}},
        {{"extract", "portal.dat", "xyz"}, {1, "", "Error: invalid digit found in string\n"}},
        {{"export", "portal.dat", "0x"}, {1, "", "Error: cannot parse integer from empty string\n"}},
    };
    // Every case exits 1; stdout holds only what the tool announces before its write fails.
    for (const auto& [args, expected] : cases) expect_run(args, expected);
    // No case creates a missing parent folder, and an id that is not found leaves no default-named
    // file.
    EXPECT_FALSE(std::filesystem::exists(path("out")));
    EXPECT_FALSE(std::filesystem::exists(path("0600001B.bin")));
}

// A path that cannot be opened for writing: a directory without write
// permission, or for root (who ignores permissions) a read-only sysfs file;
// empty when this machine offers neither.
std::filesystem::path unwritable_path(const std::filesystem::path& dir) {
    // Not root: a directory with only read and search permission refuses new entries, so opening
    // x.bin fails with EACCES.
    if (::geteuid() != 0) {
        std::filesystem::create_directories(dir / "locked");
        std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        return dir / "locked" / "x.bin";
    }
    // Root bypasses directory permissions, so a kernel file is probed with a write open instead of
    // being assumed unwritable.
    const std::filesystem::path notes = "/sys/kernel/notes";
    const int fd = ::open(notes.c_str(), O_WRONLY);
    // A descriptor that did open is closed; errno is then never read, because fd >= 0 ends the
    // test on the next line first.
    if (fd >= 0) ::close(fd);
    // An empty path means neither route gave a permission error; the caller skips.
    return fd < 0 && errno == EACCES ? notes : std::filesystem::path{};
}

// /dev/full opens fine and fails every write with ENOSPC, so these cases reach the write itself
// and not just the open.
TEST_F(ExportExtractTest, FailedWritesAreErrors) {
    const std::string full = "Error: No space left on device (os error 28)\n";
    // A regular file used as a parent directory makes the open fail with ENOTDIR.
    support::write_text(path("a_file"), "in the way");
    const std::vector<std::pair<std::vector<std::string>, Expected>> cases = {
        {{"export", "portal.dat", "0x0600001A", "-o", "/dev/full"}, {1, "", full}},
        {{"extract", "portal.dat", "0x0600001A", "-o", "/dev/full"}, {1, "", full}},
        {{"extract", "portal.dat", "0x0A000001", "-o", "/dev/full"}, {1, "", full}},
        {{"extract", "portal.dat", "0x01000001", "-o", "/dev/full"},
         {1, "Model 01000001 (GraphicsObject) exported as .bin (client custom format)\n", full}},
        {{"export", "portal.dat", "0x0600001A", "-o", "a_file/x.bin"}, {1, "", "Error: Not a directory (os error 20)\n"}},
        {{"extract", "portal.dat", "0x0A000001", "-o", "a_file/x.wav"}, {1, "", "Error: Not a directory (os error 20)\n"}},
    };
    for (const auto& [args, expected] : cases) expect_run(args, expected);

    // The file is written, then the announcement cannot be.
    const std::string stdout_full =
        "Error: could not write to standard output\n\nCaused by:\n    No space left on device (os error 28)\n";
    // Here stdout is /dev/full instead of the output file: the file is written, the announcement
    // fails, and the result is status 1 with a chained error.
    for (const auto& args : std::vector<std::vector<std::string>>{{"export", "portal.dat", "0x0600001A", "-o", "e.bin"},
                                               {"extract", "portal.dat", "0x0600001A", "-o", "e.jpg"},
                                               {"extract", "portal.dat", "0x01000001", "-o", "m.bin"}}) {
        // run_tool is called directly because the stdout target has to be set; cwd matches the
        // other runs, so portal.dat and the outputs resolve in dir.
        support::RunOptions to_full;
        to_full.cwd = dir.path();
        to_full.stdout_file = "/dev/full";
        const auto r = support::run_tool(args, to_full);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.err, stdout_full) << args[1];
    }

    // Whether a path is unwritable depends on the user and the machine, so the last check is
    // skipped when neither route works.
    const auto unwritable = unwritable_path(dir.path());
    if (unwritable.empty()) GTEST_SKIP() << "no unwritable path on this machine";
    // Both commands give EACCES for the sound, even though extract would otherwise convert it to
    // WAV.
    for (const auto* command : {"export", "extract"}) {
        expect_run({command, "portal.dat", "0x0A000001", "-o", unwritable.string()},
                   {1, "", "Error: Permission denied (os error 13)\n"});
    }
}

// The only directory entry claims 100 bytes at offset 0x00F00000, far past the end of the image,
// so reading it runs out of data.
TEST_F(ExportExtractTest, ABrokenChainIsAnIoError) {
    support::DatImage image(1024);
    support::DirectoryNode root;
    root.entries = {{0, 0x06000001, 0x00F00000, 100, 0, 0}};
    image.header.root_offset = image.store_node(root);
    write_image("broken.dat", image);
    expect_run({"extract", "broken.dat", "0x06000001"},
               {1, "", "Error: IO error: failed to fill whole buffer\n\nCaused by:\n    failed to fill whole buffer\n"});
}

TEST_F(ExportExtractTest, ExtractWritesAJpegThatDecodes) {
    expect_run({"extract", "portal.dat", "0x0600001A"},
               {0, "Extracted JPEG texture 0600001A to \"0600001A.jpg\"\n", ""});
    const Bytes jpeg = written("0600001A.jpg");
    // Only the JPEG payload is written: the record header is dropped, and the bytes equal
    // tiny_jpeg exactly.
    EXPECT_TRUE(jpeg == Bytes(support::tiny_jpeg().begin(), support::tiny_jpeg().end()));
    const auto djpeg = find_program("djpeg");
    ASSERT_FALSE(djpeg.empty()) << "djpeg (libjpeg-turbo-progs) is needed";
    const auto decoded = support::run_program(djpeg, {"-pnm", path("0600001A.jpg").string()});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    // djpeg -pnm emits a binary PPM; its header shows a 16 by 8 image with 255 as the maximum
    // sample value.
    EXPECT_TRUE(decoded.out.starts_with("P6\n16 8\n255\n")) << decoded.out.substr(0, 16);

    // An explicit -o is used as given even with a .png extension; the content is still the JPEG
    // bytes.
    expect_run({"extract", "portal.dat", "0x0600001A", "-o", "picture.png"},
               {0, "Extracted JPEG texture 0600001A to \"picture.png\"\n", ""});
    EXPECT_EQ(written("picture.png"), jpeg);
    // The 24-byte format-500 record has no image bytes, so the .jpg is empty and the run still
    // succeeds.
    expect_run({"extract", "portal.dat", "0x06000024"}, {0, "Extracted JPEG texture 06000024 to \"06000024.jpg\"\n", ""});
    EXPECT_TRUE(written("06000024.jpg").empty());
}

TEST_F(ExportExtractTest, ExtractWritesAWaveFileThatAReaderAccepts) {
    // The 1000-byte record becomes a 1014-byte WAV: a 44-byte header plus the 970 PCM bytes.
    expect_run({"extract", "portal.dat", "0x0A000001"}, {0, "Extracted WAV audio 0A000001 to \"0A000001.wav\"\n", ""});
    const Bytes wave = written("0A000001.wav");
    const Bytes record = file(0x0A000001);
    ASSERT_EQ(record.size(), 1000u);
    ASSERT_EQ(wave.size(), 1014u);
    EXPECT_EQ(std::string(wave.begin(), wave.begin() + 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes: 1014 - 8 = 1006.
    EXPECT_EQ(support::get_u32(wave, 4), 1006u);
    EXPECT_EQ(std::string(wave.begin() + 8, wave.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(support::get_u32(wave, 16), 16u);
    // The 16-byte fmt body is copied from record offset 12 onward.
    EXPECT_TRUE(std::equal(wave.begin() + 20, wave.begin() + 36, record.begin() + 12));
    EXPECT_EQ(std::string(wave.begin() + 36, wave.begin() + 40), "data");
    // The data size is the record less its 30-byte header, 1000 - 30 = 970; the samples are copied
    // from record offset 30.
    EXPECT_EQ(support::get_u32(wave, 40), 970u);
    EXPECT_TRUE(std::equal(wave.begin() + 44, wave.end(), record.begin() + 30));

    const auto python = find_program("python3");
    ASSERT_FALSE(python.empty()) << "python3 is needed";
    const auto read = support::run_program(
        python, {"-c",
                 "import sys, wave\n"
                 "w = wave.open(sys.argv[1])\n"
                 "frames = w.readframes(w.getnframes())\n"
                 "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes(), len(frames))\n",
                 path("0A000001.wav").string()});
    EXPECT_EQ(read.status, 0) << read.err;
    // Frames are 4 bytes (2 channels of 2 bytes), so 970 / 4 gives 242 whole frames and 968 bytes;
    // the last 2 bytes make no frame.
    EXPECT_EQ(read.out, "2 11025 2 242 968\n");

    // A 30-byte record has no samples, so only the 44-byte header is written.
    expect_run({"extract", "portal.dat", "0x0A00001E", "-o", "silence"},
               {0, "Extracted WAV audio 0A00001E to \"silence\"\n", ""});
    EXPECT_EQ(written("silence").size(), 44u);
}

TEST_F(ExportExtractTest, ExtractWritesEverythingElseRawAndSaysSo) {
    struct Case {
        std::uint32_t id;
        std::string out;
        std::string name;
    };
    const std::vector<Case> cases = {
        {0x06000123, "Texture 06000123 is not a JPEG (Format 21), exporting as .bin\n", "06000123.bin"},
        {0x06000020, "Texture 06000020 is not a JPEG (Format 7), exporting as .bin\n", "06000020.bin"},
        {0x01000001, "Model 01000001 (GraphicsObject) exported as .bin (client custom format)\n", "01000001.bin"},
        {0x0D000002, "No extraction specialist for type 0D, exporting raw .bin\n", "0D000002.bin"},
        // A 0x07 id is a texture by type, but extract goes by the top byte.
        {0x07000001, "No extraction specialist for type 07, exporting raw .bin\n", "07000001.bin"},
        {0x06000013, "Texture 06000013 is too short for its format (19 bytes), exporting as .bin\n", "06000013.bin"},
        {0x06000017, "Texture 06000017 is too short for its format (23 bytes), exporting as .bin\n", "06000017.bin"},
        {0x0A00001D, "Sound 0A00001D is too short for a WAV file (29 bytes), exporting as .bin\n", "0A00001D.bin"},
    };
    for (const auto& c : cases) {
        // Ids are formatted as 0x plus eight uppercase hex digits, the same digits the tool uses
        // in file names.
        expect_run({"extract", "portal.dat", fmt::format("0x{:08X}", c.id)}, {0, c.out, ""});
        // Every fallback writes the stored record unchanged; the message says why.
        EXPECT_EQ(written(c.name), file(c.id)) << c.name;
    }
    // A .wav name given with -o does not force conversion; the short record is still written raw.
    expect_run({"extract", "portal.dat", "0x0A00001D", "-o", "short.wav"},
               {0, "Sound 0A00001D is too short for a WAV file (29 bytes), exporting as .bin\n", ""});
    EXPECT_EQ(written("short.wav"), file(0x0A00001D));
}

}  // namespace
