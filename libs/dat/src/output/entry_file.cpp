#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include <atomic>

#include "archive/fault_points.hpp"
#include "dattool/dat/output.hpp"
#include "temporaries.hpp"

namespace dat {
namespace {

// Set once a folder refused an unnamed file for want of support (an older
// kernel, a file system without it): the files after it go straight to the
// temporary-and-rename path, without asking again each time.
std::atomic<bool> unnamed_unsupported{false};

bool is_unsupported(int code) { return code == EOPNOTSUPP || code == EISDIR || code == EINVAL; }

IoResult<OutputFile> create_unnamed_beside(const std::filesystem::path& target) {
    if (unnamed_unsupported.load(std::memory_order_relaxed)) return std::unexpected(IoError::from_errno(EOPNOTSUPP));
    // Tests pretend to be on a file system without unnamed files.
    if (fault_points::refuse_unnamed_files()) return std::unexpected(IoError::from_errno(EOPNOTSUPP));
    auto file = OutputFile::create_unnamed(target.parent_path());
    if (!file && file.error().kind() == IoError::Kind::Os && is_unsupported(file.error().os_code())) {
        unnamed_unsupported.store(true, std::memory_order_relaxed);
    }
    return file;
}

}  // namespace

IoResult<EntryFile> EntryFile::open(const std::filesystem::path& target, const InputFiles* inputs) {
    auto unnamed = create_unnamed_beside(target);
    if (unnamed) return EntryFile(target, inputs, std::move(*unnamed));
    // Any failure takes the named path: it reports what a folder that takes
    // no new files says, in the same words as ever.
    auto named = ReplacementFile::open(target, {.durable = false, .replace_entry = true, .inputs = inputs});
    if (!named) return std::unexpected(named.error());
    return EntryFile(std::move(*named));
}

IoResult<void> EntryFile::commit() {
    if (named_) return named_->commit();
    auto linked = unnamed_->link_to(target_);
    if (!linked && linked.error().kind() == IoError::Kind::Os && linked.error().os_code() == EEXIST) {
        linked = replace_taken_name();
    }
    if (!linked) return linked;
    // Closed only now: closing first would lose the file. A local file
    // system reports no delayed write errors here.
    return unnamed_->close();
}

// The name is taken: the file gets a temporary name and is renamed over
// it, as a ReplacementFile with replace_entry does (a link there swapped,
// a folder there failing the rename).
IoResult<void> EntryFile::replace_taken_name() {
    if (inputs_) {
        if (auto refused = refuse_input(target_, *inputs_, true); !refused) return refused;
    }
    auto temporary = output_detail::link_temporary(target_, *unnamed_);
    if (!temporary) return std::unexpected(temporary.error());
    if (::rename(temporary->c_str(), target_.c_str()) != 0) {
        const IoError error = IoError::last_os_error();
        ::unlink(temporary->c_str());
        return std::unexpected(error);
    }
    return {};
}

}  // namespace dat
