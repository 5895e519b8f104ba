#pragma once

#include <QHash>
#include <QString>

// Turns what an esxcli software installation printed into a result kind and an update
// result word (updateresultword.h) for the component installer, which owns one parser.
// Kind 100 is a failed installation, 1 one that needs a reboot, 6 and 7 are worth one
// more try; 7 is also the answer for output that cannot be interpreted.
//
// Use: reset, then parse with output type 0 (component install) or 1 (exit status),
// then getResult; or reset, then setResult with an installer's return code.
class CEsxcliOutputParser
{
public:
    enum OutputType : int { ComponentInstall = 0, ExitStatus = 1 };

    CEsxcliOutputParser();
    ~CEsxcliOutputParser();

    // 0 for the two output types (even when the text is not understood), 1 for any other.
    int parse(const QString& output, int outputType);
    // 1, both arguments untouched, until a parse has run since construction or reset.
    int getResult(int& kind, QString& result) const;
    // Forgets header, attributes and error text; the last kind, word and output stay.
    void reset();
    // The word of an installer's return code; parsed state is not changed.
    void setResult(int kind, QString& result);
    // The display version of esxcli key-value output; componentName is written only
    // when both name and version were found.
    QString parseComponentDetails(const QString& keyValueText, QString& componentName) const;

private:
    void parseHeader();
    void parseAttributes();
    void parseMessage();
    void parseExitStatus();
    void resultName();
    // Sets kind 7 with the reason and the whole output logged.
    void notUnderstood(const QString& reason);

    QString consoleOutput;
    QString header;
    QHash<QString, int> headerKinds;
    QHash<QString, QString> attributes;
    QString errorText;
    qint32 resultKind = 0;
    QString updateResult;
    bool parsed = false;
};
