#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reads the parts of host tools' output that the host probes answer from. Pure text
// work, kept apart from running the tools so every format is tested on its own.
class CHostOutputParser
{
public:
    CHostOutputParser() = delete;

    enum InstanceKind { NotAnInstance = 0, ServiceInstance = 1, CommandInstance = 2 };

    // "rizere -v": product name, version, build, blank-separated; the third word.
    static bool esxiVersion(const QString& output, QString& version);
    // Maintenance mode is on unless the tool said "Disabled" (any letter case).
    static bool maintenanceModeOn(const QString& output);
    // "esxcli system stats uptime get": microseconds since boot; 0 when not a number.
    static qint64 uptimeMicroseconds(const QString& output);
    // One "ps -o args=" line of a process named "nuv": "/svc" as its first argument
    // is the service, "-<word>" a command, anything else neither.
    static InstanceKind instanceKind(const QString& commandLine);
    // One "ps -o args=" line: true when the base name of the program (its first word)
    // ends with the name, so "zqxup_service_x86" runs "xup_service_x86"; a name further on
    // in the arguments ("tail -f xup_service_x86.log") does not count.
    static bool runsProgram(const QString& commandLine, const QString& name);
    // "df -P -k": the fourth field of the second line, in 1024-byte blocks.
    static bool dfAvailableBlocks(const QByteArray& output, quint64& blocks);
    // Version text and build of a package file name such as ".../nuv-6.6.0-120.linux.x86_64.rpm".
    static void packageVersion(const QString& packagePath, QString& version, int& build);
    // The version and release lines of the rpm query; build is the release before its first ".".
    static bool installedVersion(const QByteArray& output, QString& version, int& build);
};
