#include "services/overlay/overlay_png.h"

#include <QtEndian>

#include <zlib.h>

namespace beamup {

namespace {

void appendChunk(QByteArray &png, const char *type, const QByteArray &data)
{
    const auto appendNumber = [&png](quint32 number) {
        const quint32 big = qToBigEndian(number);
        png.append(reinterpret_cast<const char *>(&big), 4);
    };
    appendNumber(quint32(data.size()));
    const qsizetype start = png.size();
    png.append(type, 4);
    png.append(data);
    appendNumber(quint32(crc32(0, reinterpret_cast<const Bytef *>(png.constData() + start), uInt(png.size() - start))));
}

} // namespace

QByteArray OverlayPng::encode(const QImage &image)
{
    return encode(image, Settings{});
}

QByteArray OverlayPng::encode(const QImage &image, Settings settings)
{
    if (image.isNull())
        return {};
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const int width = rgba.width();
    const int height = rgba.height();
    const uLong rowBytes = uLong(width) * 4;

    z_stream stream{};
    if (deflateInit2(&stream, settings.level, Z_DEFLATED, 15, 8, settings.runLength ? Z_RLE : Z_DEFAULT_STRATEGY)
        != Z_OK)
        return {};
    QByteArray compressed(qsizetype(deflateBound(&stream, (rowBytes + 1) * uLong(height))), Qt::Uninitialized);
    stream.next_out = reinterpret_cast<Bytef *>(compressed.data());
    stream.avail_out = uInt(compressed.size());
    Bytef noFilter = 0;
    for (int y = 0; y < height; ++y) {
        stream.next_in = &noFilter;
        stream.avail_in = 1;
        deflate(&stream, Z_NO_FLUSH);
        stream.next_in = const_cast<Bytef *>(rgba.constScanLine(y));
        stream.avail_in = uInt(rowBytes);
        deflate(&stream, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
    }
    compressed.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);

    QByteArray header(13, '\0');
    qToBigEndian(quint32(width), header.data());
    qToBigEndian(quint32(height), header.data() + 4);
    header[8] = 8; // bits per channel
    header[9] = 6; // RGBA
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace beamup
