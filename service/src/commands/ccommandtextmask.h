#pragma once

#include <QString>
#include <QStringList>

// Hides the secrets of a command text before anything logs it. A token whose name (the
// text before its first "=") contains "password" or "-p", in any case, has its value
// replaced by the mask; a name without "=" takes the next token as its value, the way
// the parameter checks read it, and a value that is itself such a name in a flag's shape
// ("-p") passes that on to the token after it. A password typed with blanks arrives as several
// tokens, so the tokens that follow a masked value are masked too until one that
// starts a new parameter ("=" in it, or a leading "-" or "/"). Credentials in http(s)
// addresses are masked as everywhere else.
class CCommandTextMask
{
public:
    CCommandTextMask() = delete;

    // The text split at every blank, masked, and joined again.
    static QString mask(const QString& text);
    // The same tokens, one for one, with the secret ones masked.
    static QStringList maskTokens(const QStringList& tokens);
    // Overwrites, in the process's own argument vector (what ps and /proc show), every
    // byte from the first one that mask would hide to the end of its argument with NUL.
    // argv[0] is left alone. Callers copy the arguments first.
    static void hideSecretArguments(int argc, char** argv);
};
