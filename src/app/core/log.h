#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace beamup {

enum class LogLevel { debug, info, warn, error };

struct LogEntry {
    std::chrono::system_clock::time_point time;
    LogLevel level = LogLevel::info;
    QString tag;
    QString message; // already scrubbed

    // "2026-05-04T21:07:03.412518 INFO  [config] read .env"
    [[nodiscard]] QString toString() const;
};

// The program-wide log: a ring of the last 2000 entries, the console and the file "beamup.log"
// in the private temporary folder. Every message is scrubbed of secrets before it is kept
// anywhere. Logging never fails.
class Log {
public:
    static constexpr int kRingSize = 2000;
    static constexpr qint64 kFileCut = 2'097'152;

    static void d(const QString &tag, const QString &message) { _add(LogLevel::debug, tag, message); }
    static void i(const QString &tag, const QString &message) { _add(LogLevel::info, tag, message); }
    static void w(const QString &tag, const QString &message) { _add(LogLevel::warn, tag, message); }
    static void e(const QString &tag, const QString &message) { _add(LogLevel::error, tag, message); }

    // The message with ingest keys, camera logins, tokens and every known secret replaced.
    [[nodiscard]] static QString scrub(const QString &message);
    // Masks this value (8 characters or more) wherever it appears from now on, also percent-encoded.
    static void addSecret(const QString &value);

    // Items from outside (a camera's profiles, a weather service's alerts) joined with ", " for
    // one line: the first `kListedItems`, each cut at `kListedLength` characters, then how many
    // more there were, so that no answer can make a line of any length.
    [[nodiscard]] static QString listed(const QStringList &items);
    static constexpr qsizetype kListedItems = 10;
    static constexpr qsizetype kListedLength = 80;

    // The lines of the entries added after entry number `count`, oldest first.
    [[nodiscard]] static QStringList since(qint64 count);
    // Every line of the ring, oldest first, joined with "\n".
    [[nodiscard]] static QString dump();
    // Entries added since the process started.
    [[nodiscard]] static qint64 total();
    [[nodiscard]] static QString filePath();

    // For tests: empties the ring, forgets secrets and the open file, and sets the clock and
    // whether the run counts as a test run (no file).
    static void resetForTests(std::function<std::chrono::system_clock::time_point()> clock, bool underTest);

private:
    static void _add(LogLevel level, const QString &tag, const QString &message);
    static void _open();
    static bool _underTest();
};

} // namespace beamup
