#include "services/ffmpeg/overlay_run.h"

#include "core/log.h"
#include "platform/app_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("overlay");

// Writes the whole file and flushes it to disk.
Result<void> writeFlushed(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    const auto failed = [&](const QString &detail) {
        return Err::of(QStringLiteral("could not write ") + QFileInfo(path).fileName(), {.detail = detail});
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failed(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        return failed(file.errorString());
    if (::fsync(file.handle()) != 0)
        return failed(QString::fromStdString(std::generic_category().message(errno)));
    return Ok();
}

std::error_code renamed(const std::filesystem::path &from, const std::filesystem::path &to)
{
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error;
}

// The end of the last replacement asked for. Replacements run one after another in the order
// they were asked for: an older picture never takes the place of a newer one (a run dropped while
// writing and the next run's first pictures), and no two writes share a temporary file.
QFuture<void> &lastReplacement()
{
    static QFuture<void> last;
    return last;
}

// This replacement's turn; the next one's starts when it is destroyed, however the replacement
// ended.
class Turn {
public:
    Turn() : _before(std::exchange(lastReplacement(), _done.future())) {}
    ~Turn() { _done.finish(); }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

    // Completes when every replacement asked for earlier has ended.
    [[nodiscard]] QFuture<void> before() const { return _before; }

private:
    QPromise<void> _done;
    QFuture<void> _before;
};

} // namespace

OverlayRun::OverlayRun(QString dir, OverlayPlan plan, bool wide, bool tall, Clock &clock)
    : _dir(std::move(dir))
    , _plan(std::move(plan))
    , _wide(wide)
    , _tall(tall)
    , _clock(clock)
{
}

QString OverlayRun::folder() { return QDir(AppFolders::temp()).filePath(kFolderName); }

QCoro::Task<std::unique_ptr<OverlayRun>> OverlayRun::prepare(OverlaySource *source, QList<StreamTarget> targets,
                                                             std::optional<CameraMode> mode, int maxHeight, Clock &clock)
{
    const bool wide = std::ranges::any_of(targets, [](const StreamTarget &t) { return !t.upright; });
    const bool tall = std::ranges::any_of(targets, [](const StreamTarget &t) { return t.upright; });
    if (!source || (!wide && !tall))
        co_return std::unique_ptr<OverlayRun>{};

    const auto [width, height] = mode ? mode->outputSize(maxHeight) : std::pair{1280, 720};
    OverlayFramePtr wideFrame;
    OverlayFramePtr tallFrame;
    if (wide)
        wideFrame = co_await source->render(width, height);
    if (tall)
        tallFrame = co_await source->render(kTallWidth, kTallHeight);
    if ((wide && !wideFrame) || (tall && !tallFrame))
        co_return std::unique_ptr<OverlayRun>{};

    OverlayPlan plan{.width = width,
                     .height = height,
                     .wideTicker = wideFrame ? wideFrame->ticker : std::nullopt,
                     .tallTicker = tallFrame ? tallFrame->ticker : std::nullopt};
    std::unique_ptr<OverlayRun> run(new OverlayRun(folder(), std::move(plan), wide, tall, clock));
    const Result<void> ready = co_await run->_setUp(source);
    if (!ready) {
        Log::w(kTag, QStringLiteral("graphics could not be prepared, going live without: ") + ready.error().toString());
        co_return std::unique_ptr<OverlayRun>{};
    }
    co_return run;
}

QCoro::Task<Result<void>> OverlayRun::_setUp(OverlaySource *source)
{
    if (!QDir().mkpath(_dir))
        co_return Err::of(QStringLiteral("could not create the graphics folder"));
    const QByteArray font = co_await source->tickerFont();
    const Result<void> fontWritten = co_await replace(_dir, kFontFile, font, _clock);
    if (!fontWritten)
        co_return errorOf(fontWritten);
    co_return co_await write(source);
}

QCoro::Task<Result<void>> OverlayRun::write(OverlaySource *source)
{
    struct Picture {
        QString name;
        int width;
        int height;
    };
    QList<Picture> pictures;
    if (_wide)
        pictures << Picture{kWideFile, _plan.width, _plan.height};
    if (_tall)
        pictures << Picture{kTallFile, kTallWidth, kTallHeight};

    QPointer<OverlayRun> self(this);
    const auto dropped = [] { return Err::of(QStringLiteral("the graphics run ended")); };
    QString tickerText;
    for (const Picture &picture : std::as_const(pictures)) {
        OverlayFramePtr frame;
        if (source)
            frame = co_await source->render(picture.width, picture.height);
        if (!self)
            co_return dropped();
        if (frame && frame->ticker && !frame->ticker->text.isEmpty())
            tickerText = frame->ticker->text;
        const auto last = _frames.constFind(picture.name);
        if (last != _frames.cend() && *last == frame)
            continue;
        if (frame && frame->png.isEmpty())
            co_return Err::of(QStringLiteral("no picture for ") + picture.name);
        const QByteArray png = frame ? frame->png : blankPng(picture.width, picture.height);
        const Result<void> replaced = co_await replace(_dir, picture.name, png, _clock);
        if (!self)
            co_return dropped();
        if (!replaced)
            co_return errorOf(replaced);
        _frames.insert(picture.name, frame);
    }

    // No text is written as a single blank.
    if (tickerText.isEmpty())
        tickerText = QStringLiteral(" ");
    if (tickerText == _tickerText)
        co_return Ok();
    const Result<void> replaced = co_await replace(_dir, kTickerFile, tickerText.toUtf8(), _clock);
    if (!self)
        co_return dropped();
    if (!replaced)
        co_return errorOf(replaced);
    _tickerText = tickerText;
    co_return Ok();
}

QCoro::Task<> OverlayRun::refresh(OverlaySource *source)
{
    if (_busy)
        co_return;
    QPointer<OverlayRun> self(this);
    _busy = true;
    const Result<void> written = co_await write(source);
    if (!self)
        co_return;
    _busy = false;
    if (!written)
        Log::w(QStringLiteral("live"), QStringLiteral("graphics not updated: ") + written.error().toString());
}

QCoro::Task<Result<void>> OverlayRun::replace(QString folder, QString name, QByteArray bytes, Clock &clock)
{
    const Turn turn;
    QFuture<void> before = turn.before();
    co_await before;

    // Written, flushed to disk and renamed on a worker thread: on a busy disk the flush alone
    // can hold the UI thread for a tenth of a second.
    const QString path = QDir(folder).filePath(name);
    const QString temporary = path + QStringLiteral(".tmp");
    QFuture<Result<void>> writing = QtConcurrent::run(&writeFlushed, temporary, bytes);
    const Result<void> written = co_await writing;
    if (!written)
        co_return errorOf(written);

    const std::filesystem::path from(QFile::encodeName(temporary).toStdString());
    const std::filesystem::path to(QFile::encodeName(path).toStdString());
    for (int attempt = 1;; ++attempt) {
        QFuture<std::error_code> renaming = QtConcurrent::run(&renamed, from, to);
        const std::error_code error = co_await renaming;
        if (!error)
            co_return Ok();
        if (attempt == kRenameAttempts)
            co_return Err::of(QStringLiteral("could not replace ") + name,
                              {.detail = QString::fromStdString(error.message())});
        co_await clock.sleep(kRenameWait, nullptr);
    }
}

} // namespace beamup
