#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace beamup {

// Action Message Format 0: how an RTMP connection's commands and their answers are written.
namespace amf0 {

using Bytes = std::vector<std::uint8_t>;

// Writes values one after another onto the end of `out`.
class Writer {
public:
    explicit Writer(Bytes &out) : _out(out) {}

    Writer &number(double value);
    Writer &boolean(bool value);
    Writer &string(std::string_view value);
    Writer &null();
    // An object: `beginObject`, then a `key` before each value, then `endObject`.
    Writer &beginObject();
    Writer &key(std::string_view name);
    Writer &endObject();

private:
    void _text(std::string_view value);

    Bytes &_out;
};

// A value read back. Objects and arrays keep the properties that are numbers, booleans or strings
// (what an answer's status says); nested ones are read past.
struct Value {
    struct Null {
        friend bool operator==(Null, Null) = default;
    };
    using Object = std::map<std::string, std::variant<double, bool, std::string>>;
    std::variant<Null, double, bool, std::string, Object> value;

    [[nodiscard]] const std::string *text() const { return std::get_if<std::string>(&value); }
    [[nodiscard]] const double *number() const { return std::get_if<double>(&value); }
    // The string property `name` of an object; none for anything else.
    [[nodiscard]] std::optional<std::string> property(std::string_view name) const;
};

// Reads the values of `bytes` in order; none when they are not AMF0 (or nest too deep), with the
// values read before that lost.
[[nodiscard]] std::optional<std::vector<Value>> read(std::span<const std::uint8_t> bytes);

} // namespace amf0

} // namespace beamup
