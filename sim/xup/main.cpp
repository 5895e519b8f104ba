// The stand-in update manager: answers "-v", reads the encrypted input file with the
// key from standard input, records the call, then behaves as the test set it up for
// the operation (README.md).
#include "fileutil.h"
#include "inputfile.h"
#include "reports.h"
#include "simstate.h"
#include "steps.h"
#include "xupfiles.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

const int kBadParameter = 254;
const char kDefaultVersion[] = "Nuvarro Manager 8.2.1\n";

// What the command line asked for. parseArguments fills all but naming, which main sets from the
// program's own name.
struct Call
{
    xup::Naming naming;
    std::vector<std::string> arguments;
    bool versionOnly = false;
    bool overrideDb = false;
    std::string inputFile;
    std::string badOption;
};

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Call parseArguments(int argc, char** argv)
{
    Call call;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        call.arguments.push_back(arg);
        if (arg == "-v") {
            call.versionOnly = true;
        } else if (arg == "-overridedb") {
            // Selects "stage" instead of "verify" in a dry run; a run that is not a dry run
            // ignores it.
            call.overrideDb = true;
        } else if (arg == "-inputfileenc" && i + 1 < argc) {
            call.inputFile = argv[++i];
            call.arguments.push_back(call.inputFile);
        } else if (arg != "-ignore_warnings" && arg != "-tpmbypass" && arg != "-ignore_tpm" && call.badOption.empty()) {
            call.badOption = arg;
        }
    }
    return call;
}

Fields baseFields(const Call& call)
{
    Fields fields = {{"program", call.naming.program}, {"pid", std::to_string(::getpid())}};
    // Each argument becomes a field of its own named "arg", in command-line order, so repeated
    // names are expected in a record.
    for (const std::string& arg : call.arguments) {
        fields.emplace_back("arg", arg);
    }
    char cwd[4096];
    fields.emplace_back("cwd", ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "");
    for (const char* name : {"XUP_ROOT", "ZQXUP_ROOT"}) {
        if (const char* value = std::getenv(name)) {
            fields.emplace_back(name, value);
        }
    }
    return fields;
}

// One line from standard input, read byte by byte so that nothing after it is taken.
std::string readKeyLine()
{
    std::string line;
    char c = 0;
    // The limit ends the loop if no line feed ever comes. A key line is 64 characters, so a longer
    // one is refused later by unwrapKey.
    while (line.size() < 1024) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || c == '\n') {
            break;
        }
        line.push_back(c);
    }
    return line;
}

// Whether the writer still holds standard input open once the key has been read.
std::string stdinState()
{
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    // With a zero timeout, poll returns 0 only if there is neither data nor a hang-up, which means
    // the writer still holds its end. Otherwise the read cannot block and tells left-over data
    // from end of file.
    if (::poll(&fd, 1, 0) == 0) {
        return "open";
    }
    char c = 0;
    return ::read(STDIN_FILENO, &c, 1) > 0 ? "more" : "closed";
}

int signalNumber(std::string name)
{
    // Accepts "SIGTERM", "TERM" or a number such as "15". An unknown name becomes 0, and raising 0
    // delivers nothing, so finish goes on to its exit code.
    if (name.compare(0, 3, "SIG") == 0) {
        name = name.substr(3);
    }
    static const std::pair<const char*, int> kSignals[] = {{"HUP", SIGHUP},   {"INT", SIGINT},   {"KILL", SIGKILL},
                                                           {"SEGV", SIGSEGV}, {"TERM", SIGTERM}, {"ABRT", SIGABRT},
                                                           {"PIPE", SIGPIPE}, {"USR1", SIGUSR1}};
    for (const auto& known : kSignals) {
        if (name == known.first) {
            return known.second;
        }
    }
    return std::atoi(name.c_str());
}

[[noreturn]] void waitForever()
{
    for (;;) {
        ::pause();
    }
}

// The end the test chose for the operation: a hang that leaves a grandchild behind,
// death by a signal, or an exit code.
[[noreturn]] void finish(const xup::SimState& state, const std::string& operation)
{
    // Death by a signal does not flush stdio and a hang never gets that far, so the output, such
    // as the version text, must be written out first.
    std::fflush(stdout);
    if (!state.lookup(operation, "hang").empty()) {
        // The grandchild inherits the open descriptors, so a parent that kills only this process
        // still sees no end of file on its pipes. Both ids are recorded so that a test can find
        // the two processes.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            waitForever();
        }
        state.recordPid(::getpid());
        if (grandchild > 0) {
            state.recordPid(grandchild);
        }
        waitForever();
    }
    const std::string sig = state.read(operation, "signal", "");
    if (!sig.empty()) {
        // The state file usually ends in a line feed, so the name is cut at the first CR or LF.
        const int number = signalNumber(sig.substr(0, sig.find_first_of("\r\n")));
        // An ignored signal stays ignored across exec; restoring the default action makes the
        // raise take effect.
        std::signal(number, SIG_DFL);
        ::raise(number);
    }
    std::exit(std::atoi(state.read(operation, "exit", "0").c_str()));
}

// The run goes on in a process of its own session, as one that outlives the program
// that started it; the starter ends with 0 once that process has recorded its id.
void detach(const xup::SimState& state)
{
    // The pipe carries one byte from the child to the starter and serves only as the sign that the
    // child is ready.
    int ready[2];
    if (::pipe(ready) != 0) {
        throw std::runtime_error("cannot make the pipe of a detached run");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("cannot start a detached run");
    }
    // The starter closes its own write end first; otherwise its read would never see end of file
    // if the child died before writing.
    if (child > 0) {
        ::close(ready[1]);
        char c = 0;
        while (::read(ready[0], &c, 1) < 0 && errno == EINTR) {
        }
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(ready[0]);
    ::setsid();
    // Letting go of the inherited standard streams gives whoever reads the starter's output its
    // end of file while the detached run goes on.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    // The id is recorded before the byte is sent, so it can be looked up as soon as the starter
    // has ended.
    state.recordDetached(::getpid());
    (void)!::write(ready[1], "x", 1);
    ::close(ready[1]);
}

// The single way out for refused input: the call is logged first, then the report is written, and
// the process ends without running steps or consulting the test's chosen exit.
[[noreturn]] void refuse(const xup::SimState& state, Fields fields, const std::string& error)
{
    fields.emplace_back("error", error);
    state.recordCall(fields);
    xup::writeStartupError(state, error);
    std::fprintf(stderr, "xup: %s\n", error.c_str());
    std::exit(kBadParameter);
}

xup::Variables variablesFor(const xup::SimState& state, const Call& call, const std::string& operation,
                            const xup::InputFile& input)
{
    // The input file's keywords are variables as well; this is how REPORTDIR reaches the combined
    // report.
    xup::Variables variables(input.keywords.begin(), input.keywords.end());
    variables["ROOT"] = state.root();
    variables["LOGDIR"] = state.hostPath("/var/log/xup");
    variables["HOSTLOGDIR"] = state.hostPath(call.naming.hostLogDir);
    variables["PREFIX"] = call.naming.prefix;
    variables["OPERATION"] = operation;
    return variables;
}

[[noreturn]] void runOperation(const xup::SimState& state, const Call& call)
{
    Fields fields = baseFields(call);
    // The empty operation name limits the lookup to the shared files, since the operation is not
    // known before the input has been read.
    if (!state.lookup("", "close-stdin").empty()) {
        ::close(STDIN_FILENO);
        fields.emplace_back("stdin", "closed-at-start");
        fields.emplace_back("operation", "unknown");
        state.recordCall(fields);
        // Long enough for the parent's write to meet the closed pipe.
        xup::sleepProgramMs(2000);
        finish(state, "unknown");
    }
    // The key is read before any refusal below, so the parent can finish its write and the record
    // shows the state of standard input even for a bad option.
    const std::string keyLine = readKeyLine();
    fields.emplace_back("stdin", stdinState());
    std::string key;
    std::string hexText;
    std::string plain;
    std::string error;
    xup::InputFile input;
    if (!call.badOption.empty()) {
        refuse(state, fields, "InvalidArgument");
    }
    if (!xup::unwrapKey(keyLine, key, error)) {
        refuse(state, fields, error);
    }
    if (!ombrix::readFile(call.inputFile, hexText)) {
        refuse(state, fields, "InputFileNotFound");
    }
    if (!xup::decryptInput(hexText, key, plain, error)) {
        refuse(state, fields, error);
    }
    // Masked and added before parsing, so that the record of a refused file also shows what it
    // contained.
    fields.emplace_back("input", xup::maskedInput(plain));
    if (!xup::parseInput(plain, input, error)) {
        refuse(state, fields, error);
    }
    // Only the exact value "YES" makes a dry run; "yes" or "1" leads to "deploy".
    const bool dryRun = input.keywords.count("DRYRUN") != 0 && input.keywords.at("DRYRUN") == "YES";
    const std::string operation = dryRun ? (call.overrideDb ? "stage" : "verify") : "deploy";
    fields.emplace_back("operation", operation);
    // Logged before a possible detach, so the record is in place when the starter ends, and its
    // pid field is the starter's.
    state.recordCall(fields);
    if (!state.lookup(operation, "detach").empty()) {
        detach(state);
    }
    const xup::Variables variables = variablesFor(state, call, operation, input);
    xup::runSteps(state, operation, variables);
    xup::writeFinalReports(state, operation, variables);
    finish(state, operation);
}

[[noreturn]] void answerVersion(const xup::SimState& state, const Call& call)
{
    Fields fields = baseFields(call);
    fields.emplace_back("operation", "version");
    state.recordCall(fields);
    // The text may stay in the stdio buffer while the steps run; finish flushes it.
    std::fputs(state.read("version", "output", kDefaultVersion).c_str(), stdout);
    xup::runSteps(state, "version", variablesFor(state, call, "version", xup::InputFile()));
    finish(state, "version");
}

// Named as the update manager's service, it only idles until it is told to stop.
int idleAsService(const xup::SimState& state, const Call& call)
{
    Fields fields = baseFields(call);
    fields.emplace_back("operation", "service");
    state.recordCall(fields);
    // Both signals must be blocked before sigwait. Unblocked, their default action would kill the
    // process, and it could not return 0.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    int received = 0;
    ::sigwait(&stop, &received);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        // Built before anything else, so a missing NUV_ROOT throws and ends the run with 2 before
        // the arguments are looked at.
        const xup::SimState state;
        Call call = parseArguments(argc, argv);
        if (!xup::namingFor(baseName(argv[0]), call.naming)) {
            std::fprintf(stderr, "xup: started as %s, which is no program of the update manager\n", argv[0]);
            return 2;
        }
        // Checked first, so a service name idles whatever its arguments are.
        if (call.naming.service) {
            return idleAsService(state, call);
        }
        // Needs neither key nor input file, and unknown options next to "-v" are not refused.
        if (call.versionOnly) {
            answerVersion(state, call);
        }
        // Refused without reading standard input, so this record has no "stdin" field.
        if (call.inputFile.empty()) {
            refuse(state, baseFields(call), "InvalidArgument");
        }
        runOperation(state, call);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xup: %s\n", e.what());
        return 2;
    }
}
