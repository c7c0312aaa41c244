#include "dattool/tools/verify_json.hpp"

#include "dattool/tools/json_values.hpp"

namespace tools {

// The entry names and messages hold labels and library text, valid UTF-8
// as far as the library makes them; a message quoting stored bytes is kept
// valid all the same.
doc::Object verify_problem_json(const dat::VerifyProblem& problem) {
    return {{"entry", json::text_value(problem.entry)}, {"what", json::text_value(problem.what)}};
}

doc::Object verify_summary_json(const dat::VerifySummary& summary) {
    return {{"files", summary.files}, {"problems", summary.problems}};
}

}  // namespace tools
