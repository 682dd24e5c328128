#include "platform/app_icon.h"

#include <QBuffer>
#include <QtEndian>

namespace beamup {

QList<QImage> AppIcon::images(const QImage &logo)
{
    QList<QImage> result;
    if (logo.isNull())
        return result;
    const QImage source = logo.convertToFormat(QImage::Format_ARGB32);
    for (const int size : kSizes)
        result.append(source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return result;
}

namespace {

void append16(QByteArray &out, quint16 value)
{
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), sizeof le);
}

void append32(QByteArray &out, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), sizeof le);
}

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

QByteArray AppIcon::icoFile(const QList<QImage> &images)
{
    constexpr int kHeaderSize = 6;
    constexpr int kEntrySize = 16;
    QList<QByteArray> pngs;
    for (const QImage &image : images)
        pngs.append(png(image));

    QByteArray out;
    append16(out, 0); // reserved
    append16(out, 1); // an icon, not a cursor
    append16(out, static_cast<quint16>(images.size()));
    quint32 offset = kHeaderSize + kEntrySize * images.size();
    for (int i = 0; i < images.size(); ++i) {
        // Widths and heights of 256 are written as 0.
        out.append(static_cast<char>(images[i].width() & 0xff));
        out.append(static_cast<char>(images[i].height() & 0xff));
        out.append('\0'); // no palette
        out.append('\0'); // reserved
        append16(out, 1); // colour planes
        append16(out, 32); // bits per pixel
        append32(out, static_cast<quint32>(pngs[i].size()));
        append32(out, offset);
        offset += pngs[i].size();
    }
    for (const QByteArray &bytes : pngs)
        out.append(bytes);
    return out;
}

} // namespace beamup
