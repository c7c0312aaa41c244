#include "dattool/dat/workflows/pack.hpp"

#include <algorithm>

namespace dat {
namespace {

class LooseFileSources final : public ArchiveSources {
public:
    LooseFileSources(std::vector<LooseFile> files, std::string_view label) : files_(std::move(files)), label_(label) {
        std::sort(files_.begin(), files_.end(), [](const LooseFile& a, const LooseFile& b) { return a.id < b.id; });
    }

    std::size_t size() const override { return files_.size(); }
    ArchiveResource resource(std::size_t index) const override {
        return {label_, files_[index].id, files_[index].type, false};
    }
    JobResult<Bytes> read(std::size_t index) const override {
        auto bytes = read_whole_file(files_[index].path);
        if (!bytes) return job_failure(bytes.error());
        return std::move(*bytes);
    }

private:
    std::vector<LooseFile> files_;
    std::string_view label_;
};

}  // namespace

JobResult<ArchiveSummary> pack_loose_files(std::vector<LooseFile> files, std::string_view label,
                                           const std::filesystem::path& output, const ArchiveJob& job,
                                           const ProgressCallback& progress) {
    const LooseFileSources sources(std::move(files), label);
    return write_archive(output, sources, job, progress);
}

}  // namespace dat
