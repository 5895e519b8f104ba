#include "creport.h"

#include "clogger.h"

CReport::CReport(CNUVMetadataInterface* metadataInterface, const QString& fileName, bool toFile)
    : m_metadataInterface(metadataInterface), m_fileName(fileName), m_toFile(toFile)
{
    if (!m_toFile) {
        return;
    }
    m_file.reset(new QFile(m_fileName));
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        NUV_ERROR(QStringLiteral("Failed to open %1 for writing").arg(m_fileName));
    }
}

CReport::~CReport()
{
    if (isFileOpen()) {
        m_file->close();
    }
}

void CReport::generate(bool /*offline*/)
{
    NUV_INFO(QStringLiteral("The status report is not available in this build"));
}
