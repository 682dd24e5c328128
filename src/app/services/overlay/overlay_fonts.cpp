/*
 * Reads the bundled font files from the Qt resources and registers them with QFontDatabase on the
 * first lookup. It caches each face's family name and weight, which `family` and `font` read back.
 * The cache is filled under a mutex, so concurrent first calls register the faces only once.
 */
#include "services/overlay/overlay_fonts.h"

#include "core/log.h"

#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QMutex>
#include <QRawFont>

namespace beamup {

namespace {

struct Face {
    QString family;
    QFont::Weight weight = QFont::Normal;
};

// Registers every face once and answers the one asked for.
Face face(OverlayFont font)
{
    static QMutex mutex;
    static QHash<OverlayFont, Face> faces;
    QMutexLocker lock(&mutex);
    // One pass covers every enum value. A face that fails is stored as an empty Face, so later
    // lookups return an empty family instead of retrying.
    if (faces.isEmpty()) {
        for (OverlayFont each : enumValues<OverlayFont>()) {
            const QByteArray data = OverlayFonts::bytes(each);
            const int id = QFontDatabase::addApplicationFontFromData(data);
            const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
            if (families.isEmpty()) {
                Log::w(QStringLiteral("overlay"),
                          QStringLiteral("font not registered: ") + OverlayFonts::resourcePath(each));
                faces.insert(each, Face{});
                continue;
            }
            // The raw font is used only to read the file's own weight; the size of 12 doesn't
            // matter, and an invalid raw font falls back to Normal.
            const QRawFont raw(data, 12);
            faces.insert(each, Face{families.front(), QFont::Weight(raw.isValid() ? raw.weight() : QFont::Normal)});
        }
    }
    return faces.value(font);
}

} // namespace

QString OverlayFonts::resourcePath(OverlayFont font)
{
    return QStringLiteral(":/") + fontAsset(font);
}

QByteArray OverlayFonts::bytes(OverlayFont font)
{
    QFile file(resourcePath(font));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString OverlayFonts::family(OverlayFont font)
{
    return face(font).family;
}

QFont OverlayFonts::font(OverlayFont font, double pixelSize, int dpi)
{
    const Face registered = face(font);
    QFont qfont(registered.family);
    qfont.setWeight(registered.weight);
    // Converts pixels to points at the given dpi, with at least 0.1 px. For example, 24 px at 96
    // dpi is 18 pt.
    qfont.setPointSizeF(std::max(pixelSize, 0.1) * 72.0 / dpi);
    return qfont;
}

} // namespace beamup
