#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include "cclock.h"
#include "cfilecopy.h"

#include <functional>
#include <memory>

class QDateTime;

// Holder of the static helpers every part of the program calls; never instantiated.
// The implementation is spread over cglobal*.cpp, one file per group of helpers.
class CGlobal
{
public:
    CGlobal() = delete;

    // ---- Logger start and stop (cglobal_logging.cpp) ----
    // The numbered log file "<name>_<n>.log" in a directory: the newest one while it
    // holds less than 10000000 bytes, else the next number, and the older numbered
    // files but the full one are deleted. A missing directory is not created.
    static QString logFilePath(const QString& directory, const QString& loggerName);
    // Creates gLogger ("Global") and opens its file in gWorkDir; nothing when it exists.
    static void initGlobalLogger(const QString& loggerName);
    static void destroyGlobalLogger();
    // destroyGlobalLogger, then initGlobalLogger, except that the audit texts the old
    // logger has not handed to the health log yet move to the new one.
    static void reopenGlobalLogger(const QString& loggerName);
    // Closes the system log, then destroys gLogger. Unflushed audit buffers are lost.
    static void closeLogging();

    // ---- Installation paths and directories (cglobal_paths.cpp) ----
    // These answer 1 (success) unless said otherwise; none creates "/opt/nuv/tmp".
    static int initTempDirectory();
    // Sets path and gWorkDir to "/opt/nuv/tmp", then initTempDirectory.
    static int setWorkDirectory(QString& path);
    // Both give "/tmp", whatever gTempDir holds.
    static int getTempDirectory(QString& path);
    static int getSystemTempDirectory(QString& path);
    // gInstallDir = "/opt/zq/zqnuv".
    static int setInstallDirectory();
    // Makes "6_6_0_0" beside the program's directory: 0 when it exists afterwards, 1 otherwise.
    static int createVersionDirectory();
    static int createVersionDirectory(const QString& programDirectory);

    // ---- Status codes and message ids (cglobal_status.cpp) ----
    // "NUV.6.6.0.<name>" ("ZQNUV..." while gServerSupported is clear); always 0.
    // Names live in statuscode.h.
    static int buildMessageId(int statusCode, QString& messageId);

    // ---- Credential masking and outside text fit for a log line (cglobal_mask.cpp) ----
    // Replaces the user-info of every http(s) URI in the text (everything between "://"
    // and the last "@" before the next white space or the end, that "@" included) by
    // "<********>".
    static void maskUriCredentials(QString& text);
    // Below 0x20, 0x7f, or of the Unicode control category: in a name from outside, such
    // a character could break a log or console line or forge the next one.
    static bool isControlCharacter(QChar c);
    static bool holdsControlCharacters(const QString& text);
    // The text with every control character shown as its code ("\x0a").
    static QString printableText(const QString& text);

    // ---- Process runners and console output (cglobal_process.cpp) ----
    // Programs run directly with an argument list, in a process group of their own;
    // a time-out ends the whole group. Start time-out 30000 ms, finish time-outs are
    // the caller's (program time); one of 0 or less stands for 30000 ms. Outputs are the child's bytes, trimmed. A
    // child that cannot start, does not end in time or is killed by a signal gives false; an exit code is not judged.
    static bool runProcessCaptureOutput(const QString& workingDirectory, const QString& program,
                                        const QStringList& arguments, QByteArray& output, int timeoutMs);
    // Standard error is merged into output; error stays empty.
    static bool runProcessCaptureOutputAndError(const QString& workingDirectory, const QString& program,
                                                const QStringList& arguments, QByteArray& output, QByteArray& error,
                                                int timeoutMs);
    static bool runProcessWithExitCode(const QString& workingDirectory, const QString& program,
                                       const QStringList& arguments, QByteArray& output, QByteArray& error,
                                       int& exitCode, int timeoutMs);
    // Writes input and "\n" to the child, then closes its standard input, or with
    // keepInputOpen only once the child has ended (a child that reads on must not see
    // the end of its input). A non-empty rootDirectory is handed on as XUP_ROOT
    // (shortName) or ZQXUP_ROOT.
    static bool runProcessWithInput(const QString& workingDirectory, const QString& program,
                                    const QStringList& arguments, const QByteArray& input, QByteArray& output,
                                    QByteArray& error, int& exitCode, int timeoutMs, const QString& rootDirectory,
                                    bool shortName, bool keepInputOpen = false);
    // TERM=vt100 in the child's environment; its output is discarded.
    static bool runProcessWithTerm(const QString& workingDirectory, const QString& program,
                                   const QStringList& arguments, int timeoutMs);
    // Starts a program that outlives this process (own session, output to the null
    // device); pid is set only on success.
    static bool startDetachedProcess(const QString& workingDirectory, const QString& program,
                                     const QStringList& arguments, qint64& pid);
    // False only when no such process exists.
    static bool isProcessAlive(qint64 pid);
    // UTF-8 on standard output; the text is data, never a format.
    static void printToConsole(const QString& text, bool newline = true);
    // "hh:mm:ss:zzz::" and the text, with a newline.
    static void printTimestamped(const QString& text);
    // One sleep of program time; a signal ends it early, a value <= 0 returns at once.
    static void sleepMilliseconds(int milliseconds);

    // ---- Version strings (cglobal_version.cpp) ----
    // "major.minor.sub[-build]" against the running 6.6.0; parts that are missing or
    // not numbers count as 0.
    static bool isNewerThanCurrentVersion(const QString& version);
    static bool isCurrentVersion(const QString& version);

    // ---- Shell commands and command output (cglobal_shell.cpp) ----
    // The command line is the job here: it runs through /bin/sh with the program's own
    // console output and no input. Outside values go into a command line only through
    // shellQuote. Result: the exit code, the signal number when the shell was killed,
    // 1 when no shell ran.
    static int runSystemCommand(const QString& command, bool log);
    // The same result for a program with an argument list (no shell); its output is
    // discarded; timeoutMs <= 0 waits without limit, a time-out gives 1.
    static int runProgramStatus(const QString& program, const QStringList& arguments, bool log, int timeoutMs = 0);
    // "sh -c command", at most 30000 ms; true when it ended in time with exit code 0 and
    // printed something (trimmed standard output).
    static bool execShellCommand(const QString& command, QByteArray& output);
    // Appends " > <quoted outputPath>" to command, runs it, reads the file back; true
    // when the file could be read. With removeOutput the file is removed before and
    // after (never "/dev/null").
    static bool runCommandToFile(QString& command, QByteArray& output, const QString& outputPath,
                                 const QStringList& unused, bool removeOutput);
    // One INFO entry: each byte as lower-case hex and a blank.
    static void logHexBytes(const unsigned char* bytes, int length);
    // One single-quoted shell word holding exactly the value.
    static QString shellQuote(const QString& value);

    // ---- Files, directories and copies (cglobal_files.cpp) ----
    // 0 when the whole, non-empty file was read: buffer (malloc'd, the caller frees it)
    // holds length bytes and a zero byte. 1 otherwise, with no buffer handed out.
    static int readWholeFile(const QString& path, char*& buffer, int& length);
    // UTF-8 text; false (text unchanged) when the file is missing or unreadable.
    static bool readTextFile(QString& text, const QString& path);
    // Replaces the file atomically (CAtomicFile) with the UTF-8 text up to its first zero
    // character: an existing file keeps its mode, a new one gets 0644, a link in its place
    // is replaced, never followed. True when the new content is in place.
    static bool writeTextFile(const QString& text, const QString& path);
    // Appends the simplified non-empty lines; 0 when any were read, 1 otherwise.
    static int readFileReadOnly(const QString& path, QStringList& lines);
    // True when no file of that name is left; an empty path gives false.
    static bool removeFile(const QString& path);
    // Creates path (relative ones below base; equal to base means base) with its
    // parents; true when it exists afterwards. Neither argument is changed.
    static bool makePath(QDir& base, QString& path);
    static QString lastPathComponent(const QString& path);
    // Removes the tree with its hidden entries; links are removed, never followed.
    static bool removeDirectoryRecursively(const QString& path);
    // Empties an existing directory (removing and re-creating it); false for a
    // missing one, which is not created.
    static bool recreateDirectory(const QString& path);
    // Never overwrites unless removeTargetFirst; up to 3 attempts 2000 ms apart. Only a
    // regular file is copied, and a link at the source's name only when the caller's own
    // directory holds it (links Follow): anything else fails at once, named in one ERROR.
    static bool copyFileWithRetry(const QString& source, const QString& target, bool removeTargetFirst,
                                  CFileCopy::Links links);
    // Copies the regular files matching nameFilters (case-insensitive wildcards; hidden
    // ones not), 3 attempts each, but those of the top level that exclusions names. The
    // tree is read by descriptor (CSourceDirectory): the source is opened once without
    // following a link, and every entry is judged before it is opened and reached from
    // its directory's descriptor, so links are never copied or followed (also one that
    // takes a listed name afterwards), no device or FIFO is opened, and a source that is a
    // link fails the copy. With timeoutMs > 0 the copy stops once gStagingStopwatch passes
    // it: the answer is then false and timedOut (when given) is set.
    static bool copyDirectoryWithRetry(const QString& source, const QString& target, const QStringList& nameFilters,
                                       bool recursive, bool makeExecutable, bool removeSource,
                                       const QStringList& exclusions, qint64 timeoutMs, bool* timedOut = nullptr);
    // Adds the sizes of the entries (regular files and directories, not hidden) matching
    // nameFilters, through the whole tree, walked as copyDirectoryWithRetry walks it.
    static void accumulateFileSizes(const QString& directory, const QStringList& nameFilters, qint64& total);
    // The bytes copyDirectoryWithRetry writes for these arguments: the files it takes at
    // their apparent size, since a copy writes a sparse file out whole; 0 for a source it
    // would refuse.
    static qint64 copiedSize(const QString& source, const QStringList& nameFilters, bool recursive);
    // "/var/run/rizere/daemon-nuv-nuv.pid" with this process's id.
    static bool writeLinuxServicePidToFile();
    static void deleteLinuxServicePidFile();
    static bool readLinuxServicePidFromFile(qint64& pid);
    static QString linuxServicePidFilePath();
    // The temporary files of state-file writes that a killed process left in the
    // program's directories and beside the pid file, each logged.
    static void removeStaleTemporaryFiles();

    // ---- Process flags, text markers and host probes (cglobal_host.cpp) ----
    static bool isServiceMode();
    // Always false on this platform.
    static bool isUpgradeInProgress();
    // Posts an event of type 192 to the application object; false without one.
    static bool postApplicationEvent();
    // Logs and answers true; the standard descriptors stay open on this platform.
    static bool closeStandardFds();
    // The next getInstalledComponentBuild queries the package database again.
    static void resetComponentVersionCache();
    // Removes the last end marker and the first start marker, then trims; true when
    // text is left.
    static bool stripMarkersInPlace(QString& text, const QString& startMarker, const QString& endMarker);
    static QString stripMarkers(const QString& text, const QString& startMarker, const QString& endMarker);

    // Clears gServerSupported and sets it again when "lspci -p" lists a supported
    // management controller (pattern from the host settings).
    static void detectSupportedServer();
    // "esxcli software vib get -n ombrix" succeeds.
    static bool isOmbrixVibInstalled();
    // osName is always "RIzere ESXi"; version is the third word of "rizere -v".
    static bool detectEsxiVersion(QString& osName, QString& version);
    // True unless the state reads "Disabled": an unreadable state counts as maintenance
    // mode on. The tool's answer is kept in "nuvmaintenancemode.log" in directory,
    // which is created when missing.
    static bool getEsxiMaintenanceMode(const QString& directory);
    // Boot time from the uptime in microseconds; true when up at least one second.
    static bool getEsxiUptime(QDateTime& bootTime);
    // A process whose program (argv[0]) has a base name ending with the name (a path or a
    // prefix such as "zq" counts); the rest of its argument list does not.
    static bool isProcessListed(const QString& name);
    static bool isUpdateManagerServiceRunning();
    // Counts the processes named "nuv" by their first argument: "/svc" a service
    // instance, "-<word>" a command instance. True when the process list was read.
    static bool countServiceInstances(int& serviceInstances, int& commandInstances);
    static bool isServiceInstanceRunning();
    // Space available to unprivileged users on the file system that holds path.
    static bool getFreeDiskSpace(const QString& path, quint64& bytes);
    // "Kyr<n>" from the product name of "dmidecode -t 1"; 0 when found, 1 otherwise.
    static int getServerGeneration(QString& generation);
    // True when the package file names a newer build of the installed 6.6.0 package;
    // cached until resetComponentVersionCache.
    static bool getInstalledComponentBuild(const QString& packagePath);
    static bool isRpmVersion412OrLater();

    // ---- Mounts and optical drives (cglobal_mount.cpp) ----
    // "/media/zqnuvvmediaiso" (relocated), where the controller's virtual media is mounted.
    static QString virtualMediaMountPoint();
    // Replaces drives with the names of "drive name:" in "/proc/sys/dev/cdrom/info"
    // when that line exists.
    static void listCdromDrives(QStringList& drives);
    // 0 when the drive's vendor and model are the controller's virtual DVD drive; drive
    // then holds its device path. Names that are not plain file names are refused.
    static int findVirtualMediaDevice(QString& drive);
    // 0 when mount succeeded; a failed mount leaves no mount point directory behind.
    static int mountVirtualMedia(const QString& devicePath);
    // True when unmounted and the mount point removed.
    static bool unmountVirtualMedia(const QString& mountPoint);
    // "mount -o loop"; 0 on success.
    static int mountIsoImage(const QString& imagePath, const QString& mountPoint);

    // ---- Update packages and archives (cglobal_packages.cpp) ----
    // 0 when every entry was extracted. Archives with absolute names, ".." components,
    // link entries, entries that a link already in the target would lead out of it, or
    // more data than the target's free space are refused before anything is written.
    static int unzipArchive(const QString& archivePath, const QString& targetDirectory);
    // The one installable component file of a directory (level 1: the outer archive);
    // 0 when chosen.
    static int findComponentFiles(const QString& directory, QString& chosen, int level);
    // 0 when exactly one "*.vmexe" is there.
    static int findSingleVmexePackage(const QString& directory, QString& name);
    // Versions from "*xup???_b*.txt" build file names; SC_XUPDebrandedVersion when one
    // is above 799, else SC_XUPPreviousVersion.
    static int readXUPVersion(const QString& stagingDirectory, QStringList& versions);
    // Removes "ZQXUP" from the temporary directory; true when none is left.
    static bool removeUpdateManagerTempDirectory(bool systemTemp);
    // Makes "ZQXUP" there anew, owner-only, for the update manager's run; false (logged)
    // when the name is taken again or cannot be made: what is there is then not the
    // program's.
    static bool makeUpdateManagerTempDirectory(bool systemTemp);

    // ---- Console prompts (cglobal_prompt.cpp) ----
    // One byte of standard input without echo (a plain read off a terminal); -1 at end.
    static int readKeyNoEcho();
    // Prints the prompt and a line feed, reads one line (UTF-8, without its line feed).
    // On a terminal echo and line mode stay off for the whole entry, delete removes
    // the last character, and the terminal is restored on every exit, SIGINT and
    // SIGTERM included. Other input is read as a plain line.
    static QString readConsoleLine(const QString& prompt, bool echo);
    // Never echoed; an empty prompt means "Password: ".
    static QString readPassword(const QString& prompt = QString());
    // Whether standard input is a terminal, so that someone can answer a prompt.
    static bool isInputTerminal();
    // One line of standard input (UTF-8, without its line end). What was printed is
    // flushed first, so a prompt printed without a line end shows before the answer is
    // typed after it; a terminal keeps its own echo and line editing. Empty at the end
    // of input.
    static QString readInputLine();

    // ---- Lock files and installation identifier (cglobal_lock.cpp) ----
    // Kind 1 "ondemand.lock", any other "service.lock", in gTempDir; 0 when the record
    // lock is taken (held until the process ends), 1 otherwise.
    static int lockFileForConcurrency(int kind);
    // What taking the on-demand lock found: taken (held by this process to its end), held
    // by another process, no lock file that could be opened at its name (a directory, a
    // FIFO, a link), or a file the system would not lock. Each answer but the first is
    // logged here; path is the lock file's.
    enum class OnDemandLock { Taken, Held, NotOpened, NotLocked };
    static OnDemandLock takeOnDemandLock(QString& path);
    // Kind 1, a one-shot command: takes the on-demand lock and answers true unless it was
    // taken. Kind 0, the service: false.
    static bool isAnotherInstanceRunning(int kind);
    // Answers 0; a held lock stays.
    static int releaseOnDemandLock();
    static QString getInstallationGuid();

    // ---- Logger start and offline log hand-over (cglobal_logstart.cpp) ----
    // setWorkDirectory, then initGlobalLogger with the name.
    static void startLogger(const QString& loggerName);
    // With the offline flag (QUENTAR) set: hands the update manager's logs of the
    // staging directory ("stagingdirectory" of gWorkDir) to the controller through the
    // installed hand-over. Reports nothing; failures are only logged.
    static void gatherOfflineLogsOnExit(const QString& applicationDirectory, bool offline, bool redfish,
                                        bool secondOffline);
    // What the hand-over does, installed by the service from main: it builds the
    // controller objects of its own. nullptr: none (the logs stay on the host).
    using OfflineLogHandOver = std::function<void(const QString& applicationDirectory, bool redfish, bool offline,
                                                  bool secondOffline, const QString& stagingDirectory)>;
    static void setOfflineLogHandOver(OfflineLogHandOver handOver);

    // ---- Ciphers and text encodings (cglobal_cipher.cpp) ----
    // AES-CBC through OpenSSL's EVP interface with a zero IV, and hex and Base64 text.
    // The padding, the leading block and the key sizes are part of two stored or
    // exchanged formats (the wrapped session key and passwords; the update manager's
    // input file), so they must not change. Buffers handed out are the caller's.
    using CipherContext = struct evp_cipher_ctx_st;
    using ByteBuffer = std::unique_ptr<unsigned char[]>;
    using CharBuffer = std::unique_ptr<char[]>;

    // 0..15 for "0"-"9", "a"-"f", "A"-"F"; 0 for anything else.
    static int hexDigitValue(char c);
    // Lower-case digit of the low four bits.
    static char hexDigitChar(int value);
    // 2n characters, no terminating zero; length n becomes 2n. Null when out of memory.
    static CharBuffer hexEncode(const unsigned char* bytes, qint64& length);
    // n/2 bytes from pairs of characters; length n becomes n/2. Null when out of memory.
    static ByteBuffer hexDecode(const char* chars, qint64& length);

    // Reset the context and set it up with the key and the zero IV; true when OpenSSL agrees.
    static bool initCipherContextAes128Encrypt(const unsigned char* key, CipherContext* ctx);
    static bool initCipherContextAes128Decrypt(const unsigned char* key, CipherContext* ctx);
    static bool initCipherContextAes256Encrypt(const unsigned char* key, CipherContext* ctx);
    static bool initCipherContextAes256Decrypt(const unsigned char* key, CipherContext* ctx);
    // One unpadded pass over whole blocks with the context's key and IV; length becomes
    // the bytes written. Null (length untouched) on any failure.
    static ByteBuffer encryptBufferStep(CipherContext* ctx, const unsigned char* input, int& length);
    static ByteBuffer decryptBufferStep(CipherContext* ctx, const unsigned char* input, int& length);

    // Key texts are hex: the first 32 (AES-128) or 64 (AES-256) digits, missing ones 0.
    // length is the input length on entry and the output length on success.
    static bool encryptAes128(const unsigned char* plain, const QByteArray& keyText, ByteBuffer& out, qint64& length);
    static bool encryptAes256(const unsigned char* plain, const QByteArray& keyText, ByteBuffer& out, qint64& length);
    static bool decryptAes256(const unsigned char* cipher, const QByteArray& keyText, ByteBuffer& out, qint64& length);
    // 0 on success, 1 on failure; an empty key text is refused.
    static int encryptAes128ToHexText(const QString& plain, QString& out, const QString& keyText);
    // The out text is only written on success.
    static bool encryptToHexText(const QString& plain, const QString& keyText, QString& out, bool inputIsHex);
    static bool decryptHexText(const QString& cipher, const QString& keyText, QString& out, bool hexOutput);

    // 0 on success, -1 when the text is invalid or the buffer too small (outLength then
    // holds the size needed). The encoded text is followed by a zero byte.
    static int base64Encode(unsigned char* buffer, size_t capacity, size_t* outLength, const unsigned char* data,
                            size_t dataLength);
    static int base64Decode(unsigned char* buffer, size_t capacity, size_t* outLength, const unsigned char* text,
                            size_t textLength);
    // malloc'd results, freed by the caller with free(); null on empty data, invalid
    // text or no memory.
    static char* base64EncodeToText(const unsigned char* data, size_t dataLength, const char* prefix);
    static unsigned char* base64DecodeToBuffer(const unsigned char* text, size_t textLength, size_t* outLength);

    // ---- Object-store database start (cglobal_database.cpp) ----
    // Points the pool at "/opt/nuv/vital/nuv.pdb", creates or synchronises the table of
    // every registered stored class and opens "database.log" in gWorkDir. Always 0:
    // failures show only in the store's own messages.
    static int initDatabase();
};

// ---- Process-wide state (cglobal_state.cpp) ----
// Set when the process starts; the server-support probe decides it at start-up.
extern bool gServerSupported;
// Set by the start-up code when the process runs as the resident service.
extern bool gServiceMode;
// Set by the start-up code when the host reports RIzere ESXi version "7.0.0", where the
// program's own service is not registered, started or stopped.
extern bool gEsxi700;
// Set by the start-up code when MINISOQUENTAR is 1, the offline environment of the
// minimal image, which deployment and task-queue updates treat apart.
extern bool gMiniIsoQuentar;
// Set by the one-shot command path when the update manager's logs are to be handed to
// the controller as the process ends; the start-up code reads it at exit.
extern bool gOfflineLogRequest;
// Directory objects; an unset one has the empty path, that is the current directory.
extern QDir gWorkDir;
extern QDir gTempDir;
extern QDir gLockDir;
extern QDir gInstallDir;
// The directory that holds the executable; the application object sets it.
extern QDir gProgramDirectory;

// ---- Process-wide state of the file and package helpers (cglobal_files.cpp, cglobal_packages.cpp) ----
// Never started at process start (reads 0); the stage command restarts it and
// copyDirectoryWithRetry checks its time budget against it.
extern CStopwatch gStagingStopwatch;
// Set at process start: the outer component choice may take an offline bundle
// ("*VMw.zip"); the component installer clears it.
extern bool gPreferOfflineBundle;
