#pragma once

#include "simstate.h"

#include <map>
#include <string>

// What the stand-in does while it "runs": the operation's "steps" file, one action a
// line (see README.md), with @NAME@ placeholders filled from the variables.
namespace xup {

using Variables = std::map<std::string, std::string>;

// The text with every @NAME@ of a known variable replaced; other text stays.
std::string substitute(const std::string& text, const Variables& variables);
// Sleeps ms of program time (divided by NUV_TIME_SCALE).
void sleepProgramMs(long ms);
// Runs the steps; throws std::runtime_error on a line it cannot follow.
void runSteps(const SimState& state, const std::string& operation, const Variables& variables);

} // namespace xup
