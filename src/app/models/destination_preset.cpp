/*
 * Holds the fixed list of destination presets: each has its kind, a name, a summary, its ingest
 * server where the service has a fixed one, its setup page, the user's steps and its go-live
 * hints. The list is built once on first use, and every accessor returns references into it, which
 * stay valid for the rest of the program. The named accessors pick entries by position, byKind
 * looks one up by its kind string, and offered filters the list by two flags.
 */
#include "models/destination_preset.h"

namespace beamup {

namespace {

// The services' own addresses.
const char *const kFacebookIngest = "rtmps://live-api-s.facebook.com:443/rtmp/";
// Facebook's producer page serves both as its setup page and as the page opened on going live.
const char *const kFacebookProducer = "https://www.facebook.com/live/producer";
const char *const kTwitchIngest = "rtmps://ingest.global-contribute.live-video.net:443/app/";
const char *const kTwitchStreamSettings = "https://dashboard.twitch.tv/settings/stream";
const char *const kKickStreamSettings = "https://kick.com/dashboard/settings/stream";
const char *const kTikTokProducer = "https://livecenter.tiktok.com/producer";
// The bare domain goes into an Instagram step's text, while the home address is its setup page.
const char *const kInstagramDomain = "instagram.com";
const char *const kInstagramHome = "https://www.instagram.com/";

// These are positions in the list below and must follow its order, since the named accessors index
// by them; adding or moving an entry needs the same change here.
enum Index { facebookIndex, twitchIndex, kickIndex, tiktokIndex, instagramIndex, otherIndex };

} // namespace

const QList<DestinationPreset> &DestinationPreset::all()
{
    // A function-local static is built once, on the first call, and C++ makes that first
    // initialization thread-safe; any field an entry doesn't name keeps its declared default.
    static const QList<DestinationPreset> presets{
        {
            .kind = QStringLiteral("facebook"),
            .name = QStringLiteral("Facebook"),
            .summary = QStringLiteral("One key, saved once. Press \"Go live\" on Facebook each stream."),
            .server = QString::fromLatin1(kFacebookIngest),
            .setupPage = QUrl(QString::fromLatin1(kFacebookProducer)),
            .steps = {
                QStringLiteral("Open Facebook Live Producer (button below)."),
                QStringLiteral("Choose where to post: your profile, or one of your Pages."),
                QStringLiteral("Pick \"Streaming software\"."),
                QStringLiteral("Under Advanced settings, turn on \"Persistent stream key\"."),
                QStringLiteral("Copy the stream key. It fills in here by itself."),
            },
            .openOnLive = QUrl(QString::fromLatin1(kFacebookProducer)),
            .pressHint = QStringLiteral("Press \"Go live\" in the Facebook tab that opened"),
        },
        {
            .kind = QStringLiteral("twitch"),
            .name = QStringLiteral("Twitch"),
            .summary = QStringLiteral("One key, saved once. Any Twitch account."),
            .server = QString::fromLatin1(kTwitchIngest),
            .setupPage = QUrl(QString::fromLatin1(kTwitchStreamSettings)),
            .steps = {
                QStringLiteral("Open your Twitch stream settings (button below)."),
                QStringLiteral("Next to \"Primary Stream key\", press Copy. It fills in here by itself."),
            },
        },
        {
            .kind = QStringLiteral("kick"),
            .name = QStringLiteral("Kick"),
            .summary = QStringLiteral("One key, saved once. Any Kick account."),
            .setupPage = QUrl(QString::fromLatin1(kKickStreamSettings)),
            .steps = {
                QStringLiteral("Open your Kick stream settings (button below)."),
                QStringLiteral("Copy the \"Stream URL\", then the \"Stream Key\". Each fills in here by itself."),
            },
        },
        {
            .kind = QStringLiteral("tiktok"),
            .name = QStringLiteral("TikTok"),
            .summary = QStringLiteral("New key every stream. Only for accounts TikTok has approved."),
            .setupPage = QUrl(QString::fromLatin1(kTikTokProducer)),
            .steps = {
                QStringLiteral("TikTok decides who may stream from an app like this one. It usually wants 1,000+ followers, "
                               "age 18+, and mostly gaming videos. If LIVE Center shows you no stream key, TikTok has not "
                               "approved the account yet."),
                QStringLiteral("Open TikTok LIVE Center (button below), set up your LIVE, and choose streaming software."),
                QStringLiteral("Copy the Server URL, then the Stream Key. Each fills in here by itself."),
                QStringLiteral("TikTok gives a new key every stream. The app asks for it each time you go live."),
            },
            .freshKey = true,
            .upright = true,
            .pressHint = QStringLiteral("Press \"Go LIVE\" in TikTok LIVE Center"),
        },
        {
            .kind = QStringLiteral("instagram"),
            .name = QStringLiteral("Instagram"),
            .summary = QStringLiteral("New key every stream. Needs a Professional account."),
            .setupPage = QUrl(QString::fromLatin1(kInstagramHome)),
            .steps = {
                QStringLiteral("Your account must be Professional (Creator or Business). Instagram shows no stream key to a "
                               "personal account."),
                QStringLiteral("On ") + QString::fromLatin1(kInstagramDomain)
                    + QStringLiteral(", press Create, then Live video."),
                QStringLiteral("Copy the Stream URL, then the Stream key. Each fills in here by itself."),
                QStringLiteral("Instagram gives a new key every stream. The app asks for it each time you go live, then you "
                               "press \"Go live\" on Instagram."),
            },
            .freshKey = true,
            .upright = true,
            .pressHint = QStringLiteral("Press \"Go live\" on Instagram"),
        },
        {
            .kind = QStringLiteral("custom"),
            .name = QStringLiteral("Other"),
            .summary = QStringLiteral("Any site that gives you a server address and a stream key."),
            .steps = {
                QStringLiteral("Find the \"Server\" or \"Stream URL\" and the \"Stream key\" in that site's streaming settings."),
                QStringLiteral("Copy each one. They fill in here by themselves."),
            },
        },
    };
    // Callers get a reference to the static list, never a copy.
    return presets;
}

// Each accessor reads its entry by Index; with six entries, the Index values 0 to 5 are all in
// range.
const DestinationPreset &DestinationPreset::facebook() { return all()[facebookIndex]; }
const DestinationPreset &DestinationPreset::twitch() { return all()[twitchIndex]; }
const DestinationPreset &DestinationPreset::kick() { return all()[kickIndex]; }
const DestinationPreset &DestinationPreset::tiktok() { return all()[tiktokIndex]; }
const DestinationPreset &DestinationPreset::instagram() { return all()[instagramIndex]; }
const DestinationPreset &DestinationPreset::other() { return all()[otherIndex]; }

const DestinationPreset &DestinationPreset::byKind(const QString &kind)
{
    // A linear search by kind, such as "twitch", in which the first match wins.
    for (const DestinationPreset &preset : all()) {
        if (preset.kind == kind)
            return preset;
    }
    // Any unknown or empty kind falls back to Other, the "custom" entry, so a stored kind the list
    // lacks still maps to a usable preset.
    return other();
}

QList<DestinationPreset> DestinationPreset::offered(bool facebookAutomatic, bool twitchAutomatic)
{
    QList<DestinationPreset> presets;
    for (const DestinationPreset &preset : all()) {
        // Entries are compared by equality with the named ones. TikTok is never offered here, and
        // Facebook or Twitch only while its flag is false; for example, offered(true, false)
        // yields Twitch, Kick, Instagram and Other, in list order.
        if (preset == tiktok() || (preset == facebook() && facebookAutomatic) || (preset == twitch() && twitchAutomatic))
            continue;
        // Appending copies the entry, so the returned list belongs to the caller.
        presets.append(preset);
    }
    return presets;
}

} // namespace beamup
