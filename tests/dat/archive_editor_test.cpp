// The archive editor in process: what each edit makes of the index and the
// namespace block, the writers' very bytes from compaction, which bytes are
// reclaimable, where loose files go, and the lock.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "dattool/dat/archive/editor.hpp"
#include "dattool/dat/archive/space.hpp"
#include "dattool/dat/archive/writer.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace {

using dat::ArchiveEditor;
using dat::Bytes;
using support::ArchiveBuilder;

dat::ResourceNamespace ns(std::string_view label) { return dat::ResourceNamespace::new_(label).value(); }

ArchiveEditor edit(const std::filesystem::path& path) { return ArchiveEditor::open(path).value().value(); }

std::vector<dat::ZraEntry> index_of(const dat::ZraReader& reader) {
    std::vector<dat::ZraEntry> entries;
    for (std::uint32_t i = 0; i < reader.header().entry_count; ++i) entries.push_back(reader.read_entry_at(i).value());
    return entries;
}

// (label, id, decoded bytes) of every entry in index order.
std::vector<std::tuple<std::string, std::uint32_t, Bytes>> entries_of(const dat::ZraReader& reader) {
    std::vector<std::tuple<std::string, std::uint32_t, Bytes>> entries;
    for (const auto& e : index_of(reader)) {
        entries.emplace_back(std::string(e.namespace_id().value().as_str()), e.file_id, reader.read_entry_data(e).value());
    }
    return entries;
}

TEST(ArchiveSpace, ReclaimableBytesAreThoseNothingPointsAt) {
    constexpr std::uint64_t kOffsetField = 40;
    const auto three = [] {
        return ArchiveBuilder().add("eor/portal", 1, Bytes(100, 1)).add("eor/portal", 2, Bytes(50, 2)).add("eor/portal", 3, Bytes(10, 3));
    };
    auto gap = three().build();  // record 1 (id 2) moved onto record 2's bytes: its own 50 are free, 10 shared
    support::put_u64(gap.bytes, gap.record_offset(1) + kOffsetField, 24 + 100 + 50);
    auto beyond = three().build();  // record 2 points past the end of the file, at its last 4 bytes
    support::put_u64(beyond.bytes, beyond.record_offset(2) + kOffsetField, beyond.bytes.size() - 4);
    const struct {
        const char* name;
        Bytes bytes;
        std::uint64_t reclaimable;
    } cases[] = {
        {"as the writers write it", three().build().bytes, 0},
        {"bytes after the index", three().trailing(Bytes(77, 0)).build().bytes, 77},
        {"a record over another's bytes", gap.bytes, 50},
        {"a record partly beyond the file", beyond.bytes, 10},
        {"empty", ArchiveBuilder().build().bytes, 0},
    };
    for (const auto& c : cases) {
        auto reader = dat::ZraReader::from_source(std::make_unique<dat::MemorySource>(c.bytes)).value();
        const auto space = dat::archive_space(reader).value();
        EXPECT_EQ(space.file_len, c.bytes.size()) << c.name;
        EXPECT_EQ(space.reclaimable(), c.reclaimable) << c.name;
    }
}

// The stored forms a writer is handed, in index order, give the archive
// that compaction must give byte for byte.
Bytes written_anew(const dat::ZraReader& reader, const std::filesystem::path& path) {
    auto writer = dat::ZraStreamWriter::create(path, false).value();
    for (const auto& e : index_of(reader)) {
        dat::ZraEncodedResource stored{reader.read_entry_stored(e).value(), e.size, e.compressed(), std::nullopt};
        EXPECT_TRUE(writer.write_encoded(e.namespace_id().value().as_str(), e.file_id, e.type_id, std::move(stored),
                                         e.pruned()));
    }
    EXPECT_TRUE(std::move(writer).finish());
    return support::read_bytes(path);
}

TEST(ArchiveEditor, CompactionGivesTheWritersBytes) {
    support::TempDir dir;
    // Data out of index order with a gap, unknown flag bits and a storage
    // id (which a writer never sets), bytes after the index; short runs of
    // stored bytes and one long enough for the kernel to copy.
    auto built = ArchiveBuilder()
                     .add("eor/portal", 9, Bytes(40, 9), 6, dat::kZraFlagPruned | 0x02)
                     .add_compressed("eor/portal", 2, support::patterned_bytes(3000), 6)
                     .add("eor/cell", 5, Bytes(10, 5), 0xFE)
                     .add("eor/portal", 7, support::patterned_bytes(100 << 10, 7), 6)
                     .add("eor/cell", 4, {}, 0xFE)
                     .trailing(Bytes(33, 0xEE))
                     .build();
    built.bytes[built.record_offset(4) + 57] = 7;  // storage_id of eor/portal:00000009
    support::write_bytes(dir / "a.zra", built.bytes);
    auto editor = edit(dir / "a.zra");
    const auto expected = written_anew(editor.reader(), dir / "expected.zra");

    const auto to_file = editor.compact(dir / "copy.zra").value();
    EXPECT_EQ(support::read_bytes(dir / "copy.zra"), expected);
    EXPECT_EQ(to_file.files, 5u);
    EXPECT_EQ(to_file.removed_bytes, built.bytes.size() - expected.size());
    EXPECT_EQ(support::read_bytes(dir / "a.zra"), built.bytes);
    EXPECT_TRUE(editor.compact("/dev/null"));  // copied through a buffer: no kernel copy into a device

    const auto before = entries_of(editor.reader());
    ASSERT_TRUE(editor.compact());
    EXPECT_EQ(support::read_bytes(dir / "a.zra"), expected);
    EXPECT_EQ(entries_of(editor.reader()), before) << "the editor reads the new file";
    EXPECT_EQ(editor.space().value().reclaimable(), 0u);
    // It still holds the lock, of the new file now.
    EXPECT_FALSE(ArchiveEditor::open(dir / "a.zra").value());
}

TEST(ArchiveEditor, EditsMergeIntoTheIndexAndTheNamespaceBlock) {
    support::TempDir dir;
    support::write_bytes(dir / "a.zra", ArchiveBuilder()
                                            .add("eor/portal", 1, Bytes{'a'}, 6)
                                            .add("eor/portal", 5, Bytes{'e'}, 6)
                                            .add("mods/x", 1, Bytes{'x'}, 6)
                                            .build()
                                            .bytes);
    auto editor = edit(dir / "a.zra");
    std::vector<dat::AddedResource> added;
    added.push_back({ns("eor/portal"), 3, 6, Bytes{'c'}});
    added.push_back({ns("eor/cell"), 7, 0xFE, Bytes{'g'}});
    added.push_back({ns("eor/portal"), 5, 6, Bytes{'E'}});
    EXPECT_EQ(editor.add(added, {}).error().error.message(), "Duplicate namespaced file eor/portal:00000005 detected");
    const auto summary = editor.add(added, {.compression = {}, .replace = true}).value();
    EXPECT_EQ(summary.added, 2u);
    EXPECT_EQ(summary.replaced, 1u);

    using Entries = std::vector<std::tuple<std::string, std::uint32_t, Bytes>>;
    EXPECT_EQ(entries_of(editor.reader()), (Entries{{"eor/cell", 7, {'g'}},
                                                    {"eor/portal", 1, {'a'}},
                                                    {"eor/portal", 3, {'c'}},
                                                    {"eor/portal", 5, {'E'}},
                                                    {"mods/x", 1, {'x'}}}));
    EXPECT_EQ(editor.reader().namespace_spans(),
              (std::vector{support::span("eor/cell", 0, 1), support::span("eor/portal", 1, 3),
                           support::span("mods/x", 4, 1)}));

    const std::uint32_t ids[] = {1, 1};
    EXPECT_EQ(editor.remove(ids, "mods/x").value().removed, 1u);
    EXPECT_EQ(editor.reader().namespace_spans(),
              (std::vector{support::span("eor/cell", 0, 1), support::span("eor/portal", 1, 3)}));
    const std::uint32_t missing[] = {3, 4};
    EXPECT_EQ(editor.remove(missing, "eor/portal").error().error.message(), "File ID 00000004 not found in provider");
    const std::uint32_t all[] = {1, 3, 5};
    ASSERT_TRUE(editor.remove(all, "eor/portal"));
    const std::uint32_t last[] = {7};
    ASSERT_TRUE(editor.remove(last, std::nullopt));  // the only namespace left
    // Nothing left: the header and namespace block of an empty archive.
    EXPECT_EQ(editor.reader().header().entry_count, 0u);
    EXPECT_EQ(editor.reader().header().metadata_size, 4u);
    EXPECT_EQ(editor.space().value().referenced, 28u);
}

TEST(ArchiveEditor, LooseFilesGoToTheOnlyNamespaceOrByTheArchivesName) {
    support::TempDir dir;
    const struct {
        const char* name;
        Bytes archive;
        std::string expected;  // the label, or the error's message
    } cases[] = {
        {"one.zra", ArchiveBuilder().add("mods/x", 1, {}).build().bytes, "mods/x"},
        {"Cells.zra", ArchiveBuilder().build().bytes, "eor/cell"},
        {"other.zra", ArchiveBuilder().build().bytes, "eor/portal"},
        {"two.zra", ArchiveBuilder().add("a", 1, {}).add("b", 1, {}).build().bytes,
         "Other error: ZRA v2 archive contains multiple namespaces; explicit namespace lookup is required"},
    };
    for (const auto& c : cases) {
        support::write_bytes(dir / c.name, c.archive);
        const auto chosen = edit(dir / c.name).default_namespace();
        EXPECT_EQ(chosen ? std::string(chosen->as_str()) : chosen.error().message(), c.expected) << c.name;
    }
}

TEST(ArchiveEditor, OneEditorAtATime) {
    support::TempDir dir;
    support::write_bytes(dir / "a.zra", ArchiveBuilder().add("eor/portal", 1, Bytes{'a'}).build().bytes);
    auto first = edit(dir / "a.zra");
    EXPECT_FALSE(ArchiveEditor::open(dir / "a.zra").value()) << "held: no second editor";

    auto waiting = std::async(std::launch::async, [&] { return ArchiveEditor::open(dir / "a.zra", true); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The first compacts the archive into a new file before it lets go: the
    // one waiting gets the lock of the new file, and sees what it holds.
    std::vector<dat::AddedResource> added;
    added.push_back({ns("eor/portal"), 2, 6, Bytes{'b'}});
    ASSERT_TRUE(first.add(added, {}));
    ASSERT_TRUE(first.compact());
    first.close();
    auto second = waiting.get().value();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->reader().header().entry_count, 2u);
    EXPECT_EQ(second->identity(), dat::identity_of(dir / "a.zra"));

    support::write_bytes(dir / "p.dat", Bytes(1024, 0));
    EXPECT_EQ(ArchiveEditor::open(dir / "p.dat").error().message(),
              "Other error: \"" + (dir / "p.dat").string() + "\" is a DAT; only archives are edited");
}

}  // namespace
