#include "mount/page_pusher.hpp"

#define FUSE_USE_VERSION 312
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

namespace app::mount {

std::unique_ptr<PagePusher> PagePusher::start(const dat::ResourceTree& tree, fuse_session* session) {
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) return nullptr;
    std::uint32_t session_device = static_cast<std::uint32_t>(fuse_session_fd(session));
    if (::ioctl(device, FUSE_DEV_IOC_CLONE, &session_device) != 0) {
        ::close(device);
        return nullptr;
    }
    return std::unique_ptr<PagePusher>(new PagePusher(tree, device));
}

PagePusher::PagePusher(const dat::ResourceTree& tree, int device)
    : tree_(tree), device_(device), thread_([this] { run(); }) {}

PagePusher::~PagePusher() {
    stop();
    ::close(device_);
}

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
    wake_.notify_all();
}

void PagePusher::stop() {
    if (!thread_.joinable()) return;
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    while (!wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return stopped_; })) {
        lock.unlock();
        refuse_one();
        lock.lock();
    }
    lock.unlock();
    thread_.join();
}

// One request, if one comes within a moment, answered as a closed
// connection answers it. Forgets take no answer.
void PagePusher::refuse_one() {
    pollfd device{device_, POLLIN, 0};
    if (::poll(&device, 1, 20) != 1 || (device.revents & POLLIN) == 0) return;
    // The kernel reads no request into less than room for its largest
    // write, which libfuse caps at 256 pages.
    const std::size_t room = 256 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + 8192;
    std::vector<std::uint64_t> request(room / sizeof(std::uint64_t));
    const ssize_t got = ::read(device_, request.data(), room);
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) return;
    const auto& in = *reinterpret_cast<const fuse_in_header*>(request.data());
    if (in.opcode == FUSE_FORGET || in.opcode == FUSE_BATCH_FORGET) return;
    const fuse_out_header out{sizeof(fuse_out_header), -ENOTCONN, in.unique};
    [[maybe_unused]] const ssize_t sent = ::write(device_, &out, sizeof out);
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
    fuse_notify_store_out store{};
    store.nodeid = node;
    store.size = static_cast<std::uint32_t>(bytes.size());
    fuse_out_header header{};
    header.len = static_cast<std::uint32_t>(sizeof header + sizeof store + bytes.size());
    header.error = FUSE_NOTIFY_STORE;  // a notification: its code where an answer has its error
    iovec parts[] = {{&header, sizeof header}, {&store, sizeof store}, {bytes.data(), bytes.size()}};
    // A node the kernel has forgotten is refused (ENOENT): nothing to do.
    [[maybe_unused]] const ssize_t sent = ::writev(device_, parts, 3);
    return bytes.size();
}

}  // namespace app::mount
