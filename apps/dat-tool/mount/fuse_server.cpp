#include "mount/fuse_server.hpp"

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/error.hpp"
#include "mount/page_pusher.hpp"

namespace app::mount {
namespace {

using dat::NodeId;

// Nothing in the tree changes while it is mounted: the kernel may keep
// names and attributes for as long as it likes.
constexpr double kForever = 24.0 * 60 * 60;
constexpr const char* kFuseDevice = "/dev/fuse";

struct Context {
    const dat::ResourceTree& tree;
    uid_t uid;
    gid_t gid;
    // Set once, while the connection starts: the kernel opens files itself,
    // and reads come without a handle.
    std::atomic<bool> kernel_opens{false};
    // Stores the files after one read in the kernel's cache; set while the
    // loop runs.
    PagePusher* pusher = nullptr;
};

const Context& context(fuse_req_t req) { return *static_cast<const Context*>(fuse_req_userdata(req)); }

struct stat to_stat(const Context& context, NodeId node, const dat::NodeAttributes& attributes) {
    struct stat st {};
    st.st_ino = node;
    st.st_mode = attributes.kind == dat::NodeKind::Folder ? S_IFDIR | 0555 : S_IFREG | 0444;
    st.st_nlink = attributes.link_count;
    st.st_uid = context.uid;
    st.st_gid = context.gid;
    st.st_size = static_cast<off_t>(attributes.size);
    st.st_blksize = 4096;
    st.st_blocks = static_cast<blkcnt_t>((attributes.size + 511) / 512);
    st.st_atim = attributes.times.access;
    st.st_mtim = attributes.times.modification;
    st.st_ctim = attributes.times.change;
    return st;
}

fuse_entry_param entry_for(const Context& context, NodeId node, const dat::NodeAttributes& attributes) {
    fuse_entry_param entry{};
    entry.ino = node;
    entry.attr = to_stat(context, node, attributes);
    entry.attr_timeout = kForever;
    entry.entry_timeout = kForever;
    return entry;
}

void on_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    const Context& c = context(req);
    const auto node = c.tree.lookup(parent, name);
    if (!node) {
        fuse_reply_err(req, EIO);
        return;
    }
    if (!*node) {
        fuse_entry_param negative{};  // remembered by the kernel: the name stays absent
        negative.entry_timeout = kForever;
        fuse_reply_entry(req, &negative);
        return;
    }
    const auto attributes = c.tree.attributes(**node);
    if (!attributes) {
        fuse_reply_err(req, EIO);
        return;
    }
    const fuse_entry_param entry = entry_for(c, **node, *attributes);
    fuse_reply_entry(req, &entry);
}

void on_getattr(fuse_req_t req, fuse_ino_t node, fuse_file_info*) {
    const Context& c = context(req);
    const auto attributes = c.tree.attributes(node);
    if (!attributes) {
        fuse_reply_err(req, EIO);
        return;
    }
    const struct stat st = to_stat(c, node, *attributes);
    fuse_reply_attr(req, &st, kForever);
}

void on_opendir(fuse_req_t req, fuse_ino_t node, fuse_file_info* info) {
    if (!context(req).tree.is_folder(node)) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    fuse_reply_open(req, info);
}

// Fills one reply of a folder listing. Offsets: 1 after ".", 2 after "..",
// then 2 + the tree's listing position.
class ListingReply {
public:
    ListingReply(fuse_req_t req, std::size_t size, bool plus) : req_(req), buffer_(size), plus_(plus) {}

    // False when the entry does not fit; nothing was added then.
    bool add(const char* name, NodeId node, dat::NodeKind kind, off_t next) {
        const Context& c = context(req_);
        fuse_entry_param entry{};
        // Without known attributes (an LRS file not yet decoded) the entry
        // carries no node, and the kernel asks with a lookup when it needs one.
        if (const auto known = plus_ ? c.tree.known_attributes(node) : std::nullopt) {
            entry = entry_for(c, node, *known);
        } else {
            entry.attr.st_ino = node;
            entry.attr.st_mode = kind == dat::NodeKind::Folder ? S_IFDIR : S_IFREG;
        }
        char* at = buffer_.data() + used_;
        const std::size_t left = buffer_.size() - used_;
        const std::size_t needed = plus_ ? fuse_add_direntry_plus(req_, at, left, name, &entry, next)
                                         : fuse_add_direntry(req_, at, left, name, &entry.attr, next);
        if (needed > left) return false;
        used_ += needed;
        return true;
    }

    void send() { fuse_reply_buf(req_, buffer_.data(), used_); }

private:
    fuse_req_t req_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    bool plus_;
};

constexpr off_t kDotEntries = 2;

// A plain listing gives names and kinds; a "plus" one also each entry's
// attributes (readdirplus).
enum class Listing { Plain, Plus };

void list(fuse_req_t req, fuse_ino_t folder, std::size_t size, off_t offset, Listing listing) {
    const bool plus = listing == Listing::Plus;
    const Context& c = context(req);
    if (!c.tree.is_folder(folder)) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    ListingReply reply(req, size, plus);
    bool room = true;
    if (offset < 1) room = reply.add(".", folder, dat::NodeKind::Folder, 1);
    // ".." of the mount's root is outside it; the kernel answers that one.
    if (room && offset < kDotEntries) room = reply.add("..", dat::ResourceTree::kRoot, dat::NodeKind::Folder, 2);
    if (room) {
        const auto from = static_cast<std::uint64_t>(std::max<off_t>(offset, kDotEntries) - kDotEntries);
        c.tree.list(folder, from, [&](const dat::ListedName& listed) {
            return reply.add(listed.name.c_str(), listed.node, listed.kind,
                             static_cast<off_t>(listed.next) + kDotEntries);
        });
    }
    reply.send();
}

void on_readdir(fuse_req_t req, fuse_ino_t folder, std::size_t size, off_t offset, fuse_file_info*) {
    list(req, folder, size, offset, Listing::Plain);
}

void on_readdirplus(fuse_req_t req, fuse_ino_t folder, std::size_t size, off_t offset, fuse_file_info*) {
    list(req, folder, size, offset, Listing::Plus);
}

// Opening checks what can be checked without decoding (index damage, where
// the stored bytes lie); each read then decodes what it asks for. Where the
// kernel can open files itself, the first open says so (ENOSYS), and no
// open or release reaches the daemon again: a file then costs one round
// trip where it cost three, and its reads check what the open did.
void on_open(fuse_req_t req, fuse_ino_t node, fuse_file_info* info) {
    const Context& c = context(req);
    if (c.kernel_opens.load(std::memory_order_relaxed)) {
        fuse_reply_err(req, ENOSYS);
        return;
    }
    if (c.tree.is_folder(node)) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    if ((info->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EROFS);
        return;
    }
    auto file = c.tree.open(node);
    if (!file) {
        fuse_reply_err(req, EIO);
        return;
    }
    info->fh = reinterpret_cast<std::uint64_t>(file->get());
    info->keep_cache = 1;  // the bytes never change
    if (fuse_reply_open(req, info) == 0) file->release();  // else the open was interrupted
}

void on_read(fuse_req_t req, fuse_ino_t node, std::size_t size, off_t offset, fuse_file_info* info) {
    const Context& c = context(req);
    // A request is at most the connection's largest read (1 MiB at most).
    thread_local dat::Bytes buffer;
    buffer.resize(size);
    const std::uint64_t from = offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
    // No handle: the kernel opened the file itself, and keeps what is
    // stored ahead for the files after this one.
    if (info->fh == 0 && offset == 0 && c.pusher) c.pusher->reading(node);
    const auto read = info->fh == 0 ? c.tree.read(node, from, buffer)
                                    : c.tree.read(*reinterpret_cast<dat::OpenFile*>(info->fh), from, buffer);
    if (!read) {
        fuse_reply_err(req, EIO);
        return;
    }
    fuse_reply_buf(req, reinterpret_cast<const char*>(buffer.data()), *read);
}

void on_release(fuse_req_t req, fuse_ino_t, fuse_file_info* info) {
    delete reinterpret_cast<dat::OpenFile*>(info->fh);
    fuse_reply_err(req, 0);
}

// Reads of one open file come one at a time and in order: a compressed
// file is decoded as a stream that each read continues, which reads sent
// side by side (the kernel's read-ahead) would send back to its start.
// Every listing carries its entries' attributes (not only a folder's first
// page, as the kernel would choose): a program that lists a folder and then
// opens or stats its files needs no lookup per file. The kernel opens files
// itself where it can, except with native views: an open one holds its
// converted file until closed, and one that cannot be held fails its open.
void on_init(void* userdata, fuse_conn_info* connection) {
    auto& c = *static_cast<Context*>(userdata);
    connection->want &= ~(FUSE_CAP_ASYNC_READ | FUSE_CAP_READDIRPLUS_AUTO);
    const bool kernel_opens = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0 && !c.tree.has_native_views();
    c.kernel_opens.store(kernel_opens, std::memory_order_relaxed);
}

void on_statfs(fuse_req_t req, fuse_ino_t) {
    struct statvfs info {};
    info.f_bsize = 4096;
    info.f_frsize = 4096;
    info.f_files = context(req).tree.file_count();
    info.f_namemax = 255;
    fuse_reply_statfs(req, &info);
}

// Every request gets an answer and the daemon keeps serving, whatever a
// file makes a handler meet: an exception of any kind, an allocation that
// failed included, answers EIO. Handlers reply as their last step, so
// nothing can throw once a request has its reply.
template <auto Handler>
struct Guarded;

template <class... Args, void (*Handler)(fuse_req_t, Args...)>
struct Guarded<Handler> {
    static void call(fuse_req_t req, Args... args) noexcept {
        try {
            Handler(req, args...);
        } catch (...) {
            fuse_reply_err(req, EIO);
        }
    }
};

template <auto Handler>
constexpr auto guarded = &Guarded<Handler>::call;

const fuse_lowlevel_ops kOperations = [] {
    fuse_lowlevel_ops ops{};
    ops.init = on_init;
    ops.lookup = guarded<on_lookup>;
    ops.getattr = guarded<on_getattr>;
    ops.opendir = guarded<on_opendir>;
    ops.readdir = guarded<on_readdir>;
    ops.readdirplus = guarded<on_readdirplus>;
    ops.open = guarded<on_open>;
    ops.read = guarded<on_read>;
    ops.release = guarded<on_release>;
    ops.statfs = guarded<on_statfs>;
    return ops;
}();

// What libfuse logs while the file system is being set up: the causes of a
// failure to mount. Only the setting-up thread logs then.
std::vector<std::string> setup_log;

void log_to_setup(enum fuse_log_level, const char* format, va_list args) {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) setup_log.push_back(std::move(text));
}

// `message` over `causes`, outermost first.
Failure chained(std::string message, const std::vector<std::string>& causes) {
    if (causes.empty()) return Failure::message(std::move(message));
    // Failure chains grow outward: start from the innermost cause.
    Failure chain = Failure::message(causes.back());
    for (auto cause = causes.rbegin() + 1; cause != causes.rend(); ++cause) chain = std::move(chain).with_context(*cause);
    return std::move(chain).with_context(std::move(message));
}

std::unexpected<Failure> failure(std::string message) {
    Failure failure = chained(std::move(message), setup_log);
    setup_log.clear();
    return std::unexpected(std::move(failure));
}

struct SessionFree {
    void operator()(fuse_session* session) const { fuse_session_destroy(session); }
};
using Session = std::unique_ptr<fuse_session, SessionFree>;

// Runs the loop until unmounted; the session is mounted and has its
// signal handlers.
int run_loop(fuse_session* session) {
    fuse_loop_config* config = fuse_loop_cfg_create();
    const int result = config ? fuse_session_loop_mt(session, config) : fuse_session_loop(session);
    if (config) fuse_loop_cfg_destroy(config);
    return result;
}

}  // namespace

std::expected<Mountpoint, Failure> check_mountpoint(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return Mountpoint{path, path};
    if (!S_ISDIR(info.st_mode)) {
        return std::unexpected(Failure::message("the mount point " + common::quoted(path) + " is not a folder"));
    }
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error) resolved = std::filesystem::absolute(path, error);
    return Mountpoint{path, error ? path : resolved};
}

std::expected<void, Failure> serve(const dat::ResourceTree& tree, const Mountpoint& mountpoint,
                                        const ServeOptions& options) {
    if (::access(kFuseDevice, F_OK) != 0) {
        return std::unexpected(
            chained("FUSE is not available on this machine: there is no /dev/fuse (install fuse3 and load the fuse module)",
                    {dat::IoError::last_os_error().describe()}));
    }
    Context context{tree, ::getuid(), ::getgid()};
    setup_log.clear();
    fuse_set_log_func(log_to_setup);
    struct LogRestore {
        ~LogRestore() { fuse_set_log_func(nullptr); }
    } restore_log;

    const std::string given = common::quoted(mountpoint.given);
    std::vector<std::string> arguments = {"dat-tool", "-o", "ro,default_permissions,fsname=dat-tool,subtype=dat-tool"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    Session session(fuse_session_new(&args, &kOperations, sizeof kOperations, &context));
    fuse_opt_free_args(&args);
    if (!session) return failure("could not start the file system");
    if (fuse_session_mount(session.get(), mountpoint.resolved.c_str()) != 0) return failure("could not mount on " + given);
    if (fuse_daemonize(options.foreground ? 1 : 0) != 0 || fuse_set_signal_handlers(session.get()) != 0) {
        fuse_session_unmount(session.get());
        return failure("could not serve the file system on " + given);
    }
    // Started once detached: a thread does not outlive the fork.
    auto pusher = tree.has_native_views() ? nullptr : PagePusher::start(tree, session.get());
    context.pusher = pusher.get();
    const int result = run_loop(session.get());
    fuse_remove_signal_handlers(session.get());
    fuse_session_unmount(session.get());
    pusher.reset();  // after the unmount, which ends the reads the loop left unanswered
    if (result < 0) {
        return std::unexpected(
            chained("the file system on " + given + " stopped", {dat::IoError::from_errno(-result).describe()}));
    }
    return {};
}

}  // namespace app::mount
