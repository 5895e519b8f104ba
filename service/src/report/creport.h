#pragma once

#include <QFile>
#include <QString>

#include <memory>

class CNUVMetadataInterface;

// The text report of the program's state: the status block and, by the request state,
// the inventory or deploy-result report, printed on the console or written to a file.
// Its users build it as a local object, call generate once and let it go. Borrows the
// metadata interface; owns the report file, open only while writing to a file worked.
//
// This build opens and closes the file as the report does; the report's lines come with
// the status command.
class CReport
{
public:
    // With toFile set the file is opened for writing as text, its content replaced; the
    // directory is not created. When it cannot be opened, "Failed to open %1 for
    // writing" is logged at ERROR and every later line is dropped.
    CReport(CNUVMetadataInterface* metadataInterface, const QString& fileName, bool toFile);
    ~CReport();
    CReport(const CReport&) = delete;
    CReport& operator=(const CReport&) = delete;

    // Writes the report; offline is the offline-environment flag of the run. Failures are
    // logged and leave lines empty.
    void generate(bool offline);

    bool isFileOpen() const { return m_file && m_file->isOpen(); }
    CNUVMetadataInterface* metadataInterface() const { return m_metadataInterface; }

private:
    CNUVMetadataInterface* m_metadataInterface = nullptr; // borrowed
    QString m_fileName;
    bool m_toFile = false;
    std::unique_ptr<QFile> m_file;
};
