#include "services/ffmpeg/recording_file.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtEndian>

#include <algorithm>

namespace beamup {

namespace {

// The header and the fragments' boxes are small; a larger one is not one this reads.
constexpr qint64 kMaxBoxRead = 4 * 1024 * 1024;

struct Box {
    QByteArray type;
    // The box's content, after its header.
    QByteArray content;
};

quint32 word(const QByteArray &bytes, qsizetype at)
{
    if (at + 4 > bytes.size())
        return 0;
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

// The boxes one after another in `bytes`; a box cut off at the end gives what there is of it.
QList<Box> boxesIn(const QByteArray &bytes)
{
    QList<Box> boxes;
    qsizetype at = 0;
    while (at + 8 <= bytes.size()) {
        quint64 size = word(bytes, at);
        const QByteArray type = bytes.mid(at + 4, 4);
        qsizetype header = 8;
        if (size == 1) {
            if (at + 16 > bytes.size())
                break;
            size = qFromBigEndian<quint64>(bytes.constData() + at + 8);
            header = 16;
        } else if (size == 0) {
            size = static_cast<quint64>(bytes.size() - at);
        }
        if (size < static_cast<quint64>(header))
            break;
        boxes.append({type, bytes.mid(at + header, static_cast<qsizetype>(size) - header)});
        if (size > static_cast<quint64>(bytes.size() - at))
            break;
        at += static_cast<qsizetype>(size);
    }
    return boxes;
}

QByteArray child(const QByteArray &content, const char *type)
{
    for (const Box &box : boxesIn(content)) {
        if (box.type == type)
            return box.content;
    }
    return {};
}

struct VideoTrack {
    quint32 id = 0;
    // Pictures listed in the header itself (a recording that isn't fragmented).
    quint32 headerSamples = 0;
};

std::optional<VideoTrack> videoTrackOf(const QByteArray &moov)
{
    for (const Box &trak : boxesIn(moov)) {
        if (trak.type != "trak")
            continue;
        const QByteArray mdia = child(trak.content, "mdia");
        // hdlr: version and flags, pre_defined, then the handler type.
        if (child(mdia, "hdlr").mid(8, 4) != "vide")
            continue;
        const QByteArray tkhd = child(trak.content, "tkhd");
        if (tkhd.isEmpty())
            return std::nullopt;
        // tkhd: version and flags, two times (4 or 8 bytes each by the version), then the id.
        const quint32 id = word(tkhd, tkhd.at(0) == 1 ? 20 : 12);
        // stsz: version and flags, the common sample size, then the number of samples.
        const QByteArray stsz = child(child(child(mdia, "minf"), "stbl"), "stsz");
        return VideoTrack{.id = id, .headerSamples = word(stsz, 8)};
    }
    return std::nullopt;
}

// The pictures of the track in one fragment.
quint32 samplesIn(const QByteArray &moof, quint32 track)
{
    quint32 samples = 0;
    for (const Box &traf : boxesIn(moof)) {
        if (traf.type != "traf" || word(child(traf.content, "tfhd"), 4) != track)
            continue;
        for (const Box &run : boxesIn(traf.content)) {
            // trun: version and flags, then the number of samples.
            if (run.type == "trun")
                samples += word(run.content, 4);
        }
    }
    return samples;
}

} // namespace

bool RecordingFile::isWhole(const QString &path)
{
    // mfro: its size (16), its type, version and flags, then the size of the whole index.
    constexpr qint64 kMfroSize = 16;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < kMfroSize || !file.seek(file.size() - kMfroSize))
        return false;
    const QByteArray mfro = file.read(kMfroSize);
    const quint32 indexSize = word(mfro, 12);
    if (word(mfro, 0) != kMfroSize || mfro.mid(4, 4) != "mfro" || indexSize < kMfroSize + 8 || indexSize > file.size()
        || !file.seek(file.size() - indexSize))
        return false;
    const QByteArray mfra = file.read(8);
    return word(mfra, 0) == indexSize && mfra.mid(4, 4) == "mfra";
}

std::optional<bool> RecordingFile::hasPicture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<VideoTrack> video;
    bool sawHeader = false;
    qint64 at = 0;
    while (at + 8 <= file.size()) {
        if (!file.seek(at))
            return std::nullopt;
        const QByteArray head = file.read(16);
        quint64 size = word(head, 0);
        const QByteArray type = head.mid(4, 4);
        qint64 header = 8;
        if (size == 1) {
            if (head.size() < 16)
                break;
            size = qFromBigEndian<quint64>(head.constData() + 8);
            header = 16;
        } else if (size == 0) {
            size = static_cast<quint64>(file.size() - at);
        }
        if (size < static_cast<quint64>(header))
            return std::nullopt;
        const bool wanted = type == "moov" || (type == "moof" && video);
        if (wanted) {
            const qint64 length = std::min<qint64>(static_cast<qint64>(size) - header, kMaxBoxRead);
            if (!file.seek(at + header))
                return std::nullopt;
            const QByteArray content = file.read(length);
            if (type == "moov") {
                sawHeader = true;
                video = videoTrackOf(content);
                if (!video)
                    return false;
                if (video->headerSamples > 0)
                    return true;
            } else if (samplesIn(content, video->id) > 0) {
                return true;
            }
        }
        at += static_cast<qint64>(size);
    }
    if (!sawHeader)
        return std::nullopt;
    return false;
}

} // namespace beamup
