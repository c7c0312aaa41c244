#pragma once
// Every file the library or the tool writes goes through this module. A
// caller picks one policy per output:
//
// - write_file / ReplacementFile (the default): the data goes to a
//   temporary file beside the target, which is renamed over the target only
//   when it is complete. Until then, and on any failure, kill or full disk,
//   an existing file stays untouched. A regular file is never truncated in
//   place: when no temporary file can be made beside it (a folder that
//   takes no new files), the write fails and the file stays as it was.
//   Only targets that a rename cannot replace (devices such as /dev/null,
//   pipes, directories) are written in place, so their own permissions
//   decide. A writer given the identities of what its command reads
//   (InputFiles) refuses an output that is one of them.
// - EntryFile: the same for the many files of a folder a program fills,
//   each made unnamed and named when complete.
// - OutputFile::create / create_new: plain create-or-truncate or create-new,
//   for temporary files and for writers that manage their own target.
// - refuse_unseekable: a writer that must seek back (the archive writers
//   rewrite their header) refuses pipes, sockets and terminals before it
//   writes anything.
// - parent_directory / create_missing_directories: the folders above an
//   output, for commands that create them.
//
// Temporary files are named ".{name}.tmp-{pid}-{8 hex digits}" (the name
// cut short where the whole would be too long for the file system) and
// locked while written. The next writer into the same folder removes those
// whose writer is gone (killed mid-write); a live writer's are never touched.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "dattool/dat/file_identity.hpp"
#include "dattool/dat/io.hpp"

namespace dat {

// A file opened for writing: the one place that writes file descriptors.
class OutputFile {
public:
    // Creates or truncates `path`; a new file gets mode 0666 less the umask.
    static IoResult<OutputFile> create(const std::filesystem::path& path);
    // Creates `path`, failing with EEXIST if anything is there already.
    static IoResult<OutputFile> create_new(const std::filesystem::path& path);
    // Opens `path` for writing without truncating it, creating it if absent:
    // for targets written in place (devices, pipes). Fails when it finds a
    // regular file that holds data.
    static IoResult<OutputFile> open_in_place(const std::filesystem::path& path);
    // Opens an existing regular file for writing, neither created nor
    // truncated: for an editor that appends to a file it has locked and then
    // rewrites a few of its bytes (an archive's header). Anything but a
    // regular file fails, without waiting on a pipe.
    static IoResult<OutputFile> open_existing(const std::filesystem::path& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes everything, retrying interrupted writes; a write that takes no
    // bytes fails with IoError::write_zero().
    IoResult<void> write_all(std::span<const std::uint8_t> bytes);
    IoResult<std::uint64_t> position() const;
    IoResult<void> seek_to(std::uint64_t offset);
    // Whether the file can seek (not a pipe, socket or terminal).
    bool can_seek() const;

    // Forces the file's contents, and the length needed to read them, to
    // storage now.
    IoResult<void> sync();
    // Cuts the file to `length` bytes.
    IoResult<void> truncate(std::uint64_t length);
    // Copies `length` bytes of `source` from `offset` on to the file's
    // position, inside the kernel where the system can (copy_file_range),
    // else through a buffer; a source that ends first fails with
    // IoError::unexpected_eof().
    IoResult<void> copy_from(const PositionalFile& source, std::uint64_t offset, std::uint64_t length);
    // Takes the exclusive advisory lock (flock) of the file, which every
    // descriptor of this open file shares and which ends when the last is
    // closed: false when another holds it and `wait` is off; with `wait`,
    // waits for it.
    IoResult<bool> lock_exclusive(bool wait);

    // When set, close() first forces the contents to storage.
    void set_sync_on_close(bool sync) { sync_on_close_ = sync; }
    // When set, every few MiB written are handed to storage at once
    // (sync_file_range), without waiting: a file that will be forced to
    // storage then has most of it there when the sync comes, the device
    // having written while the program went on.
    void set_write_behind(bool on) { write_behind_ = on; }
    // Closes the file, reporting delayed write errors. Closing twice is harmless.
    IoResult<void> close();

    // A new file without a name in `folder` (O_TMPFILE, mode 0666 less the
    // umask), which vanishes when closed unless linked to a name first.
    static IoResult<OutputFile> create_unnamed(const std::filesystem::path& folder);
    // Links the unnamed file to `path`: fails with EEXIST when something is
    // there already, which stays untouched.
    IoResult<void> link_to(const std::filesystem::path& path) const;

    int fd() const { return fd_; }

private:
    explicit OutputFile(int fd) : fd_(fd) {}
    void wrote(std::uint64_t bytes);

    int fd_ = -1;
    bool sync_on_close_ = false;
    bool write_behind_ = false;
    std::uint64_t not_handed_ = 0;  // bytes written before the position, not yet handed to storage
};

struct ReplaceOptions {
    // Force the contents to storage before the rename, and the new name
    // after it (off for the many small files of a folder, where a kill
    // still leaves no partial file).
    bool durable = true;
    // Replace the name itself, for files a program names inside a folder it
    // fills: whatever is there (a file, a symbolic link, a pipe) is swapped
    // for the new file by the rename. Links are not followed and nothing is
    // written in place, so nothing outside the folder is touched.
    bool replace_entry = false;
    // The files the command reads, if any: an output that is one of them
    // (with replace_entry, the name itself) fails with output_is_an_input()
    // before anything is created.
    const InputFiles* inputs = nullptr;
};

// An output that becomes visible at its target only when complete: a
// temporary file beside the target (O_EXCL, mode 0666 less the umask, or
// the mode of the file it replaces; symbolic links followed), renamed over
// the target on commit(), removed otherwise. A target that is not a regular
// file (a device, a pipe, a link to nothing yet) is opened in place, never
// truncated, and commit() only closes it. A regular file that is not
// writable fails with the system's error; one whose folder takes no new
// files fails with an error that says so, the file untouched.
class ReplacementFile {
public:
    static IoResult<ReplacementFile> open(const std::filesystem::path& target, ReplaceOptions options = {});

    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~ReplacementFile();

    OutputFile& file() { return *file_; }
    // Hands the open file to a writer that closes it itself; commit() then
    // only renames.
    OutputFile take_file();
    // Closes the file (reporting delayed errors) but keeps it for commit():
    // a file waiting for its turn to be renamed then holds no descriptor.
    IoResult<void> close_file();
    // Closes the file if still open (reporting delayed errors), then renames
    // the temporary over the target.
    IoResult<void> commit();

    bool in_place() const { return temporary_.empty(); }
    const std::filesystem::path& temporary_path() const { return temporary_; }

private:
    static IoResult<ReplacementFile> write_in_place(const std::filesystem::path& target, ReplaceOptions options);
    static IoResult<ReplacementFile> replace(const std::filesystem::path& target, ReplaceOptions options,
                                             bool existing);
    ReplacementFile(std::filesystem::path target, std::filesystem::path temporary, OutputFile file, bool durable)
        : target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file)), durable_(durable) {}

    std::filesystem::path target_;
    std::filesystem::path temporary_;  // empty when writing in place
    std::optional<OutputFile> file_;
    bool durable_ = true;  // sync the contents and the new name
    bool done_ = false;
};

// A new file for a name inside a folder a program fills, as
// ReplaceOptions::replace_entry writes it, made for the many small files of
// a folder: the file is created without a name in the folder (O_TMPFILE)
// and linked to its name once complete, one update of the folder where a
// temporary file and its rename take two. Until then a kill leaves nothing,
// not even a temporary file. A name already taken (a file, a symbolic link,
// a folder) is replaced as replace_entry does: the file gets a temporary
// name and is renamed over it, a link swapped, never followed. Where the
// file system makes no unnamed files, or refuses one, a ReplacementFile
// does it all, with its errors. Never durable (see ReplaceOptions).
class EntryFile {
public:
    // `inputs`, if any, as ReplaceOptions::inputs (the name itself).
    static IoResult<EntryFile> open(const std::filesystem::path& target, const InputFiles* inputs = nullptr);

    OutputFile& file() { return named_ ? named_->file() : *unnamed_; }
    // Gives the file its name, then closes it (an unnamed file must stay
    // open until it has one); a named one is closed first.
    IoResult<void> commit();

private:
    EntryFile(std::filesystem::path target, const InputFiles* inputs, OutputFile unnamed)
        : target_(std::move(target)), inputs_(inputs), unnamed_(std::move(unnamed)) {}
    explicit EntryFile(ReplacementFile named) : named_(std::move(named)) {}

    IoResult<void> replace_taken_name();

    std::filesystem::path target_;
    const InputFiles* inputs_ = nullptr;
    std::optional<OutputFile> unnamed_;
    std::optional<ReplacementFile> named_;
};

// Writes `bytes` as the whole new contents of `path` through a
// ReplacementFile. Errors are the system's, without context.
IoResult<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          ReplaceOptions options = {});
inline IoResult<void> write_file(const std::filesystem::path& path, std::string_view text,
                                 ReplaceOptions options = {}) {
    return write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), options);
}

// Whether `target` can be replaced by a rename: nothing is there yet, or a
// regular file (possibly behind symbolic links) that we may write to.
bool can_replace(const std::filesystem::path& target);

// Fails when `target` is one of `inputs`: the file it leads to, or with
// `name_itself` the name (a link there is not followed). Commands call it
// before they read anything; ReplacementFile checks again when given inputs.
IoResult<void> refuse_input(const std::filesystem::path& target, const InputFiles& inputs, bool name_itself = false);
// The error of such a refusal.
IoError output_is_an_input();

// Whether `name` is that of a temporary file of these writers.
bool is_temporary_name(std::string_view name);
// Removes from `folder` the temporary files whose writer is gone. Errors
// are ignored: what cannot be removed stays.
void remove_stale_temporaries(const std::filesystem::path& folder);

// Fails, before anything is opened for writing, when `target` is a pipe,
// socket or terminal: a writer that must seek back cannot write there.
IoResult<void> refuse_unseekable(const std::filesystem::path& target);
// The error of such a refusal.
IoError unseekable_output();

// The directory part of an output path, read the way path components are:
// repeated slashes, trailing slashes and "." components other than a leading
// one do not count ("newdir/" is a bare name, "a/b/." has the parent "a").
// Empty for a bare name; no value for a path that is only its root.
std::optional<std::filesystem::path> parent_directory(const std::filesystem::path& path);

// Creates `path` and every missing directory above it, each with mode 0777
// less the umask. Directories that already exist are fine; anything else
// in the way (a file, a dangling link) fails with the system's error.
IoResult<void> create_missing_directories(const std::filesystem::path& path);

}  // namespace dat
