#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Holder of the static helpers every part of the program calls; never instantiated.
// The implementation is spread over cglobal*.cpp, one file per group of helpers.
class CGlobal
{
public:
    CGlobal() = delete;

    // ---- Logger start and stop (cglobal_logging.cpp) ----

    // ---- Installation paths and directories (cglobal_paths.cpp) ----

    // ---- Status codes and message ids (cglobal_status.cpp) ----

    // ---- Credential masking (cglobal_mask.cpp) ----

    // ---- Process runners and console output (cglobal_process.cpp) ----

    // ---- Version strings (cglobal_version.cpp) ----

    // ---- Shell commands and command output (cglobal_shell.cpp) ----

    // ---- Files, directories and copies (cglobal_files.cpp) ----

    // ---- Process flags, text markers and host probes (cglobal_host.cpp) ----

    // ---- Mounts and optical drives (cglobal_mount.cpp) ----

    // ---- Update packages and archives (cglobal_packages.cpp) ----

    // ---- Console prompts (cglobal_prompt.cpp) ----

    // ---- Lock files and installation identifier (cglobal_lock.cpp) ----

    // ---- Ciphers and text encodings (cglobal_cipher.cpp) ----
};
