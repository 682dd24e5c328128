#include "services/ffmpeg/ffmpeg_locator.h"

#include "core/log.h"
#include "services/ffmpeg/ffmpeg_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

namespace beamup {

using namespace Qt::Literals::StringLiterals;

namespace {

using namespace std::chrono_literals;

#ifdef Q_OS_WIN
const QString kProgramName = u"ffmpeg.exe"_s;
#else
const QString kProgramName = u"ffmpeg"_s;
#endif
// Versions before this give "-timeout" of the RTSP input another meaning (it makes it listen).
constexpr int kOldestMajor = 5;
// A program that never answers "-version" must not hold up start-up.
constexpr auto kVersionLimit = 10s;

struct LocatorState {
    QString program;
    std::optional<QString> baseFolder;
};

LocatorState &state()
{
    static LocatorState s;
    return s;
}

} // namespace

QStringList FfmpegLocator::_bundledCandidates()
{
    const QDir base(state().baseFolder.value_or(QCoreApplication::applicationDirPath()));
    return {
        base.filePath(kProgramName),
        base.filePath(u"ffmpeg/"_s + kProgramName),
        base.filePath(u"data/assets/ffmpeg/"_s + kProgramName),
    };
}

QString FfmpegLocator::resolve()
{
    LocatorState &s = state();
    if (!s.program.isEmpty())
        return s.program;
    for (const QString &candidate : _bundledCandidates()) {
        // A file, not merely a name: beside the executable "ffmpeg" may be the bundle's folder.
        if (QFileInfo(candidate).isFile()) {
            s.program = candidate;
            Log::i(u"ffmpeg"_s, u"using bundled ffmpeg: "_s + candidate);
            return s.program;
        }
    }
    Log::i(u"ffmpeg"_s, u"no bundled ffmpeg; falling back to PATH"_s);
    s.program = kProgramName;
    return s.program;
}

QCoro::Task<bool> FfmpegLocator::isAvailable()
{
    QStringList arguments;
    arguments << u"-hide_banner"_s << u"-version"_s;
    const FfmpegRun run = co_await runFfmpeg(std::move(arguments), kVersionLimit);
    co_return _acceptVersion(run);
}

bool FfmpegLocator::_acceptVersion(const FfmpegRun &run)
{
    const QString startFailure = QString::fromLatin1(FfmpegRun::kStartFailure);
    if (run.exitCode == -1 && !run.timedOut && run.stderr.startsWith(startFailure)) {
        Log::e(u"ffmpeg"_s, u"ffmpeg not executable: "_s + run.stderr.mid(startFailure.size()));
        return false;
    }
    if (run.exitCode != 0)
        return false;

    static const QRegularExpression versionLine(uR"(^ffmpeg version n?(\d+)\.(\d+)\S*)"_s,
                                                QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = versionLine.match(run.stdout);
    if (!m.hasMatch()) {
        // Builds from the development tree name a commit, not a version; they are newer than 5.0.
        Log::i(u"ffmpeg"_s, u"ffmpeg of unknown version: "_s + run.stdout.section(u'\n', 0, 0));
        return true;
    }
    if (m.captured(1).toInt() < kOldestMajor) {
        Log::e(u"ffmpeg"_s, u"ffmpeg %1.%2 is too old; version %3.0 or newer is required"_s
                                .arg(m.captured(1), m.captured(2))
                                .arg(kOldestMajor));
        return false;
    }
    Log::i(u"ffmpeg"_s, m.captured(0));
    return true;
}

void FfmpegLocator::resetForTests(const QString &baseFolder)
{
    state().program.clear();
    state().baseFolder = baseFolder.isEmpty() ? std::nullopt : std::optional<QString>(baseFolder);
}

void FfmpegLocator::useForTests(const QString &program)
{
    state().program = program;
}

} // namespace beamup
