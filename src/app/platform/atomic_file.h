#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

namespace beamup {

// Replaces a file in one step, readable by this user only: the bytes go to a new file beside it,
// which takes the old one's place only once every byte was written. A write that fails, on a full
// disk too, leaves the old file as it was. A missing folder is made first, readable by this user
// only.
class AtomicFile {
public:
    // What kept a file from being written, as far as the system tells.
    enum class Refusal {
        // The folder is missing and can't be made.
        folderMissing,
        // This user may not add files to the folder.
        folderDenied,
        // This user may not change the file.
        fileDenied,
        // The disk, or this user's share of it, is full.
        diskFull,
        // Anything else.
        other,
    };

    struct Failure {
        Refusal refusal = Refusal::other;
        // The system's own words, for the log.
        QString detail;
    };

    [[nodiscard]] static std::expected<void, Failure> write(const QString &path, const QByteArray &bytes);

    // Why writing this file would be refused by its folder's or its own permissions, or because
    // its folder is missing and can't be made; none when nothing there refuses it.
    [[nodiscard]] static std::optional<Refusal> refusalAt(const QString &path);
};

} // namespace beamup
