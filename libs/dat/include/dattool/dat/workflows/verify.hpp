#pragma once
// Checking a whole container. Every file is read and decoded: a DAT's block
// chains and LRS streams (which must produce the size they declare), an
// archive's stored bytes (within the file) and zstd frames (which must
// decode, checksum included where the frame has one, to exactly `size`
// bytes). An archive's index is also held to the invariants that opening
// does not check: every record's namespace is a valid label and that of
// the namespace block's span it lies in, records ascend by (namespace
// bytes, id) with no pair repeated, a compressed entry is shorter than its
// size and an uncompressed one stores exactly its size.
//
// Each problem names its entry; a container whose index or directory
// cannot be read at all is an error instead.

#include <cstdint>
#include <functional>
#include <string>

#include "dattool/dat/container.hpp"
#include "dattool/dat/workflows/job.hpp"

namespace dat {

using ProblemCallback = std::function<void(const VerifyProblem&)>;

struct VerifySummary {
    std::uint64_t files = 0;
    std::uint64_t problems = 0;
};

// Reports the problems in container order (index order for an archive),
// then those that need every file: blocks or stored bytes that two files
// share, repeats in an index out of order. What is checked is the kind's
// (ContainerBackend::verify_checks()); the order and the window are this
// job's, the same for any number of jobs.
JobResult<VerifySummary> verify(const Container& container, unsigned jobs, const ProblemCallback& report,
                                const ProgressCallback& progress = {});

}  // namespace dat
