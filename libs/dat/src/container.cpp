#include "dattool/dat/container.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "archive/index_check.hpp"
#include "dattool/dat/archive/format.hpp"
#include "dattool/dat/container_path.hpp"
#include "dattool/dat/well_known.hpp"

namespace dat {
namespace {

enum class Format { Archive, Dat };

// Something exists at `path` when its metadata can be read (links followed).
bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<Format> format_by_extension(std::string_view path) {
    const auto extension = path_extension(path);
    if (!extension) return std::nullopt;
    if (extension_is(*extension, "zra")) return Format::Archive;
    if (extension_is(*extension, "dat")) return Format::Dat;
    return std::nullopt;
}

Expected<Container> open_reader(Format format, const std::filesystem::path& path) {
    if (format == Format::Archive) {
        auto reader = ZraReader::open(path);
        if (!reader) return fail(std::move(reader.error()));
        return Container::from(std::move(*reader));
    }
    auto database = DatDatabase::new_(path);
    if (!database) return fail(std::move(database.error()));
    return Container::from(std::move(*database));
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// An archive when the file begins with the archive magic; anything else,
// unreadable or short files included, is left to the DAT reader to judge.
Format format_by_content(const std::filesystem::path& path) {
    auto file = PositionalFile::open(path);
    if (!file) return Format::Dat;
    std::array<std::uint8_t, 4> magic{};
    auto got = file->read_up_to_at(magic, 0);
    const std::uint32_t word = std::uint32_t{magic[0]} | std::uint32_t{magic[1]} << 8 |
                               std::uint32_t{magic[2]} << 16 | std::uint32_t{magic[3]} << 24;
    return got && *got == magic.size() && word == kZraMagic ? Format::Archive : Format::Dat;
}

// With a label: that namespace's entry; without one: the archive's only
// namespace (an archive of several refuses).
Expected<ZraEntry> find_record(const ZraReader& reader, std::optional<std::string_view> label, std::uint32_t id) {
    if (!label) return reader.find_entry(id);
    auto ns = ResourceNamespace::new_(*label);
    if (!ns) return fail(ns.error());
    return reader.find_entry_with_namespace_id(*ns, id);
}

ZraEntry archive_record(const ContainerEntry& entry) {
    ZraEntry record;
    record.namespace_bytes = entry.namespace_bytes;
    record.file_id = entry.id;
    record.type_id = entry.type;
    record.offset = entry.offset;
    record.size = entry.size;
    record.comp_size = entry.stored_size;
    record.flags = static_cast<std::uint8_t>(entry.flags);
    return record;
}

}  // namespace

Expected<Container> Container::open_file(bool archive, const std::filesystem::path& path) {
    auto container = open_reader(archive ? Format::Archive : Format::Dat, path);
    if (!container) return container;
    container->path_ = path;
    container->identity_ = identity_of(path);
    return container;
}

Expected<Container> Container::open(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    if (const auto format = format_by_extension(raw)) return open_file(*format == Format::Archive, path);
    // The first sibling that exists decides, even when opening it fails.
    if (const std::string zra = with_extension(raw, "zra"); exists(zra)) return open_file(true, zra);
    if (const std::string dat = with_extension(raw, "dat"); exists(dat)) return open_file(false, dat);
    return fail(DatError::no_container(path));
}

Expected<Container> Container::open_named(const std::filesystem::path& path) {
    if (!is_regular_file(path.native())) return open(path);
    const auto format = format_by_extension(path.native());
    return open_file((format ? *format : format_by_content(path)) == Format::Archive, path);
}

bool Container::holds_namespace(const ResourceNamespace& ns) const {
    if (dat()) return dataset_namespace_ == ns;
    const auto& spans = zra()->namespace_spans();
    return std::any_of(spans.begin(), spans.end(),
                       [&](const auto& span) { return span.namespace_bytes == ns.bytes(); });
}

Container::Container(Reader reader) : reader_(std::move(reader)) {
    if (const auto* database = dat()) {
        dataset_kind_ = dataset_kind_from_header(database->header());
        if (const auto label = namespace_of_dataset(dataset_kind_)) dataset_namespace_ = ResourceNamespace::new_(*label).value();
    }
}

std::string_view Container::kind_label() const { return kind() == ContainerKind::Dat ? "DAT" : "ZRA"; }

std::uint64_t Container::file_count() const {
    if (const auto* database = dat()) return database->files().size();
    return zra()->header().entry_count;
}

std::uint64_t Container::file_len() const {
    if (const auto* database = dat()) return database->file_len();
    return zra()->file_len();
}

ContainerEntry Container::from_dat(const DatFileEntry& entry) const {
    ContainerEntry view;
    view.ns = dataset_namespace_;
    view.id = entry.id;
    view.type = static_cast<std::uint32_t>(entry.file_type_in_dat(dataset_kind_));
    view.size = entry.size;
    view.stored_size = entry.size;
    view.offset = entry.offset;
    view.flags = entry.bit_flags;
    view.compressed = view.lrs = entry.is_lrs_compressed();
    return view;
}

ContainerEntry Container::from_archive(const ZraEntry& record, std::optional<ResourceNamespace> ns) {
    ContainerEntry view;
    view.ns = std::move(ns);
    view.namespace_bytes = record.namespace_bytes;
    view.id = record.file_id;
    view.type = record.type_id;
    view.size = record.size;
    view.stored_size = record.comp_size;
    view.offset = record.offset;
    view.flags = record.flags;
    view.compressed = record.compressed();
    return view;
}

Expected<ContainerEntry> Container::entry_at(std::uint64_t position) const {
    if (position >= file_count()) {
        return fail(DatError::other(fmt::format("entry {} lies beyond the {} entries", position, file_count())));
    }
    if (const auto* database = dat()) return from_dat(database->files().entries()[position]);
    auto record = zra()->read_entry_at(static_cast<std::uint32_t>(position));
    if (!record) return fail(std::move(record.error()));
    auto ns = record->namespace_id();
    if (!ns) return fail(std::move(ns.error()));
    return from_archive(*record, *ns);
}

Expected<ContainerEntry> Container::find(std::optional<std::string_view> namespace_label, std::uint32_t id) const {
    if (const auto* database = dat()) {
        const DatFileEntry* entry = database->files().find(id);
        if (!entry) return fail(DatError::not_found(id));
        return from_dat(*entry);
    }
    auto record = find_record(*zra(), namespace_label, id);
    if (!record) return fail(std::move(record.error()));
    auto ns = record->namespace_id();
    return from_archive(*record, ns ? std::optional(*ns) : std::nullopt);
}

Expected<Bytes> Container::read(const ContainerEntry& entry, DataChecks checks) const {
    if (const auto* database = dat()) {
        DatFileEntry record;
        record.id = entry.id;
        record.offset = static_cast<std::uint32_t>(entry.offset);
        record.size = entry.stored_size;
        record.bit_flags = entry.flags;
        return database->read_entry(record, checks);
    }
    return zra()->read_entry_checked(archive_record(entry));
}

Expected<Bytes> Container::read_file(std::optional<std::string_view> namespace_label, std::uint32_t id,
                                     DataChecks checks) const {
    auto entry = find(namespace_label, id);
    if (!entry) return fail(std::move(entry.error()));
    return read(*entry, checks);
}

std::string ContainerEntry::name() const {
    if (ns) return fmt::format("{}:{:08X}", ns->as_str(), id);
    return fmt::format("{:08X}", id);
}

EntryWalker::EntryWalker(const Container& container, WalkChecks checks) : container_(container) {
    if (const auto* reader = container.zra()) {
        archive_.emplace(*reader);
        if (checks == WalkChecks::Strict) index_check_ = std::make_unique<ZraIndexCheck>(*reader);
    }
}

EntryWalker::EntryWalker(EntryWalker&&) noexcept = default;
EntryWalker::~EntryWalker() = default;

Expected<std::optional<ContainerEntry>> EntryWalker::next() {
    if (const auto* database = container_.dat()) {
        const auto entries = database->files().entries();
        if (position_ >= entries.size()) return std::nullopt;
        return container_.from_dat(entries[position_++]);
    }
    const auto position = static_cast<std::uint32_t>(position_);
    auto more = archive_->next_into(record_);
    if (!more) return fail(std::move(more.error()));
    if (!*more) {
        if (index_check_ && index_check_->needs_second_pass()) {
            auto apart = index_check_->after_walk();
            if (!apart) return fail(std::move(apart.error()));
            if (!apart->empty()) return fail(DatError::corruption(apart->front().name + " " + apart->front().what));
        }
        return std::nullopt;
    }
    if (index_check_) {
        problems_.clear();
        const std::string name = index_check_->check(position, record_, problems_);
        // A record whose stored length differs from its size fails when it
        // is read, naming it like every other unreadable file; a label with
        // control characters is refused only where it would be written.
        std::erase_if(problems_, [](const RecordProblem& p) {
            return p.kind == RecordProblem::Kind::Size || p.kind == RecordProblem::Kind::Label;
        });
        if (!problems_.empty()) {
            const RecordProblem& first = problems_.front();
            if (first.kind == RecordProblem::Kind::Order) {
                return fail(DatError::corruption(
                    fmt::format("entries out of order: {} at position {} follows {}", name, position, first.other)));
            }
            return fail(DatError::corruption(name + " " + first.what));
        }
    }
    auto ns = labels_.checked_namespace_of(record_);
    if (!ns) return fail(std::move(ns.error()));
    ++position_;
    return Container::from_archive(record_, **ns);
}

}  // namespace dat
