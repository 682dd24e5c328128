/*
 * Keeps the process log: each line is scrubbed, stamped, kept in a bounded in-memory ring, printed
 * to standard output and written to a log file. All shared state sits in one LogState guarded by
 * its mutex. The public entry points lock it, and helpers called from `_add` run with it held.
 * Scrubbing masks registered secrets and their percent-encoded forms, shortens the home folder to
 * "~", then rewrites stream addresses, camera logins, tokens and JSON fields by pattern. The file
 * is opened on the first line, and never when the test variable is set.
 */
#include "core/log.h"

#include "platform/app_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace beamup {

namespace {

// The variable by which our test runs are marked; the log then writes no file.
constexpr const char *kUnderTestVariable = "BEAMUP_UNDER_TEST";

// `total` counts every line ever added and never shrinks, while `entries` drops its oldest past
// kRingSize. resetForTests leaves `total` as is. `underTest` stays unset until first asked.
struct LogState {
    QMutex mutex;
    std::deque<LogEntry> entries;
    qint64 total = 0;
    std::unique_ptr<QFile> sink;
    std::optional<bool> underTest;
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
    std::set<QString> secrets;
    bool signalsReady = false;
};

LogState &state()
{
    static LogState s;
    return s;
}

// Each name is five characters wide so messages line up; a value outside the enum reads as INFO.
const char *levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO ";
    case LogLevel::warn: return "WARN ";
    case LogLevel::error: return "ERROR";
    }
    return "INFO ";
}

// A plain character: anything but white space, "/", "'", '"', "|", "<" and ">".
#define PLAIN R"([^\s/'"|<>])"
#define PLAIN_NOT(extra) R"([^\s/'"|<>)" extra "]"

// The rest of an ingest address, its key, may hold any character: it runs to the next white
// space, or to the "|" before the next output in FFmpeg's tee list ("|["; a key's own "|" is
// written "\|" there).
const QRegularExpression &ingestPattern()
{
    // Groups: 1 the scheme, 2 an optional login before "@", 3 the host, "/" and one path segment,
    // 4 the rest, taken as the key.
    static const QRegularExpression re(
        QStringLiteral(R"((rtmps?://)(?:()" PLAIN_NOT("@") R"(*)@)?()" PLAIN R"(+/)" PLAIN_NOT("?") R"(*)((?:\\\S|[^\s|]|\|(?!\[))*))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}


const QRegularExpression &cameraLoginPattern()
{
    static const QRegularExpression re(QStringLiteral(R"((rtsps?://))" PLAIN R"(*@)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &tokenPattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"((access_token=|passphrase=|password=|pwd=|Bearer\s+)[^&\s"]+)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &markerPattern()
{
    // \b keeps a marker from matching inside a longer word: "mytoken=" is left alone.
    static const QRegularExpression re(
        QStringLiteral(R"(\b(refresh_token=|client_secret=|code_verifier=|id_token=|idToken=|token=|streamid=|code=|device_code=|)"
                       R"(stream_key=)[^&\s"]+)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &jsonMarkerPattern()
{
    // Group 1 keeps the quoted name, colon and opening quote; the value, escaped quotes included,
    // is replaced and the closing quote put back: "refresh_token": "a\"b" becomes "refresh_token":
    // "<redacted>".
    static const QRegularExpression re(
        QStringLiteral(R"re(("(?:access_token|refresh_token|client_secret|code_verifier|id_token|token|streamid|code|device_code|)re"
                       R"re(stream_key|password|passphrase|idToken|refreshToken|accessToken|oauthIdToken|)re"
                       R"re(oauthAccessToken|pendingToken|postBody)"\s*:\s*")(?:[^"\\]|\\.)+")re"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &loginPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(\b([a-z][a-z0-9+.\-]*://))" PLAIN_NOT("@") R"(+@)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

#undef PLAIN
#undef PLAIN_NOT

// Replaces every match of `re` in `text` by what `replace` makes of it.
template <typename Replace>
QString replaceAll(const QString &text, const QRegularExpression &re, Replace replace)
{
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        out += QStringView(text).mid(last, match.capturedStart() - last);
        out += replace(match);
        last = match.capturedEnd();
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

// What the program writes in place of a key ("<redacted>", "<key>", "<key:20 chars>") is no key.
bool isHidden(QStringView rest)
{
    // One leading "/" is skipped, so "/<key>" counts as hidden just as "<key>" does.
    if (rest.startsWith(u'/'))
        rest = rest.sliced(1);
    return rest.startsWith(u"<redacted>") || rest.startsWith(u"<key>") || rest.startsWith(u"<key:");
}

// An address that follows a quote or "<" ends at the last closing quote or ">" of its rest; the
// key itself may hold one.
QString redactIngest(const QRegularExpressionMatch &m, QChar before)
{
    const bool hasLogin = m.capturedStart(2) >= 0;
    QString rest = m.captured(4);
    QString closers;
    if (before == u'"' || before == u'\'' || before == u'<') {
        const qsizetype closing = rest.lastIndexOf(before == u'<' ? u'>' : before);
        if (closing >= 0) {
            closers = rest.mid(closing);
            rest.truncate(closing);
        }
    }
    const bool keyless = rest.isEmpty() || rest == u"/" || isHidden(rest);
    if (!hasLogin && keyless)
        return m.captured(0);
    QString out = m.captured(1);
    if (hasLogin)
        out += QStringLiteral("<redacted>@");
    out += m.captured(3);
    if (keyless)
        out += rest;
    else if (rest.startsWith(u'/'))
        out += QStringLiteral("/<redacted>");
    else
        out += QStringLiteral("<redacted>");
    return out + closers;
}

QString maskSecrets(QString text, const std::set<QString> &secrets)
{
    // Longest first: a secret that contains another (an address and the address with its key)
    // must be masked whole, before the shorter one leaves the rest of it in the clear.
    std::vector<QString> ordered(secrets.begin(), secrets.end());
    std::ranges::stable_sort(ordered, [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &secret : ordered) {
        text.replace(secret, QStringLiteral("<redacted>"));
        // Encoded forms are matched ignoring case, as the hex digits may be written either way: "a
        // b/c" is also sought as "a%20b%2Fc" or "a%20b%2fc".
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        if (encoded != secret)
            text.replace(encoded, QStringLiteral("<redacted>"), Qt::CaseInsensitive);
    }
    return text;
}

// Paths under the home folder are written from "~": the folder's name is often the user's name.
QString shortenHome(QString text)
{
    const QString home = QDir::cleanPath(QDir::homePath());
    // An empty or "/" home is left alone, since every path would contain it.
    if (home.isEmpty() || home == u"/" || !text.contains(home))
        return text;
    // The search resumes just past each "~", so a text naming the home twice is shortened twice.
    for (qsizetype at = text.indexOf(home); at >= 0; at = text.indexOf(home, at + 1)) {
        // Only the whole folder: "/home/ana" in "/home/ana/x", not in "/home/anabel".
        const qsizetype end = at + home.size();
        if (end < text.size() && (text[end].isLetterOrNumber() || QStringView(u"-_.~").contains(text[end])))
            continue;
        text.replace(at, home.size(), QStringLiteral("~"));
    }
    return text;
}

QString scrubLocked(const QString &message, const std::set<QString> &secrets)
{
    // Secrets go first, so the patterns below see "<redacted>" in their place. The ingest pattern
    // runs before the general login pattern. "<" and ">" are not plain characters, so a login
    // already written as "<redacted>@" is not matched again.
    QString text = shortenHome(maskSecrets(message, secrets));
    text = replaceAll(text, ingestPattern(), [&text](const QRegularExpressionMatch &m) {
        return redactIngest(m, m.capturedStart() > 0 ? text[m.capturedStart() - 1] : QChar());
    });
    text = replaceAll(text, cameraLoginPattern(),
                      [](const QRegularExpressionMatch &m) { return m.captured(1) + QStringLiteral("<redacted>@"); });
    const auto keepPrefix = [](const QRegularExpressionMatch &m) { return m.captured(1) + QStringLiteral("<redacted>"); };
    text = replaceAll(text, tokenPattern(), keepPrefix);
    text = replaceAll(text, markerPattern(), keepPrefix);
    text = replaceAll(text, jsonMarkerPattern(),
                      [](const QRegularExpressionMatch &m) { return m.captured(1) + QStringLiteral("<redacted>\""); });
    text = replaceAll(text, loginPattern(),
                      [](const QRegularExpressionMatch &m) { return m.captured(1) + QStringLiteral("<redacted>@"); });
    return text;
}

} // namespace

QString LogEntry::toString() const
{
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(time);
    // For times before the epoch the remainder is negative, since C++ "%" keeps the sign; adding a
    // second brings it into 0..999999.
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count() % 1'000'000;
    const long fraction = static_cast<long>(micros < 0 ? micros + 1'000'000 : micros);
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    char fractionText[16];
    // Whole milliseconds print three digits, others six: 123000 µs gives ".123" and 123456 µs
    // gives ".123456".
    if (fraction % 1000 == 0)
        std::snprintf(fractionText, sizeof fractionText, ".%03ld", fraction / 1000);
    else
        std::snprintf(fractionText, sizeof fractionText, ".%06ld", fraction);
    return QString::fromLatin1(stamp) + QLatin1String(fractionText) + u' ' + QLatin1String(levelName(level))
           + QStringLiteral(" [") + tag + QStringLiteral("] ") + message;
}

QString Log::scrub(const QString &message)
{
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    return scrubLocked(message, s.secrets);
}

void Log::addSecret(const QString &value)
{
    // Values under 8 characters are not recorded, so they are masked only where a pattern catches
    // them; duplicates collapse in the set.
    if (value.size() < 8)
        return;
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    s.secrets.insert(value);
}

QString Log::listed(const QStringList &items)
{
    QStringList shown;
    // At most kListedItems are shown, each cut to kListedLength characters counting the ellipsis;
    // the rest are counted as "and N more".
    for (const QString &item : items.first(std::min(items.size(), kListedItems))) {
        if (item.size() <= kListedLength) {
            shown.append(item);
            continue;
        }
        // Never between the two halves of a character beyond the first 65536.
        const qsizetype cut = item[kListedLength - 2].isHighSurrogate() ? kListedLength - 2 : kListedLength - 1;
        shown.append(item.first(cut) + u'…');
    }
    if (items.size() > kListedItems)
        shown.append(QStringLiteral("and %1 more").arg(items.size() - kListedItems));
    return shown.join(QStringLiteral(", "));
}

bool Log::_underTest()
{
    auto &s = state();
    if (!s.underTest)
        s.underTest = qEnvironmentVariableIsSet(kUnderTestVariable);
    return *s.underTest;
}

QString Log::filePath()
{
    return AppFolders::tempFile(QStringLiteral("beamup.log"));
}

void Log::_open()
{
    auto &s = state();
    // Called on every line. It returns at once when a file is open. A failed open leaves no sink,
    // so the next line tries again.
    if (s.sink || _underTest())
        return;
    const QString path = filePath();
    auto file = std::make_unique<QFile>(path);
    const QFileInfo info(path);
    // A file over kFileCut is emptied when opened, otherwise appended to; the size is checked only
    // at opening.
    const bool cut = info.exists() && info.size() > kFileCut;
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | (cut ? QIODevice::Truncate : QIODevice::Append);
    if (file->open(mode))
        s.sink = std::move(file);
}

void Log::_add(LogLevel level, const QString &tag, const QString &message)
{
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.signalsReady) {
        // A closed console must not end the process when a line is printed.
        std::signal(SIGPIPE, SIG_IGN);
        s.signalsReady = true;
    }
    if (s.entries.size() >= static_cast<size_t>(kRingSize))
        s.entries.pop_front();
    // Scrubbed before anything is kept or printed, so neither the ring, standard output nor the
    // file holds the raw message.
    LogEntry entry{s.clock(), level, tag, scrubLocked(message, s.secrets)};
    const QByteArray line = entry.toString().toUtf8() + '\n';
    s.entries.push_back(std::move(entry));
    ++s.total;
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
    _open();
    if (s.sink) {
        // Each line reaches the file at once, so the lines before a crash are not lost.
        s.sink->write(line);
        s.sink->flush();
    }
}

QStringList Log::since(qint64 count)
{
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    // Lines added since `total` read `count`, capped by what the ring holds: with total 10 and
    // count 7 the last 3 come back; with count 0 the whole ring.
    const qint64 wanted = std::min<qint64>(std::max<qint64>(s.total - count, 0), static_cast<qint64>(s.entries.size()));
    QStringList lines;
    lines.reserve(wanted);
    for (auto it = s.entries.end() - wanted; it != s.entries.end(); ++it)
        lines.append(it->toString());
    return lines;
}

QString Log::dump()
{
    return since(0).join(u'\n');
}

qint64 Log::total()
{
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    return s.total;
}

void Log::resetForTests(std::function<std::chrono::system_clock::time_point()> clock, bool underTest)
{
    auto &s = state();
    QMutexLocker lock(&s.mutex);
    s.entries.clear();
    s.secrets.clear();
    // The next line then reopens the file unless `underTest` is true.
    s.sink.reset();
    s.underTest = underTest;
    s.clock = clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); };
}

} // namespace beamup
