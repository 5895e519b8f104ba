#pragma once

#include <string>

#ifdef QT_CORE_LIB
#include <QString>
#endif

// The one place where the program's fixed absolute paths are built. A test (or a
// simulated host) sets NUV_ROOT and every fixed path moves below it; production
// leaves it unset and the paths stay as written.
class CRootPath
{
public:
    // The value of NUV_ROOT without a trailing "/", or empty when unset or empty.
    static std::string root();
    static bool isRelocated() { return !root().empty(); }

    // "/opt/nuv/tmp" -> NUV_ROOT + "/opt/nuv/tmp". Relative paths are returned unchanged.
    static std::string path(const std::string& absolute);

#ifdef QT_CORE_LIB
    static QString path(const QString& absolute)
    {
        return QString::fromStdString(path(absolute.toStdString()));
    }
    static QString path(const char* absolute)
    {
        return path(QString::fromUtf8(absolute));
    }
#else
    static std::string path(const char* absolute)
    {
        return path(std::string(absolute));
    }
#endif

    // The inverse, for paths handed back to the controller or shown to a user.
    static std::string strip(const std::string& path);
};
