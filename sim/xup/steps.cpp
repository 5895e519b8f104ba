/*
 * Plays back an operation's script: runSteps finds the "steps" file through SimState, splits each
 * line into words and hands them to one StepRunner, which sleeps, writes a report or waits for a
 * gate. Report paths and template texts both pass through substitute, so either can carry @NAME@
 * placeholders. Lines run in file order as they are read, so one that throws leaves the effects of
 * the lines before it in place.
 */
#include "steps.h"

#include "fileutil.h"
#include "timescale.h"
#include "xupfiles.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <vector>

namespace xup {

namespace {

// A gate the test opens by creating the file; past this real time the stand-in goes on.
const auto kGateLimit = std::chrono::seconds(60);

// Splits on runs of whitespace, so a blank line gives an empty vector and no word is ever empty.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) {
        out.push_back(word);
    }
    return out;
}

// Keeps references to the state and the variables, so both must outlive the runner; the operation
// name is copied.
class StepRunner
{
public:
    StepRunner(const SimState& state, const std::string& operation, const Variables& variables)
        : m_state(state), m_operation(operation), m_variables(variables)
    {
    }

    // Needs at least one word, since step[0] is read unchecked. A known verb with the wrong number
    // of words ends in the same throw as an unknown one.
    void run(const std::vector<std::string>& step)
    {
        const std::string& verb = step[0];
        if (verb == "sleep" && step.size() == 2) {
            sleepProgramMs(std::stol(step[1]));
        } else if ((verb == "write" || verb == "rewrite" || verb == "half") && step.size() == 3) {
            // Path and text are both worked out before writeReport starts, so a refused
            // destination or a missing template leaves the old report untouched.
            writeReport(verb, destination(step[1]), content(step[2]));
        } else if (verb == "await" && step.size() == 2) {
            awaitGate(step[1]);
        } else {
            throw std::runtime_error("unknown step: " + verb);
        }
    }

private:
    std::string destination(const std::string& pattern) const
    {
        // Placeholders are filled before the check, so a variable's value cannot carry the path
        // out of the root either.
        const std::string path = substitute(pattern, m_variables);
        if (!m_state.insideRoot(path)) {
            throw std::runtime_error("step destination outside NUV_ROOT: " + path);
        }
        return path;
    }

    std::string content(const std::string& templateName) const
    {
        if (templateName.find('/') != std::string::npos) {
            throw std::runtime_error("a template is a file name of the state directory: " + templateName);
        }
        const std::string file = m_state.lookup(m_operation, templateName);
        std::string text;
        if (file.empty() || !ombrix::readFile(file, text)) {
            throw std::runtime_error("missing template " + templateName);
        }
        return substitute(text, m_variables);
    }

    static void writeReport(const std::string& verb, const std::string& path, const std::string& text)
    {
        ombrix::makeDirs(path.substr(0, path.rfind('/')), 0755);
        struct stat before
        {
        };
        // Must come before the write, which changes the times that a rewrite puts back.
        const bool existed = ::stat(path.c_str(), &before) == 0;
        if (verb == "write") {
            ombrix::writeFileAtomic(path, text, 0644);
        } else if (verb == "half") {
            // Integer division: a text of 5 bytes leaves 2.
            writeFileInPlace(path, text.substr(0, text.size() / 2));
        } else {
            // A rewrite that keeps the modification time the file had.
            writeFileInPlace(path, text);
            // A file that was not there before has no time to restore and keeps the new one.
            if (existed) {
                const timespec times[2] = {before.st_atim, before.st_mtim};
                ::utimensat(AT_FDCWD, path.c_str(), times, 0);
            }
        }
    }

    void awaitGate(const std::string& name) const
    {
        const std::string gate = m_state.stateDir() + "/gates/" + name;
        // Counts real time on a clock that cannot be set back; the limit is not divided by the
        // time scale.
        const auto start = std::chrono::steady_clock::now();
        while (!ombrix::fileExists(gate)) {
            if (std::chrono::steady_clock::now() - start > kGateLimit) {
                throw std::runtime_error("gate " + name + " never opened");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const SimState& m_state;
    const std::string m_operation;
    const Variables& m_variables;
};

} // namespace

// Inserted values are not scanned again. With NAME set to "x", "a@b@NAME@" becomes "a@bx": "b" is
// unknown and stays, and the "@" after it then opens NAME.
std::string substitute(const std::string& text, const Variables& variables)
{
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('@', pos);
        const size_t close = open == std::string::npos ? open : text.find('@', open + 1);
        if (close == std::string::npos) {
            break;
        }
        const auto known = variables.find(text.substr(open + 1, close - open - 1));
        if (known == variables.end()) {
            out += text.substr(pos, close - pos);
            // Stay on the closing "@", as it may open the next placeholder; pos still moves
            // forward, so the loop ends.
            pos = close;
            continue;
        }
        out += text.substr(pos, open - pos) + known->second;
        pos = close + 1;
    }
    return out + text.substr(pos);
}

void sleepProgramMs(long ms)
{
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ombrix::scaledMs(static_cast<int>(ms))));
    }
}

void runSteps(const SimState& state, const std::string& operation, const Variables& variables)
{
    const std::string file = state.lookup(operation, "steps");
    std::string text;
    // The steps file is optional: without one the operation simply has nothing to play.
    if (file.empty() || !ombrix::readFile(file, text)) {
        return;
    }
    StepRunner runner(state, operation, variables);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> step = words(line);
        // The emptiness test has to come first, as step[0] does not exist for a blank line.
        if (!step.empty() && step[0][0] != '#') {
            runner.run(step);
        }
    }
}

} // namespace xup
