#pragma once

#include "core/app_error.h"
#include "core/clock.h"
#include "models/stream_target.h"
#include "services/ffmpeg/broadcast_command.h"
#include "services/ffmpeg/camera_modes.h"
#include "services/overlay/overlay_source.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace beamup {

// The graphics files of one broadcast run. Graphics reach the encoder only through files in the
// folder "beamup-overlay" of the private temporary folder: one PNG per picture shape, which
// FFmpeg reads again twice a second and lays over its picture, the ticker's font, and the
// ticker's text, which FFmpeg rereads every 15 frames. FFmpeg runs in that folder and reads the
// files at any time, and stops when one can't be read, so each file changes only by one rename of
// a completely written "<name>.tmp", and a picture is never replaced by an empty file.
//
// How the engine uses it:
//  - `prepare` before the encoder starts (and again before the respawn after a camera change,
//    after destroying the old run). None means a broadcast without graphics; FFmpeg then gets
//    no plan and runs in the application's own working folder. With a run, FFmpeg gets `plan()`
//    and runs in `dir()`.
//  - `refresh` whenever the graphics source asks for it (once a second and after each change),
//    only while an encoder process runs; not awaited. A refresh asked for while an earlier one
//    is still writing is dropped.
//  - Destroying the run drops it (end of the broadcast, a failed first spawn, a camera change):
//    a write in progress stops at its next wait. The files stay in the folder.
class OverlayRun : public QObject {
    Q_OBJECT

public:
    static inline const QString kFolderName = QStringLiteral("beamup-overlay");
    static inline const QString kWideFile = QStringLiteral("overlay-wide.png");
    static inline const QString kTallFile = QStringLiteral("overlay-tall.png");
    static inline const QString kFontFile = QStringLiteral("ticker.ttf");
    static inline const QString kTickerFile = QStringLiteral("ticker.txt");
    static constexpr int kTallWidth = 720;
    static constexpr int kTallHeight = 1280;
    // A rename that fails is tried again after a short wait, 41 attempts in all.
    static constexpr int kRenameAttempts = 41;
    static constexpr std::chrono::milliseconds kRenameWait{15};

    // The graphics folder: the private temporary folder joined with "beamup-overlay".
    [[nodiscard]] static QString folder();

    // Renders the pictures the targets need (wide when a target is not upright, at the mode's
    // output size for `maxHeight` or 1280 × 720 without a mode; tall at 720 × 1280 when a target
    // is upright), writes the font and every file once, and answers the run. None when the
    // graphics are off (no source, or a needed picture renders none; no file is touched then)
    // and when preparing fails (logged; the broadcast goes out without graphics).
    [[nodiscard]] static QCoro::Task<std::unique_ptr<OverlayRun>>
    prepare(OverlaySource *source, QList<StreamTarget> targets, std::optional<CameraMode> mode, int maxHeight,
            Clock &clock = Clock::system());

    // Brings the files up to date with `source`: a picture file is replaced only when the source
    // hands over another frame object than the one last written to it, "ticker.txt" only when
    // the text changed. Without a source or a frame the pictures become transparent and the
    // ticker a single blank. A frame without PNG bytes (its encoding failed) is a failure. Stops
    // at the first failure; the files not yet replaced stay as they were.
    [[nodiscard]] QCoro::Task<Result<void>> write(OverlaySource *source);

    // `write` unless an earlier refresh is still writing, in which case this one does nothing.
    // A failure is logged and keeps the files as they were.
    QCoro::Task<> refresh(OverlaySource *source);

    // Writes `bytes` to the folder's `name` through "<name>.tmp", flushed to disk, and a rename,
    // on a worker thread. Replacements take place one after another in the order they were asked
    // for, whichever run asked.
    [[nodiscard]] static QCoro::Task<Result<void>> replace(QString folder, QString name, QByteArray bytes,
                                                           Clock &clock = Clock::system());

    [[nodiscard]] const QString &dir() const { return _dir; }
    // The wide picture's size and each shape's ticker, for the command line.
    [[nodiscard]] const OverlayPlan &plan() const { return _plan; }
    // A wide picture is encoded.
    [[nodiscard]] bool wide() const { return _wide; }
    // An upright picture is encoded.
    [[nodiscard]] bool tall() const { return _tall; }
    // A refresh is writing.
    [[nodiscard]] bool busy() const { return _busy; }

private:
    OverlayRun(QString dir, OverlayPlan plan, bool wide, bool tall, Clock &clock);

    // Creates the folder, writes the font and every file once.
    [[nodiscard]] QCoro::Task<Result<void>> _setUp(OverlaySource *source);

    QString _dir;
    OverlayPlan _plan;
    bool _wide = false;
    bool _tall = false;
    // The frame last written to each picture file; none when it was written transparent.
    QHash<QString, OverlayFramePtr> _frames;
    // The text last written to "ticker.txt"; none before the first write.
    std::optional<QString> _tickerText;
    bool _busy = false;
    Clock &_clock;
};

} // namespace beamup
