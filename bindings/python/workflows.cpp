// The whole-container jobs from Python: dattool.pack, dattool.convert and
// dattool.diff, and a container's unpack() and verify(). Each runs with the
// GIL released; an optional progress callable is called on the calling
// thread with {"files_done", "files_total", "bytes_done"}, the GIL taken for
// the call. Results are the documents --json would show.

#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/functional.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "container.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/output.hpp"
#include "dattool/dat/workflows/convert.hpp"
#include "dattool/dat/workflows/diff.hpp"
#include "dattool/dat/workflows/pack.hpp"
#include "dattool/dat/workflows/unpack.hpp"
#include "dattool/dat/workflows/verify.hpp"
#include "dattool/tools/diff_json.hpp"
#include "dattool/tools/verify_json.hpp"
#include "document.hpp"
#include "error.hpp"

namespace dattool_python {
namespace {

using dat::Container;
using Path = std::filesystem::path;

// A Python callable as a job's progress callback. The job runs without the
// GIL; each call takes it. An exception from the callable is kept and
// raised once the job is over (the job itself goes on).
class Progress {
public:
    explicit Progress(py::object callable) : callable_(std::move(callable)) {}

    // With no callable, the job gets an empty callback. The returned lambda captures this, so the
    // Progress must outlive the job, as it does in run_job.
    dat::ProgressCallback callback() {
        if (callable_.is_none()) return {};
        return [this](const dat::JobProgress& progress) {
            // After the first failure, later reports are skipped, so the callable is never called
            // again in that job.
            if (raised_) return;
            // The job runs with the GIL released, so each call takes it back before touching
            // Python objects.
            py::gil_scoped_acquire gil;
            try {
                py::dict report;
                report["files_done"] = progress.files_done;
                report["files_total"] = progress.files_total;
                report["bytes_done"] = progress.bytes_done;
                callable_(report);
            } catch (py::error_already_set&) {
                // Only Python errors are kept. Any other exception leaves the callback and goes
                // into the job.
                raised_ = std::current_exception();
            }
        };
    }

    // With the GIL held again.
    void raise_if_raised() {
        // std::exchange clears the stored error, so a second call raises nothing.
        if (raised_) std::rethrow_exception(std::exchange(raised_, nullptr));
    }

private:
    py::object callable_;
    std::exception_ptr raised_;
};

// Runs `job` without the GIL, then raises what it or the progress callable
// raised; gives the job's value.
template <class Job>
auto run_job(Progress& progress, Job job) {
    // The GIL is released only for the job's own run. The guard's destructor takes it back before
    // any exception below is raised.
    auto result = [&] {
        py::gil_scoped_release released;
        return job();
    }();
    // An error from the progress callable is raised before the job's own error, so it wins when
    // both happened.
    progress.raise_if_raised();
    if (!result) throw LibraryError(result.error());
    // For a job whose value type is void, nothing is returned.
    if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
}

py::dict archive_summary(const dat::ArchiveSummary& summary) {
    py::dict out;
    out["files"] = summary.files;
    out["bytes"] = summary.bytes;
    return out;
}

// Turns a failed open into a LibraryError instead of an error value.
Container open_named(const Path& path) {
    auto container = Container::open_named(path);
    if (!container) throw LibraryError(container.error());
    return std::move(*container);
}

py::dict pack(const Path& folder, const Path& output, std::optional<std::string> ns, bool compress, unsigned jobs,
              py::object on_progress) {
    Progress progress(std::move(on_progress));
    std::vector<std::string> skipped;
    // All of this runs without the GIL, so it only touches C++ values: skipped is a std::vector
    // that is turned into a Python list afterwards.
    const auto summary = run_job(progress, [&]() -> dat::JobResult<dat::ArchiveSummary> {
        auto label = dat::pack_namespace(output, ns);
        if (!label) return dat::job_failure(std::move(label.error()));
        // Each name the folder listing skips is recorded and returned as 'skipped'.
        auto listed = dat::list_pack_folder(folder, *label, [&](std::string_view name) { skipped.emplace_back(name); });
        if (!listed) {
            // A bad pack name becomes a DatError whose message describes the parse error, with the
            // name as context. Any other listing error is already a JobError and is passed on.
            if (const auto* bad = std::get_if<dat::BadPackName>(&listed.error())) {
                return dat::job_failure(dat::DatError::other(std::string(common::describe(bad->error.error))),
                                        bad->error.context(bad->name));
            }
            return std::unexpected(std::get<dat::JobError>(std::move(listed.error())));
        }
        const dat::ArchiveJob job{.compression = {.enabled = compress},
                                  .jobs = jobs,
                                  .write_context = "could not write " + common::quoted(output),
                                  .inputs = &listed->inputs};
        return dat::pack_loose_files(std::move(listed->files), *label, output, job, progress.callback());
    });
    // The skipped names are added next to 'files' and 'bytes'.
    py::dict out = archive_summary(summary);
    out["skipped"] = skipped;
    return out;
}

py::dict convert(const std::vector<Path>& paths, const Path& output, bool compress, bool checksum,
                 const std::map<std::string, std::string>& namespace_for, unsigned jobs, py::object on_progress) {
    std::vector<Container> containers;
    // The reserve keeps containers from reallocating while the loop runs. Each ConvertInput holds
    // &containers.back(), and a reallocation would leave the earlier pointers dangling.
    containers.reserve(paths.size());
    std::vector<dat::ConvertInput> inputs;
    for (const auto& path : paths) {
        containers.push_back(open_named(path));
        // namespace_for is keyed by the path's native string, so a key must match the path exactly
        // as it was given.
        const auto chosen = namespace_for.find(path.native());
        // A namespace may be chosen only for a container that does not store namespaces. Asking
        // for one on an archive raises before anything is written.
        if (chosen != namespace_for.end() && containers.back().stores_namespaces()) {
            throw LibraryError(dat::DatError::other(
                common::quoted(path) + " is an archive: its entries keep their own namespaces"));
        }
        inputs.push_back({&containers.back(), common::quoted(path),
                          chosen == namespace_for.end() ? std::nullopt : std::optional(chosen->second)});
    }
    Progress progress(std::move(on_progress));
    // Compression is enabled when either flag is set. For example, compress=False with
    // checksum=True gives enabled=true and checksum=true.
    const dat::ConvertOptions options{{.enabled = compress || checksum, .checksum = checksum}, jobs};
    return archive_summary(run_job(progress, [&] { return dat::convert(inputs, output, options, progress.callback()); }));
}

py::dict diff(const Path& old_path, const Path& new_path, std::optional<std::string> ns, unsigned jobs) {
    const Container old_container = open_named(old_path);
    const Container new_container = open_named(new_path);
    dat::DiffOptions options{.only = std::nullopt, .jobs = jobs, .old_name = common::quoted(old_path), .new_name = common::quoted(new_path)};
    // The namespace label is checked by ResourceNamespace::new_, and an invalid one raises before
    // the diff runs.
    if (ns) options.only = unwrap(dat::ResourceNamespace::new_(*ns));
    std::vector<tools::doc::Object> differences;
    // A Progress built from None gives no callback, so run_job has nothing from it to raise.
    Progress none{py::none()};
    const auto counts = run_job(none, [&] {
        // Only changed files are kept as documents. Returning true lets the comparison go on
        // through every file.
        return dat::diff_containers(old_container, new_container, options, [&](const dat::FileComparison& file) {
            if (file.change != dat::FileChange::Unchanged) differences.push_back(tools::diff_file_json(file));
            return true;
        });
    });
    py::list files;
    for (const auto& difference : differences) files.append(to_python(difference));
    py::dict out;
    out["differences"] = files;
    out["counts"] = to_python(tools::diff_summary_json(counts));
    return out;
}

py::dict unpack(const OpenContainer& self, const Path& output, std::optional<std::string> ns,
                std::vector<std::uint32_t> types, bool native, unsigned jobs, py::object on_progress) {
    Progress progress(std::move(on_progress));
    const dat::UnpackOptions options{.namespace_label = std::move(ns), .types = std::move(types), .native = native,
                                     .jobs = jobs};
    // The job works on what self.share() gives, taken while the GIL is still held.
    const auto held = self.share();
    const auto summary = run_job(progress, [&] { return dat::unpack(*held, output, options, progress.callback()); });
    py::dict out;
    // These are the same keys archive_summary writes, filled here directly.
    out["files"] = summary.files;
    out["bytes"] = summary.bytes;
    return out;
}

py::dict verify(const OpenContainer& self, unsigned jobs, py::object on_progress) {
    Progress progress(std::move(on_progress));
    const auto held = self.share();
    std::vector<tools::doc::Object> problems;
    const auto summary = run_job(progress, [&] {
        return dat::verify(
            *held, jobs, [&](const dat::VerifyProblem& problem) { problems.push_back(tools::verify_problem_json(problem)); },
            progress.callback());
    });
    py::dict out = to_python(tools::verify_summary_json(summary));
    py::list list;
    for (const auto& problem : problems) list.append(to_python(problem));
    // The list of problems is added beside the summary's own keys.
    out["problem_list"] = list;
    return out;
}

}  // namespace

void define_workflow_methods(py::class_<OpenContainer>& container) {
    // types defaults to an empty list and jobs to 1. The progress callable is optional.
    container
        .def("unpack", &unpack, py::arg("output"), py::kw_only(), py::arg("namespace") = py::none(),
             py::arg("types") = std::vector<std::uint32_t>{}, py::arg("native") = false, py::arg("jobs") = 1,
             py::arg("progress") = py::none(),
             "Writes every file (or those of a namespace or of some type codes) into a folder, named as "
             "unpack names them; gives {'files', 'bytes'}.")
        .def("verify", &verify, py::kw_only(), py::arg("jobs") = 1, py::arg("progress") = py::none(),
             "Reads and decodes every file and checks the index: {'files', 'problems', 'problem_list'}, each "
             "problem {'entry', 'what'}.");
}

void define_workflows(py::module_& module) {
    module.def("pack", &pack, py::arg("folder"), py::arg("output"), py::kw_only(), py::arg("namespace") = py::none(),
               py::arg("compress") = false, py::arg("jobs") = 1, py::arg("progress") = py::none(),
               "Packs a folder of ID.TYPE files (hex) into a new archive, as zra-pack does: "
               "{'files', 'bytes', 'skipped'}.");
    // namespace_for defaults to an empty map, so no input has a namespace chosen for it.
    module.def("convert", &convert, py::arg("inputs"), py::arg("output"), py::kw_only(), py::arg("compress") = false,
               py::arg("checksum") = false, py::arg("namespace_for") = std::map<std::string, std::string>{},
               py::arg("jobs") = 1, py::arg("progress") = py::none(),
               "Puts the files of DATs and archives into one new archive: {'files', 'bytes'}.");
    module.def("diff", &diff, py::arg("old"), py::arg("new"), py::kw_only(), py::arg("namespace") = py::none(),
               py::arg("jobs") = 1,
               "Compares two containers: {'differences': [diff --json's file documents], 'counts': {...}}.");
}

}  // namespace dattool_python
