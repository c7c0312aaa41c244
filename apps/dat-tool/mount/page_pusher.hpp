#pragma once
// Reading a folder ahead of a program that reads its files in order (find
// and cat, a copy, a backup): when a read of a file reaches the daemon, the
// files listed after it are decoded on a thread of their own and stored in
// the kernel's page cache, so that their reads are answered by the kernel
// without a round trip to the daemon (one wake-up of the daemon and one of
// the reader per file otherwise). Used only where the kernel opens files
// itself: an open of such a file keeps what is cached for it.
//
// Bounded: at most kFilesAhead files and kBytesAhead bytes past the last
// read that reached the daemon, each a small file whose size is known
// (large ones keep their own reads), one file in memory at a time. A file
// that fails to read is simply not stored: its read reaches the daemon and
// fails there as it would have.
//
// The thread writes to a device of its own, cloned from the session's:
// storing into a file whose read waits for its answer waits with it, and
// once the loop has ended the session's device may hold such a read that
// nothing will answer. Closing the session's device (the unmount) ends the
// reads it holds; stop() answers the rest with ENOTCONN, as a closed
// connection would, until the thread has ended.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "dattool/dat/resource_tree.hpp"

struct fuse_session;

namespace app::mount {

class PagePusher {
public:
    static constexpr std::size_t kFilesAhead = 256;
    static constexpr std::uint64_t kBytesAhead = 16 * 1024 * 1024;
    // Files up to this length are stored ahead.
    static constexpr std::uint64_t kLargestFile = dat::ResourceTree::kWholeFileLimit;

    // Null when the session's device cannot be cloned: nothing is stored
    // ahead then. Start it once the process has detached.
    static std::unique_ptr<PagePusher> start(const dat::ResourceTree& tree, fuse_session* session);
    // Stops the thread (stop()) and closes its device.
    ~PagePusher();
    PagePusher(const PagePusher&) = delete;
    PagePusher& operator=(const PagePusher&) = delete;

    // A read of `node` reached the daemon: the reader is there now.
    void reading(dat::NodeId node);
    // Stops storing and waits for the thread, answering with ENOTCONN
    // whatever reaches its device meanwhile. After the session's loop has
    // ended and the session has unmounted.
    void stop();

private:
    PagePusher(const dat::ResourceTree& tree, int device);
    void run();
    // The bytes stored for `node`; 0 when it is not stored.
    std::uint64_t store(dat::NodeId node);
    void refuse_one();

    const dat::ResourceTree& tree_;
    int device_;
    std::mutex mutex_;
    std::condition_variable wake_;
    dat::NodeId next_ = 0;  // the next file to store; 0: none
    std::size_t files_ahead_ = 0;
    std::uint64_t bytes_ahead_ = 0;
    bool stopping_ = false;
    bool stopped_ = false;  // the thread has left run()
    std::thread thread_;    // last: it starts once the rest is set
};

}  // namespace app::mount
