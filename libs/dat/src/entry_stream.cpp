#include "dattool/dat/entry_stream.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "dattool/dat/archive/zstd_frames.hpp"
#include "dattool/dat/dat_chain.hpp"
#include "dattool/dat/lrs.hpp"

namespace dat {

// Stored bytes in order, a piece at a time: an archive entry's range, or a
// DAT file's block chain (which must hold the whole file).
class StoredPieces {
public:
    virtual ~StoredPieces() = default;
    // The next stored bytes; empty after the last.
    virtual Expected<std::span<const std::uint8_t>> next() = 0;
};

namespace {

constexpr std::size_t kStoredPiece = 256 * 1024;
constexpr std::size_t kOutputPiece = 128 * 1024;

class ArchivePieces final : public StoredPieces {
public:
    ArchivePieces(const ZraReader& reader, ZraEntry record) : reader_(reader), record_(record) {}

    Expected<std::span<const std::uint8_t>> next() override {
        const std::uint64_t left = record_.comp_size - position_;
        if (left == 0) return std::span<const std::uint8_t>();
        buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kStoredPiece)));
        if (auto read = reader_.read_entry_stored_at(record_, position_, buffer_); !read) return fail(read.error());
        position_ += buffer_.size();
        return std::span<const std::uint8_t>(buffer_);
    }

private:
    const ZraReader& reader_;
    ZraEntry record_;
    std::uint64_t position_ = 0;
    Bytes buffer_;
};

class ChainPieces final : public StoredPieces {
public:
    explicit ChainPieces(DatChainReader chain) : chain_(std::move(chain)) {}
    Expected<std::span<const std::uint8_t>> next() override { return chain_.next(kStoredPiece); }

private:
    DatChainReader chain_;
};

}  // namespace

class EntryStream::Decoder {
public:
    Decoder(std::unique_ptr<StoredPieces> stored, std::uint32_t id, std::optional<std::uint64_t> declared)
        : stored_(std::move(stored)), id_(id), declared_(declared) {}
    virtual ~Decoder() = default;

    Expected<std::span<const std::uint8_t>> next() {
        if (over_) return std::span<const std::uint8_t>();
        auto piece = produce();
        if (!piece) over_ = true;
        if (piece && piece->empty()) over_ = true;
        if (piece) position_ += piece->size();
        return piece;
    }

    std::uint64_t position() const { return position_; }
    std::optional<std::uint64_t> declared() const { return declared_; }
    const std::string& explanation() const { return explanation_; }

protected:
    virtual Expected<std::span<const std::uint8_t>> produce() = 0;

    std::unexpected<DatError> explained(DatError error, std::string explanation) {
        explanation_ = std::move(explanation);
        return fail(std::move(error));
    }

    std::unique_ptr<StoredPieces> stored_;
    std::uint32_t id_;
    std::optional<std::uint64_t> declared_;
    std::uint64_t position_ = 0;

private:
    bool over_ = false;
    std::string explanation_;
};

namespace {

// Stored bytes that are the file: their count was checked against the
// declared size when the stream was opened.
class PlainDecoder final : public EntryStream::Decoder {
public:
    using Decoder::Decoder;

protected:
    Expected<std::span<const std::uint8_t>> produce() override { return stored_->next(); }
};

class ZstdDecoder final : public EntryStream::Decoder {
public:
    using Decoder::Decoder;

protected:
    Expected<std::span<const std::uint8_t>> produce() override {
        out_.resize(kOutputPiece);
        for (;;) {
            if (consumed_ == input_.size() && !input_done_) {
                auto piece = stored_->next();
                if (!piece) return fail(std::move(piece.error()));
                input_.assign(piece->begin(), piece->end());
                consumed_ = 0;
                input_done_ = input_.empty();
            }
            auto wrote = frames_.decode(input_, consumed_, out_);
            if (!wrote) return explained(DatError::decompression_failed(id_), "zstd data does not decode: " + wrote.error());
            if (position_ + *wrote > *declared_) {
                return explained(DatError::decompression_failed(id_),
                                 std::string("zstd data does not decode: ") + ZstdFrameStream::output_too_large());
            }
            if (*wrote > 0) return std::span<const std::uint8_t>(out_.data(), *wrote);
            if (consumed_ < input_.size() || !input_done_) continue;
            // No input left and nothing more came out: the end.
            if (!frames_.between_frames()) {
                return explained(DatError::decompression_failed(id_),
                                 std::string("zstd data does not decode: ") + ZstdFrameStream::incomplete_frames());
            }
            if (position_ != *declared_) {
                return explained(
                    DatError::corruption(fmt::format("Decompressed size mismatch for 0x{:08X}: expected {}, got {}", id_,
                                                     *declared_, position_)),
                    fmt::format("zstd data decodes to {} bytes, size says {}", position_, *declared_));
            }
            return std::span<const std::uint8_t>();
        }
    }

private:
    ZstdFrameStream frames_;
    Bytes input_;
    std::size_t consumed_ = 0;
    bool input_done_ = false;
    Bytes out_;
};

class LrsDecoder final : public EntryStream::Decoder {
public:
    using Decoder::Decoder;

protected:
    Expected<std::span<const std::uint8_t>> produce() override {
        for (;;) {
            out_.clear();
            auto piece = stored_->next();
            if (!piece) return fail(std::move(piece.error()));
            stored_bytes_ += piece->size();
            if (piece->empty()) return end();
            lrs_.feed(*piece, &out_);
            if (!declared_) declared_ = lrs_.declared();
            if (!out_.empty()) return std::span<const std::uint8_t>(out_);
        }
    }

private:
    Expected<std::span<const std::uint8_t>> end() {
        lrs_.finish(nullptr);
        if (auto wrong = lrs_.length_problem(stored_bytes_)) {
            return explained(DatError::corruption(fmt::format("file {:08X}: {}", id_, *wrong)), *wrong);
        }
        return std::span<const std::uint8_t>();
    }

    LrsStreamDecoder lrs_;
    std::uint64_t stored_bytes_ = 0;
    Bytes out_;
};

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

Expected<EntryStream> EntryStream::open(const Container& container, const ContainerEntry& entry) {
    if (const DatDatabase* database = container.dat()) {
        DatFileEntry record;
        record.id = entry.id;
        record.offset = static_cast<std::uint32_t>(entry.offset);
        record.size = entry.stored_size;
        record.bit_flags = entry.flags;
        auto chain = database->chain(record, ChainEnd::Complete);
        if (!chain) return fail(std::move(chain.error()));
        auto pieces = std::make_unique<ChainPieces>(std::move(*chain));
        if (entry.lrs) return EntryStream(std::make_unique<LrsDecoder>(std::move(pieces), entry.id, std::nullopt));
        return EntryStream(std::make_unique<PlainDecoder>(std::move(pieces), entry.id, entry.stored_size));
    }
    const ZraReader& reader = *container.zra();
    const ZraEntry record = archive_record(entry);
    if (auto in_file = reader.check_stored_range(record); !in_file) return fail(std::move(in_file.error()));
    auto pieces = std::make_unique<ArchivePieces>(reader, record);
    if (record.compressed()) {
        return EntryStream(std::make_unique<ZstdDecoder>(std::move(pieces), entry.id, record.size));
    }
    if (record.comp_size != record.size) {
        return fail(DatError::corruption(fmt::format("Entry size mismatch for 0x{:08X}: the index says {} bytes, the data {}",
                                                     record.file_id, record.size, record.comp_size)));
    }
    return EntryStream(std::make_unique<PlainDecoder>(std::move(pieces), entry.id, record.size));
}

EntryStream::EntryStream(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
EntryStream::EntryStream(EntryStream&&) noexcept = default;
EntryStream& EntryStream::operator=(EntryStream&&) noexcept = default;
EntryStream::~EntryStream() = default;

Expected<std::span<const std::uint8_t>> EntryStream::next() { return decoder_->next(); }
std::uint64_t EntryStream::position() const { return decoder_->position(); }
std::optional<std::uint64_t> EntryStream::declared_size() const { return decoder_->declared(); }
const std::string& EntryStream::explanation() const { return decoder_->explanation(); }

}  // namespace dat
