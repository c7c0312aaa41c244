// Either container through one interface: opening by the provider's rules,
// the walk in list's order, lookups and reads.

#include <gtest/gtest.h>

#include "dattool/dat/container.hpp"
#include "dattool/dat/lrs.hpp"
#include "support/archive_builder.hpp"
#include "support/dat_builder.hpp"
#include "support/failure_text.hpp"
#include "support/lrs_compressor.hpp"
#include "support/temp_dir.hpp"

namespace {

using dat::Bytes;

// One walked entry as compared: the label ("-" when the entry has none), id, type, stored size,
// compression flag and the bytes read back. The defaulted == compares whole entries at once.
struct Seen {
    std::string ns;
    std::uint32_t id, type, size;
    bool compressed;
    Bytes bytes;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Drives the walker until next() yields an empty optional, reading each entry through the
// container. Results are unwrapped with value(), so a walk or read error ends the test instead of
// being recorded.
std::vector<Seen> walk_all(const dat::Container& container) {
    std::vector<Seen> seen;
    for (auto walker = container.walk();;) {
        auto entry = walker.next().value();
        if (!entry) break;
        seen.push_back({std::string(entry->label().value_or("-")), entry->id, entry->type, entry->size,
                        entry->compressed, container.read(*entry).value()});
    }
    return seen;
}

TEST(Container, DatEntriesCarryTheirDatasetNamespaceAndTypeInIdOrder) {
    support::TempDir dir;
    const Bytes text = support::patterned_bytes(3000);
    support::DatBuilder cell(256, 2);
    // Files are added out of id order; the walk below must return them in ascending id order.
    cell.add_file(0xA9B4FFFF, Bytes(252, 7)).add_file(0x0101FFFE, text, {.lrs = true}).add_file(0x01010100, Bytes(3, 1));
    cell.write(dir / "cell.dat");
    support::DatBuilder other(1024, 9);
    other.add_file(0x06000001, Bytes(5, 2));
    other.write(dir / "other.dat");

    const auto container = dat::Container::open(dir / "cell").value();  // the .dat sibling
    EXPECT_EQ(container.kind(), dat::ContainerKind::Dat);
    EXPECT_EQ(container.kind_label(), "DAT");
    EXPECT_EQ(container.file_count(), 3u);
    const auto seen = walk_all(container);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (Seen{"eor/cell", 0x01010100, 0xFD, 3, false, Bytes(3, 1)}));
    EXPECT_EQ(seen[1], (Seen{"eor/cell", 0x0101FFFE, 0xFF, seen[1].size, true, text}));
    EXPECT_NE(seen[1].size, text.size());  // the stored, compressed size
    EXPECT_EQ(seen[2], (Seen{"eor/cell", 0xA9B4FFFF, 0xFE, 252, false, Bytes(252, 7)}));
    // A DAT ignores the namespace argument: a label that matches nothing still finds the entry at
    // index 2.
    EXPECT_EQ(container.find("ignored/by/a/dat", 0xA9B4FFFF).value().offset, container.entry_at(2).value().offset);
    EXPECT_EQ(support::failure_text(container.find(std::nullopt, 5)), "File ID 00000005 not found in provider");

    const auto unknown = dat::Container::open(dir / "other.dat").value();
    // This DAT's entries carry no namespace, so walk_all's "-" placeholder shows.
    EXPECT_EQ(walk_all(unknown).at(0).ns, "-");
}

TEST(Container, ArchiveWalksIndexOrderAndFindsByNamespace) {
    support::TempDir dir;
    const Bytes big = support::patterned_bytes(5000);
    const auto archive = support::ArchiveBuilder()
                             .add("eor/portal", 2, Bytes{1, 2}, 6)
                             .add_compressed("eor/cell", 9, big, 0xFE)
                             .add("eor/cell", 1, Bytes{3}, 0xFD)
                             .build();
    support::write_bytes(dir / "a.ZRA", archive.bytes);
    const auto container = dat::Container::open(dir / "a.ZRA").value();
    EXPECT_EQ(container.kind(), dat::ContainerKind::Archive);
    // Index order sorts by namespace label and then id, so both eor/cell entries come before
    // eor/portal whatever the insertion order. The compressed entry reports its 5000-byte decoded
    // size, unlike the stored size in the DAT case.
    EXPECT_EQ(walk_all(container), (std::vector<Seen>{{"eor/cell", 1, 0xFD, 1, false, Bytes{3}},
                                                       {"eor/cell", 9, 0xFE, 5000, true, big},
                                                       {"eor/portal", 2, 6, 2, false, Bytes{1, 2}}}));
    EXPECT_EQ(container.read_file("eor/portal", 2).value(), (Bytes{1, 2}));
    // With two namespaces, a lookup without one is refused, an empty label is rejected as invalid,
    // and entry_at past the count names both the index and the count.
    EXPECT_EQ(support::failure_text(container.find(std::nullopt, 2)),
              "Other error: ZRA v2 archive contains multiple namespaces; explicit namespace lookup is required");
    EXPECT_EQ(support::failure_text(container.find("", 2)), "Invalid namespace: namespace label cannot be empty");
    EXPECT_EQ(support::failure_text(container.entry_at(3)), "Other error: entry 3 lies beyond the 3 entries");
}

TEST(Container, BadNamespaceBytesFailTheWalkAtTheirPlaceButStillRead) {
    support::TempDir dir;
    support::ArchiveEntry bad;
    bad.ns = "eor/\xFF";
    bad.file_id = 7;
    bad.stored = Bytes{9};
    bad.size = 1;
    // The namespace block is sound; only the record's own bytes are not.
    dat::ZraNamespaceIndexEntry span;
    span.namespace_bytes = dat::ResourceNamespace::new_("eor/portal").value().bytes();
    span.entry_count = 1;
    support::write_bytes(dir / "bad.zra",
                         support::ArchiveBuilder().add_entry(bad).namespace_records({span}).build().bytes);
    const auto container = dat::Container::open(dir / "bad.zra").value();
    auto walker = container.walk();
    // The walk fails at the bad record with an Invalid namespace message. Yet find without a
    // namespace still locates id 7 (the namespace block lists a single namespace), leaving the
    // entry's ns empty while its bytes still read.
    EXPECT_EQ(support::failure_text(walker.next()).rfind("Invalid namespace: ", 0), 0u);
    const auto found = container.find(std::nullopt, 7).value();
    EXPECT_FALSE(found.ns.has_value());
    EXPECT_EQ(container.read(found).value(), Bytes{9});
}

TEST(Container, OpenFollowsTheProviderRules) {
    support::TempDir dir;
    // Neither the .bin file nor any sibling exists, so opening fails and the message quotes the
    // given path.
    EXPECT_EQ(support::failure_text(dat::Container::open(dir / "data" / "client_portal.bin")),
              "Could not open provider for \"" + (dir / "data" / "client_portal.bin").string() +
                  "\". Expected .zra or .dat");
    support::write_bytes(dir / "x.dat", Bytes(3));
    support::write_bytes(dir / "x.zra", support::ArchiveBuilder().build().bytes);
    // With no extension, the .zra sibling is tried before .dat, so the archive opens even though
    // both exist.
    EXPECT_EQ(dat::Container::open(dir / "x").value().kind(), dat::ContainerKind::Archive);
    // The first sibling that exists decides, even when it does not open.
    support::write_bytes(dir / "y.zra", Bytes(3));
    support::DatBuilder().write(dir / "y.dat");
    support::DatBuilder().write(dir / "y.DAT");
    EXPECT_FALSE(dat::Container::open(dir / "y.tar").has_value());
    // An explicit uppercase .DAT extension is opened as a DAT; the extension check ignores case.
    EXPECT_EQ(dat::Container::open(dir / "y.DAT").value().kind(), dat::ContainerKind::Dat);
}

}  // namespace
