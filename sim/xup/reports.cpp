/*
 * Writes the XML files that a run leaves behind. A start-up error gets a small fixed document,
 * while the reports at the end of a run come from template files that SimState finds for the
 * operation. writeTemplate does that work for each of them: it finds and reads the template,
 * checks the destination, fills in the variables and writes the file. A report without a template
 * is skipped silently.
 */
#include "reports.h"

#include "fileutil.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <unistd.h>

namespace xup {

namespace {

std::string timeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    // The text takes 15 characters and a terminator, so 32 bytes are ample. It resolves to one
    // second, which is why the execution-details names add the process id.
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

std::string lowerCase(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string variable(const Variables& variables, const char* name)
{
    const auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
}

// Writes the template's text (placeholders filled) atomically to the file of the
// directory; false when the operation has no such template.
bool writeTemplate(const SimState& state, const std::string& operation, const std::string& templateName,
                   const Variables& variables, const std::string& directory, const std::string& name)
{
    const std::string file = state.lookup(operation, templateName);
    std::string text;
    // Tested before the destination, so a missing REPORTDIR does no harm unless a combined
    // template is set.
    if (file.empty() || !ombrix::readFile(file, text)) {
        return false;
    }
    const std::string path = directory + "/" + name;
    // Must come before makeDirs, so that a bad destination leaves no directories behind. REPORTDIR
    // comes straight from the input file and is not moved under the root, so it has to lie there
    // already.
    if (directory.empty() || !state.insideRoot(path)) {
        throw std::runtime_error("report destination outside NUV_ROOT: " + path);
    }
    ombrix::makeDirs(directory, 0755);
    ombrix::writeFileAtomic(path, substitute(text, variables), 0644);
    return true;
}

// The combined report into the report directory (offline into the update manager's
// temporary report directory), as one file or as two whose names differ in case.
void writeCombinedReport(const SimState& state, const std::string& operation, const Variables& variables)
{
    const std::string directory = state.lookup(operation, "combined-offline").empty()
                                      ? variable(variables, "REPORTDIR")
                                      : state.hostPath("/tmp/ZQXUP/localhost");
    // The name is built once, so both copies carry the same time and differ only in case, as in
    // "XUP_Combined_Report_" and "xup_combined_report_".
    const std::string name = variable(variables, "PREFIX") + "Combined_Report_" + timeStamp() + ".xml";
    const int copies = std::atoi(state.read(operation, "combined-copies", "1").c_str());
    // A count of 0, or text that is no number, writes nothing; 1 writes one file, and 2 or more
    // write two. The second copy is tried only if the first was written.
    if (copies >= 1 && writeTemplate(state, operation, "combined", variables, directory, name) && copies >= 2) {
        writeTemplate(state, operation, "combined", variables, directory, lowerCase(name));
    }
}

} // namespace

void writeStartupError(const SimState& state, const std::string& code)
{
    const std::string dir = state.hostPath("/var/log/xup");
    ombrix::makeDirs(dir, 0755);
    // The code goes into the XML as it stands, so it must be a plain word without markup
    // characters.
    ombrix::writeFileAtomic(dir + "/XUP_Execution_Details_" + timeStamp() + "_" + std::to_string(::getpid()) + ".xml",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<executiondetails>\n"
                            "  <startuperror>true</startuperror>\n  <errorreport>\n    <errorcode>" +
                                code + "</errorcode>\n  </errorreport>\n</executiondetails>\n",
                            0644);
}

void writeFinalReports(const SimState& state, const std::string& operation, const Variables& variables)
{
    // The combined report goes first; if its destination is refused, the exception also skips the
    // two reports below.
    writeCombinedReport(state, operation, variables);
    writeTemplate(state, operation, "details", variables, variable(variables, "LOGDIR"),
                  "XUP_Execution_Details_" + timeStamp() + "_" + std::to_string(::getpid()) + ".xml");
    // This name has no time or process id, so each run replaces the report of the one before.
    writeTemplate(state, operation, "installdetails", variables, variable(variables, "HOSTLOGDIR"),
                  variable(variables, "PREFIX") + "InstallDetails.xml");
}

} // namespace xup
