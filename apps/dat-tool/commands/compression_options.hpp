#pragma once
// How the commands that write archive frames choose them: -c, --checksum
// where a command offers it, and zstd's --level / --ultra. Any of them asks
// for compression; the level is 3 unless given, so the bytes stay those of
// a plain -c.

#include <optional>

#include "arguments.hpp"
#include "dattool/dat/archive/writer.hpp"

namespace app {

class CompressionOptions {
public:
    enum class Checksum { Offered, NotOffered };

    // -c (and --checksum) where a command has always had them in its help;
    // then, after the options that were there before, the level.
    void declare(Arguments& arguments, Checksum checksum) {
        arguments.flag(compress_, "-c,--compress", "Enable compression");
        if (checksum == Checksum::Offered) {
            arguments.flag(checksum_, "--checksum", "Compress, each frame with zstd's content checksum");
        }
    }
    void declare_level(Arguments& arguments) { arguments.compression_level(level_, ultra_); }

    dat::ZraCompression chosen() const {
        return {.enabled = compress_ || checksum_ || level_.has_value(),
                .checksum = checksum_,
                .level = level_ ? static_cast<int>(*level_) : dat::kDefaultCompressionLevel};
    }

private:
    bool compress_ = false;
    bool checksum_ = false;
    std::optional<unsigned> level_;
    bool ultra_ = false;
};

}  // namespace app
