#pragma once

#include <QByteArray>
#include <QList>

#include <random>

namespace beamup::fuzz {

// Changes an input a few bytes or pieces at a time: bits and bytes, numbers that sit on the
// edges of their types, pieces cut, repeated or taken from another input of the corpus.
class Mutator {
public:
    explicit Mutator(quint64 seed) : _random(seed) {}

    // A changed copy of `input`, at most `maxSize` bytes long.
    [[nodiscard]] QByteArray mutate(const QByteArray &input, const QList<QByteArray> &corpus, qsizetype maxSize);
    // A number below `bound` (which must not be 0).
    [[nodiscard]] quint64 below(quint64 bound) { return std::uniform_int_distribution<quint64>(0, bound - 1)(_random); }

private:
    void _once(QByteArray &data, const QList<QByteArray> &corpus);
    // A piece of `source`: its start and length.
    [[nodiscard]] std::pair<qsizetype, qsizetype> _piece(const QByteArray &source);

    std::mt19937_64 _random;
};

} // namespace beamup::fuzz
