#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

namespace beamup {

// The folders the application keeps its files in: the application-support folder (settings,
// secrets, the copied logo) and a private temporary folder (log, pid files, graphics files).
// Both are created on first use, readable by this user only. Tests point them elsewhere.
class AppFolders {
public:
    // The application-support folder, created 0700.
    [[nodiscard]] static QString support();
    // The private per-user temporary folder, created 0700 and owned by this user; never the
    // shared /tmp.
    [[nodiscard]] static QString temp();
    // A file in the temporary folder.
    [[nodiscard]] static QString tempFile(const QString &name);

    // Replaces both folders, for tests; an empty text goes back to the real folder.
    static void useForTests(const QString &support, const QString &temp);

private:
    struct ModeChange {
        mode_t before;
        mode_t after;
    };
    // Makes the folder, readable by this user only, when it is missing; closes one of this user's
    // that is open to others to them (and only to them). The change of mode, when there was one.
    static std::optional<ModeChange> _ensurePrivate(const QString &path);
};

} // namespace beamup
