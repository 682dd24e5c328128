#pragma once

#include <QByteArray>
#include <QString>

#include <utility>

namespace beamup {

// Cuts what a child process prints into whole UTF-8 lines, without their line ends: a read that
// stops inside a line keeps that part until the rest arrives.
class LineSplitter {
public:
    // Hands every line that `bytes` completes to `emitLine`.
    template <typename Emit>
    void feed(const QByteArray &bytes, Emit &&emitLine)
    {
        _pending += bytes;
        qsizetype start = 0;
        for (qsizetype end = _pending.indexOf('\n'); end >= 0; end = _pending.indexOf('\n', start)) {
            qsizetype length = end - start;
            if (length > 0 && _pending.at(end - 1) == '\r')
                --length;
            emitLine(QString::fromUtf8(_pending.constData() + start, length));
            start = end + 1;
        }
        _pending.remove(0, start);
    }

    // The output has ended: hands on a last line that had no line end.
    template <typename Emit>
    void flush(Emit &&emitLine)
    {
        if (!_pending.isEmpty())
            emitLine(QString::fromUtf8(std::exchange(_pending, {})));
    }

private:
    QByteArray _pending;
};

} // namespace beamup
