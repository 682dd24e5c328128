#include "services/overlay/overlay_renderer.h"

#include "services/overlay/overlay_fonts.h"
#include "services/overlay/overlay_painter.h"
#include "services/overlay/overlay_png.h"
#include "services/overlay/overlay_text.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace beamup {

namespace {

// A part of the key: present parts and absent ones never compare equal.
QString part(const std::optional<QString> &text)
{
    return text ? QLatin1Char('=') + *text : QStringLiteral("-");
}

} // namespace

OverlayRenderer::OverlayRenderer(QObject *parent)
    : QObject(parent)
{
    // The faces are registered here, on the application's thread, before any worker paints.
    (void)OverlayFonts::family(OverlayFont::clean);
}

QStringList OverlayRenderer::key(const OverlayStyle &style, const OverlayData &data, quint64 logoGeneration, QSize size)
{
    const auto shown = [](bool on, const auto &make) { return on ? part(make()) : part(std::nullopt); };
    return {
        QString::number(size.width()),
        QString::number(size.height()),
        style.encode(),
        QString::number(logoGeneration),
        shown(style.showClock, [&] { return OverlayText::clock(data.now, style.clock24h, style.clockSeconds); }),
        shown(style.showDate, [&] { return OverlayText::date(data.now); }),
        shown(style.showTimeZone, [&] { return OverlayText::systemZoneName(data.now); }),
        shown(style.showTimer && data.onAir.has_value(),
              [&] { return QString::number(std::chrono::duration_cast<std::chrono::seconds>(*data.onAir).count()); }),
        part(OverlayText::place(style, data)),
        style.showSpeed ? part(OverlayText::speed(data.fix, style.speedUnit)) : part(std::nullopt),
        OverlayText::ticker(style, data),
        part(data.alerts.isEmpty() ? std::nullopt : std::optional<QString>(data.alerts.front().event)),
        QString::number(data.alerts.size()),
    };
}

OverlayFramePtr OverlayRenderer::paint(const OverlayStyle &style, const OverlayData &data, const QImage &logo, QSize size)
{
    if (size.isEmpty())
        return nullptr;
    const OverlayPainter painter(style, data, logo);
    return std::make_shared<const OverlayFrame>(OverlayFrame{OverlayPng::encode(painter.image(size)), painter.ticker(size)});
}

QCoro::Task<OverlayFramePtr> OverlayRenderer::render(OverlayStyle style, OverlayData data, QImage logo,
                                                     quint64 logoGeneration, QSize size)
{
    if (size.isEmpty())
        co_return OverlayFramePtr();
    const QString slot = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    QStringList current = key(style, data, logoGeneration, size);
    if (const auto cached = _frames.constFind(slot); cached != _frames.cend() && cached->key == current)
        co_return OverlayFramePtr(cached->frame);

    const quint64 render = ++_renders;
    QPointer<OverlayRenderer> self(this);
    // A named future: GCC 12 destroys the temporaries of an awaited expression on the early
    // returns above as well, constructed or not.
    QFuture<OverlayFramePtr> job = QtConcurrent::run(&OverlayRenderer::paint, style, data, logo, size);
    OverlayFramePtr frame = co_await job;
    if (self && render > _frames.value(slot).render)
        _frames.insert(slot, Entry{std::move(current), frame, render});
    co_return frame;
}

} // namespace beamup
