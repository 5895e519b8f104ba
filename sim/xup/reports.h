#pragma once

#include "simstate.h"
#include "steps.h"

#include <string>

// The reports a run leaves behind (see README.md): the execution-details report of a
// start-up error, and at the end of a run the combined, execution-details and
// install-details reports from the templates the test set.
namespace xup {

// "/var/log/xup/XUP_Execution_Details_<time>_<pid>.xml" with the start-up error code.
void writeStartupError(const SimState& state, const std::string& code);
// The reports whose templates the operation has; throws std::runtime_error on a
// destination outside the root.
void writeFinalReports(const SimState& state, const std::string& operation, const Variables& variables);

} // namespace xup
