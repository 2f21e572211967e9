/*
 * Reads a process's CPU time, context switches and memory from its /proc files. The stat file
 * gives the times, the status files of its threads the switches, and the status file of the
 * process the memory; statusField serves the latter two.
 */
#include "support/process_facts.h"

#include <unistd.h>

#include <QDir>
#include <QString>
#include <QStringList>

#include "support/file_facts.h"

namespace {

// The number after "name:" in a /proc status file.
std::optional<long long> statusField(const QString& path, const QString& name) {
    for (const QString& line : QString::fromStdString(readAll(path)).split('\n')) {
        // The match starts at the beginning of the line, so voluntary_ctxt_switches does not pick
        // up nonvoluntary_ctxt_switches, and the colon makes the whole name count.
        if (!line.startsWith(name + ':')) continue;
        bool ok = false;
        // From VmRSS: 5120 kB the name goes first, then the padding, then the unit, which leaves
        // 5120.
        const long long value = line.mid(name.size() + 1).trimmed().section(' ', 0, 0).toLongLong(&ok);
        if (ok) return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ProcessUse> processUse(pid_t pid) {
    const QString folder = QStringLiteral("/proc/%1").arg(pid);
    // The fields after the command's closing parenthesis (the command may hold spaces): state is the
    // first of them, utime the twelfth and stime the thirteenth.
    const QString stat = QString::fromStdString(readAll(folder + "/stat"));
    const QStringList fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return std::nullopt;
    ProcessUse use;
    // At 100 ticks a second a tick is 10 ms, so utime 150 and stime 50 make 2000 ms.
    const double tick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    use.cpuMilliseconds = static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) * tick;
    for (const QString& task : QDir(folder + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString status = folder + "/task/" + task + "/status";
        // A thread whose status lacks a field adds 0 for it instead of failing the whole reading.
        use.contextSwitches += statusField(status, QStringLiteral("voluntary_ctxt_switches")).value_or(0) +
                               statusField(status, QStringLiteral("nonvoluntary_ctxt_switches")).value_or(0);
    }
    return use;
}

std::optional<long> peakMemoryKiB(pid_t pid) {
    const std::optional<long long> peak =
        statusField(QStringLiteral("/proc/%1/status").arg(pid), QStringLiteral("VmHWM"));
    if (!peak) return std::nullopt;
    return static_cast<long>(*peak);
}

std::optional<long> residentKiB(pid_t pid) {
    const std::optional<long long> resident =
        statusField(QStringLiteral("/proc/%1/status").arg(pid), QStringLiteral("VmRSS"));
    if (!resident) return std::nullopt;
    return static_cast<long>(*resident);
}
