/*
 * Turns a list of numbered keys into one run of the set command and gathers what the run did. The
 * keys become parameter objects, which are wired to new counting companions and a real backup
 * export, then executed. The counts come from the companions held in the fixture, so an executor
 * must be built before it can be run.
 */
#include "settest.h"

#include "cexportconfigcommandexecutor.h"
#include "nuvtest.h"

namespace settest {

HIntentList SetTest::parameters(const Keys& keys)
{
    HIntentList list;
    for (const auto& key : keys) {
        HSharedPtr parameter(new CHIntent());
        // The pair (5, "x") becomes the name KEY5, the value x and the index 5.
        parameter->setString(QStringLiteral("parameter_name"), QStringLiteral("KEY%1").arg(key.first));
        parameter->setString(QStringLiteral("parameter_value"), q(key.second));
        parameter->setInt(QStringLiteral("parameter_index"), key.first);
        list << parameter;
    }
    return list;
}

std::string SetTest::backupPath()
{
    return nuvtest::path("/opt/nuv/vital/backup_cfg.dat");
}

QSharedPointer<CSetCommandExecutor> SetTest::executor(const HIntentList& list, bool import, int companionAnswer)
{
    // Both counts start at 0 here; run() reads only the pair made last.
    m_register.reset(new Companion(companionAnswer));
    m_deregister.reset(new Companion(companionAnswer));
    HSharedPtr file(new CHIntent());
    file->setString(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    file->setString(QStringLiteral("parameter_value"), q(backupPath()));
    const CCommandExecutorSharedPtr backup(
        new CExportConfigCommandExecutor(false, true, true, &facade(), HIntentList{file}, false));
    return QSharedPointer<CSetCommandExecutor>(new CSetCommandExecutor(
        false, false, &facade(), list, m_register, m_deregister, backup, QStringLiteral("/opt/nuv/bin/nuv"), import));
}

Outcome SetTest::run(CSetCommandExecutor& executor)
{
    (void)std::remove(backupPath().c_str());
    Outcome outcome;
    // Counts are taken as differences, so a second run of the same executor reports only its own
    // calls.
    const int registers = m_register->runs;
    const int deregisters = m_deregister->runs;
    outcome.printed = nuvtest::captureStdout([&] { outcome.result = executor.execute(); });
    outcome.registers = m_register->runs - registers;
    outcome.deregisters = m_deregister->runs - deregisters;
    outcome.backup = nuvtest::exists(backupPath());
    return outcome;
}

Outcome SetTest::run(const Keys& keys, bool import, int companionAnswer)
{
    const QSharedPointer<CSetCommandExecutor> set = executor(parameters(keys), import, companionAnswer);
    return run(*set);
}

} // namespace settest
