#include "mount/page_pusher.hpp"

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>

namespace app::mount {

PagePusher::PagePusher(const dat::ResourceTree& tree, fuse_session* session)
    : tree_(tree), session_(session), thread_([this] { run(); }) {}

PagePusher::~PagePusher() { stop(); }

void PagePusher::reading(dat::NodeId node) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (next_ > node && next_ - node <= 2 * kFilesAhead) {
            // The reader caught up with files being stored: the thread goes
            // on from where it is, a window past the reader.
            files_ahead_ = static_cast<std::size_t>((next_ - node) / 2);
            bytes_ahead_ = 0;
        } else {
            next_ = tree_.next_file(node).value_or(0);
            files_ahead_ = 0;
            bytes_ahead_ = 0;
        }
    }
    wake_.notify_one();
}

void PagePusher::stop() {
    if (!thread_.joinable()) return;
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    while (!wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return stopped_; })) {
        lock.unlock();
        answer_one();
        lock.lock();
    }
    lock.unlock();
    thread_.join();
}

// One request, if one comes within a moment, answered as the loop would.
void PagePusher::answer_one() {
    pollfd device{fuse_session_fd(session_), POLLIN, 0};
    if (::poll(&device, 1, 20) != 1 || (device.revents & POLLIN) == 0) return;
    fuse_buf buffer{};
    if (fuse_session_receive_buf(session_, &buffer) > 0) fuse_session_process_buf(session_, &buffer);
    std::free(buffer.mem);
}

void PagePusher::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] {
            return stopping_ || (next_ != 0 && files_ahead_ < kFilesAhead && bytes_ahead_ < kBytesAhead);
        });
        if (stopping_) break;
        const dat::NodeId node = next_;
        lock.unlock();
        std::uint64_t stored = 0;
        std::optional<dat::NodeId> after;
        try {
            stored = store(node);
            after = tree_.next_file(node);
        } catch (...) {
            // Out of memory: the file is not stored; its read will say so.
        }
        lock.lock();
        if (next_ != node) continue;  // a read moved the window meanwhile
        next_ = after.value_or(0);
        ++files_ahead_;
        bytes_ahead_ += stored;
    }
    stopped_ = true;
    wake_.notify_all();
}

// Read as a read request reads it, checks included: the kernel then holds
// exactly the bytes a read would have given.
std::uint64_t PagePusher::store(dat::NodeId node) {
    const auto known = tree_.known_attributes(node);
    if (!known || known->kind != dat::NodeKind::File || known->size == 0 || known->size > kLargestFile) return 0;
    thread_local dat::Bytes bytes;
    bytes.resize(static_cast<std::size_t>(known->size));
    const auto read = tree_.read(node, 0, bytes);
    if (!read || *read != bytes.size()) return 0;
    fuse_bufvec buffer = FUSE_BUFVEC_INIT(bytes.size());
    buffer.buf[0].mem = bytes.data();
    // A node the kernel has forgotten is refused (ENOENT): nothing to do.
    fuse_lowlevel_notify_store(session_, node, 0, &buffer, fuse_buf_copy_flags{});
    return bytes.size();
}

}  // namespace app::mount
