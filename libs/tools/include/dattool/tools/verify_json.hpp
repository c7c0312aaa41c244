#pragma once
// verify's findings as documents.
//
//   problem: {"entry": "eor/portal:0600001A" (or "index record N"), "what": one line}
//   summary: {"files": files checked, "problems": problems found}

#include "dattool/dat/workflows/verify.hpp"
#include "dattool/tools/document.hpp"

namespace tools {

doc::Object verify_problem_json(const dat::VerifyProblem& problem);
doc::Object verify_summary_json(const dat::VerifySummary& summary);

}  // namespace tools
