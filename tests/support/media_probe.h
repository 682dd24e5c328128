#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace beamup::test {

// The packets of one kind of a media file, in the file's order: their decoding times in seconds,
// and which are key frames.
struct Packets {
    QList<double> times;
    QList<bool> keys;

    // The longest time between two packets that follow each other; 0 with fewer than two.
    [[nodiscard]] double largestGap() const;
    // Where the packets stop for longer than `gap` seconds: the time of the packet before each
    // such hole and of the one after it.
    [[nodiscard]] QList<std::pair<double, double>> holes(double gap) const;
    // The first packet, and each that follows a hole longer than `gap` seconds, is a key frame.
    [[nodiscard]] bool runsBeginWithKeys(double gap) const;
};

// What ffprobe tells of a media file, and what its MPEG-TS packets show.
class MediaProbe {
public:
    // The packets of `kind` ("video", "audio"); none when the file can't be read.
    [[nodiscard]] static Packets packets(const QString &file, const QString &kind);
    // The length in seconds; -1 when the file can't be read.
    [[nodiscard]] static double duration(const QString &file);
    // The kinds of its streams ("video", "audio"), each once, in the order of the file.
    [[nodiscard]] static QStringList streamTypes(const QString &file);
    // The decoding time in seconds of the first packet of each kind ("video", "audio") within the
    // file's first `seconds`; a kind without a packet there is missing.
    [[nodiscard]] static QHash<QString, double> firstPackets(const QString &file, int seconds = 5);
    // The stretches of at least `seconds` in which the picture stands still, as FFmpeg's freeze
    // detection finds them in the decoded picture: their lengths in seconds, in order.
    [[nodiscard]] static QList<double> freezes(const QString &file, double seconds);
    // The breaks in the continuity counters of an MPEG-TS file: a packet of a stream that doesn't
    // follow the one before it (a repeated packet is allowed, as is a break the packet marks), or a place
    // where the 188-byte packets lose their step. Each break is a gap in what arrived. -1 when the
    // file can't be read.
    [[nodiscard]] static int continuityErrors(const QString &file);
};

} // namespace beamup::test
